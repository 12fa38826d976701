#pragma once

// The store in one SQLite file. Every statement is prepared once and takes its values as
// bound parameters; commits are durable (WAL, synchronous=FULL). The file holds UTF-8.

#include "storage.h"

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStorage final : public Storage {
public:
    SqliteStorage();
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    // Opens (creating file and schema when missing). False with *error on failure.
    bool open(const QString& file, QString* error);
    // Opens a file that open() made ready, for reading only (a second connection beside the
    // one that writes). False with *error on failure.
    bool openForReading(const QString& file, QString* error);

    QString lastError() const override { return m_lastError; }
    bool lastReadFailed() const override { return m_readFailed; }
    bool commit() override;
    bool inTransaction() const override { return m_inTransaction; }
    void close() override;

    std::optional<UserRecord> findUser(QByteArrayView name) override;
    CreateResult createUser(QByteArrayView name, const QByteArray& passwordHash) override;
    bool setPasswordHash(qint64 id, const QByteArray& passwordHash) override;
    QList<BuddyRecord> buddies(qint64 owner) override;
    bool addBuddy(qint64 owner, qint64 buddy) override;
    bool removeBuddy(qint64 owner, qint64 buddy) override;
    QList<qint64> watchers(qint64 user) override;
    bool storeOffline(qint64 recipient, qint64 sender, QByteArrayView text,
                      QByteArrayView sent) override;
    OfflineUsage offlineUsage(qint64 recipient, qint64 sender) override;
    QList<OfflineRecord> offlineMessages(qint64 recipient, qint64 afterId, int limit) override;
    bool deleteOffline(qint64 recipient, qint64 upToId) override;
    bool deleteOfflineIds(qint64 recipient, const QList<qint64>& ids) override;
    QByteArray identity() const override { return m_identity; }
    QList<QByteArray> searchUsers(QByteArrayView text, int limit) override;

private:
    struct Statement;
    bool exec(const char* sql);
    bool upgrade();
    bool prepareAll(QString* error);
    bool readIdentity();
    bool begin();
    // The account's row and its search index entries, inside createUser's savepoint.
    CreateResult insertUser(QByteArrayView name, const QByteArray& passwordHash);
    void rollback();
    sqlite3_stmt* prepared(int index);
    void fail(const char* what);
    // Runs one writing statement with these values in the open transaction.
    template <class... Values>
    bool write(int statement, const char* what, const Values&... values);
    // Runs one reading statement with these values and hands each row to `row`.
    template <class Row, class... Values>
    void readRows(int statement, const char* what, Row&& row, const Values&... values);

    sqlite3* m_db = nullptr;
    std::unique_ptr<Statement[]> m_statements;
    bool m_inTransaction = false;
    bool m_readFailed = false;
    QString m_lastError;
    QByteArray m_identity;
};
