#pragma once

// The offline message database: the file omess.db with its one table `messages`, one row per
// private message that reached the user while the user was offline. The database is the only
// copy of such a message on this machine, so every write is synced to disk (synchronous=FULL).
//
// Each store object is one connection of its own; several may be open on the same file at
// once (the offline window keeps one while it is open, each "+OM" record opens another).
// Every failure of the database throws a Failure numbered Failure::DatabaseError whose
// description carries the driver's message.

#include "wire/wirecodec.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <memory>

class QSqlError;

// One row of `messages`, as stored.
struct StoredMessage {
    qint64 index = 0; // assigned by the database; identifies the row
    QString message;  // the text exactly as it arrived (a space stands as "%%")
    QString fromwho;  // the sender
    QString senttime; // the time sent, as the server wrote it; never parsed
    QString touser;   // the user who received it
    QString read;     // "1" while unopened, "0" once opened

    // The stored `read` taken as a truth value: true while the message is unopened.
    bool isUnopened() const { return read == QLatin1String("1"); }
};

class OfflineMessageStore {
public:
    // The source that database failures carry.
    static inline const QString FailureSource = QStringLiteral("SQLite");

    // Opens the database file, creating its folder, the file and the table when they are
    // missing. Throws Failure when the file cannot be opened or is not a database.
    explicit OfflineMessageStore(const QString& databaseFile);
    ~OfflineMessageStore();
    OfflineMessageStore(const OfflineMessageStore&) = delete;
    OfflineMessageStore& operator=(const OfflineMessageStore&) = delete;

    // Releases the connection (an open transaction is rolled back). Safe to call twice.
    void close();
    bool isOpen() const { return m_db.isValid() && m_db.isOpen(); }
    const QString& databaseFile() const { return m_databaseFile; }

    // Rows that one statement inserts at most.
    static constexpr int RowsPerInsert = 32;

    // The insert statement: one new, unopened row for `touser`. Returns its `index`.
    qint64 insertMessage(const QString& message, const QString& fromwho, const QString& senttime,
                         const QString& touser);
    // The first `count` entries (text, sender, time) as new, unopened rows for `touser`, in
    // order; inside a transaction they reach the disk together at commit. When the database
    // refuses one, the rows before it are stored and the failure is thrown.
    void insertMessages(const QList<OfflineMessageEntry>& entries, qsizetype count,
                        const QString& touser);
    // The select statement: every row received by `touser` (user names compared without
    // regard to letter case), in the order the rows were stored.
    QList<StoredMessage> selectMessages(const QString& touser);
    // The mark-read statement: `read` set to "0". False when no row has that index.
    bool markRead(qint64 index);
    // The delete statement. False when no row has that index.
    bool deleteMessage(qint64 index);

    // The table `delivered`: the (store, user, id) of every message that a server of the
    // extended protocol delivered and this database holds, so that one delivered again (the
    // confirmation was lost with the connection) is stored once. `store` is the server's store
    // identity, `user` the receiving user (letter case ignored), `id` the message's number in
    // that store.
    bool isDelivered(const QString& store, const QString& user, const QString& id);
    void markDelivered(const QString& store, const QString& user, const QString& id);
    // Forgets the delivered ids of that store and user except `keep`: the server has deleted
    // them, so they cannot come again. Returns how many were forgotten.
    int forgetDelivered(const QString& store, const QString& user, const QStringList& keep);

    // One transaction around several inserts: all of them reach the disk at commit, or none.
    void beginTransaction();
    void commit();
    // Undoes the open transaction, if any; never throws.
    void rollback() noexcept;
    bool inTransaction() const { return m_inTransaction; }

private:
    [[noreturn]] void fail(const QString& what, const QSqlError& error) const;
    void exec(const QString& statement);
    QSqlQuery prepare(const QString& statement);
    static void bindRow(QSqlQuery& query, int row, const QString& message, const QString& fromwho,
                        const QString& senttime, const QString& touser);
    void finishInserts() noexcept;
    void ensureDelivered();

    QString m_databaseFile;
    QString m_connectionName;
    QSqlDatabase m_db;
    // The insert statements, prepared once and reused: one row, and RowsPerInsert rows.
    std::unique_ptr<QSqlQuery> m_insertOne;
    std::unique_ptr<QSqlQuery> m_insertMany;
    std::unique_ptr<QSqlQuery> m_isDelivered;
    std::unique_ptr<QSqlQuery> m_markDelivered;
    bool m_inTransaction = false;
    bool m_deliveredReady = false; // the table `delivered` exists
};
