#pragma once

// The server's SQLite database: accounts, buddy lists and offline messages.
//
// Every statement is prepared once and takes its values as bound parameters. Writes are
// gathered into one transaction per event-loop turn and committed before any answer of that
// turn leaves the server (synchronous=FULL, WAL), so an acknowledged write is on disk.
// Every name and text goes in and comes out as wire bytes (Windows-1252); the file holds UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

struct UserRecord {
    qint64 id = 0;
    QByteArray name;         // as registered
    QByteArray passwordHash; // crypto_pwhash_str text (ASCII)
};

struct BuddyRecord {
    qint64 id = 0;
    QByteArray name;
};

struct OfflineRecord {
    qint64 id = 0;
    QByteArray sender; // as registered
    QByteArray text;   // wire bytes
    QByteArray sent;   // "YYYY-MM-DD HH:MM:SS"
};

class Storage {
public:
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Opens (creating file and schema when missing). False with *error on failure.
    bool open(const QString& file, QString* error);
    void close();
    QString lastError() const { return m_lastError; }

    // Writes join the open transaction (one is begun when none is open); commit() ends it.
    bool commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    std::optional<UserRecord> findUser(QByteArrayView name); // letter case ignored
    std::optional<QByteArray> userName(qint64 id);
    enum class CreateResult { Created, Taken, Failed };
    CreateResult createUser(QByteArrayView name, const QByteArray& passwordHash, qint64* id);
    bool setPasswordHash(qint64 id, const QByteArray& passwordHash);

    // The owner's buddies in the order they were added.
    QList<BuddyRecord> buddies(qint64 owner);
    // Appends the buddy unless already listed. Returns false on a database failure.
    bool addBuddy(qint64 owner, qint64 buddy, bool* appended);
    bool removeBuddy(qint64 owner, qint64 buddy);
    // The owners who have `user` on their buddy list.
    QList<qint64> watchers(qint64 user);

    bool storeOffline(qint64 recipient, qint64 sender, QByteArrayView text, QByteArrayView sent);
    qint64 offlineCount(qint64 recipient);
    // The recipient's messages with an id above `afterId`, oldest first, at most `limit`.
    QList<OfflineRecord> offlineMessages(qint64 recipient, qint64 afterId, int limit);
    bool deleteOffline(qint64 recipient, qint64 upToId);

    // Names that contain `text` (ASCII letter case ignored), sorted, at most `limit`.
    QList<QByteArray> searchUsers(QByteArrayView text, int limit);

private:
    struct Statement;
    bool exec(const char* sql);
    bool begin();
    sqlite3_stmt* prepared(int index);
    void fail(const char* what);

    sqlite3* m_db = nullptr;
    std::unique_ptr<Statement[]> m_statements;
    bool m_inTransaction = false;
    QString m_lastError;
};
