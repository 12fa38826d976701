#pragma once

// The store in a PostgreSQL database (libpq), which several servers may share. Every statement
// is prepared once per connection and takes its values as bound parameters. The schema is made
// and upgraded at open, under an advisory lock, so servers starting together do it once.
//
// Statements run on the calling (event) thread and are short; each waits at most three
// seconds (a reconnect two), so a database that stops answering costs a failed command,
// not a hung server; after a failed reconnect, statements fail at once for a growing pause
// (up to two seconds) before the next attempt. The
// store holds a few connections: when the one in use breaks, a statement that is safe to
// repeat (a read, or a write whose transaction held nothing else yet) runs again on another
// one. A write lost with its connection fails its whole turn, so that commit() fails and no
// answer promises what was not kept.

#include "storage.h"

#include <memory>
#include <vector>

class PgStorage final : public Storage {
public:
    PgStorage();
    ~PgStorage() override;
    PgStorage(const PgStorage&) = delete;
    PgStorage& operator=(const PgStorage&) = delete;

    // Connects `connections` times to the database of `url` (a libpq URI; what it leaves out,
    // libpq takes from its environment: PGPASSWORD, PGHOST, ...) and makes or upgrades the
    // schema. False with *error on failure; the error never holds the password.
    bool open(const QByteArray& url, int connections, QString* error);
    // "host H port P dbname D" of the open store, for the log: no user, no password.
    QString where() const { return m_where; }
    // Whether user search has a trigram index (pg_trgm); otherwise it reads the whole table.
    bool trigramSearch() const { return m_trigramSearch; }
    // The URL with its password (if any) replaced by "***", for messages.
    static QString redacted(const QByteArray& url);
    // The password written in the URL; empty when it has none.
    static QString passwordOf(const QByteArray& url);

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

    // A statement's value in PostgreSQL's binary form (a number in network byte order, a
    // text as its bytes), bound in order as $1, $2, ...
    struct Value {
        Value(qint64 n);
        Value(QByteArrayView bytes);
        Value(const QByteArray& bytes);
        QByteArray bytes;
    };
    class Result;

private:
    struct Connection;
    bool openStore(const QByteArray& url, int connections, QString* error);
    bool connectOne(Connection& c, int timeoutMs, QString* error);
    bool prepareAll(Connection& c, QString* error);
    bool upgrade(Connection& c, QString* error);
    // A connection that is up (reconnecting a broken one when allowed), or null.
    Connection* usable();
    void broke(Connection& c);
    // Reconnects wait a while, longer after each failure.
    void pauseReconnects();
    // One try of a statement on `c`; null result on failure.
    Result run(Connection& c, int statement, const std::vector<Value>& values);
    // A reading statement, run again once on another connection when the first one broke.
    Result read(int statement, const char* what, const std::vector<Value>& values);
    // A writing statement, in the turn's transaction (opened by the first write).
    Result write(int statement, const char* what, const std::vector<Value>& values);
    bool begin();
    // After a failed statement of the open transaction: it is rolled back, the turn failed.
    void loseTransaction();
    void abandonTransaction();

    std::vector<std::unique_ptr<Connection>> m_pool;
    QByteArray m_url;
    Connection* m_transaction = nullptr; // the connection of the open transaction
    bool m_inTransaction = false;
    bool m_transactionLost = false; // the turn's writes are gone: commit() fails
    bool m_transactionWrote = false;
    bool m_readFailed = false;
    bool m_trigramSearch = false;
    qint64 m_reconnectAfterMs = 0;
    qint64 m_reconnectPauseMs = 0;
    QString m_lastError;
    QString m_where;
    QByteArray m_identity;
};
