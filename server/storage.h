#pragma once

// The server's store of accounts, buddy lists and offline messages, as the command handling
// uses it. Writes are gathered into one transaction per turn and committed before any answer
// of that turn leaves the server, so an acknowledged write is on disk. Every name and text
// goes in and comes out as UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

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
    QByteArray text;   // UTF-8
    QByteArray sent;   // "YYYY-MM-DD HH:MM:SS"
};

struct OfflineUsage {
    qint64 messages = 0;
    qint64 bytes = 0; // of the texts, as stored
    qint64 senderMessages = 0;
    qint64 senderBytes = 0;
};

class Storage {
public:
    virtual ~Storage() = default;

    // What the latest failed operation reported.
    virtual QString lastError() const = 0;
    // Whether the latest read failed (the store could not answer), rather than found nothing:
    // a user not found while the database is unreachable is not a user who does not exist.
    virtual bool lastReadFailed() const { return false; }
    // Writes join the open transaction (the first write of a turn opens one); commit() ends it.
    virtual bool commit() = 0;
    virtual bool inTransaction() const = 0;
    // Commits what is open and lets the store go.
    virtual void close() = 0;

    virtual std::optional<UserRecord> findUser(QByteArrayView name) = 0; // letter case ignored
    enum class CreateResult { Created, Taken, Failed };
    virtual CreateResult createUser(QByteArrayView name, const QByteArray& passwordHash) = 0;
    virtual bool setPasswordHash(qint64 id, const QByteArray& passwordHash) = 0;

    // The owner's buddies in the order they were added.
    virtual QList<BuddyRecord> buddies(qint64 owner) = 0;
    // Appends the buddy unless already listed. False on a failure of the store.
    virtual bool addBuddy(qint64 owner, qint64 buddy) = 0;
    virtual bool removeBuddy(qint64 owner, qint64 buddy) = 0;
    // The owners who have `user` on their buddy list.
    virtual QList<qint64> watchers(qint64 user) = 0;

    virtual bool storeOffline(qint64 recipient, qint64 sender, QByteArrayView text,
                              QByteArrayView sent) = 0;
    // What waits for the recipient, in all and from this sender.
    virtual OfflineUsage offlineUsage(qint64 recipient, qint64 sender) = 0;
    // The recipient's messages with an id above `afterId`, oldest first, at most `limit`.
    virtual QList<OfflineRecord> offlineMessages(qint64 recipient, qint64 afterId, int limit) = 0;
    virtual bool deleteOffline(qint64 recipient, qint64 upToId) = 0;
    // Deletes the messages with these ids, of this recipient only. False on a failure.
    virtual bool deleteOfflineIds(qint64 recipient, const QList<qint64>& ids) = 0;
    // Names this store among all stores: made once, when the store is created, never changed.
    // Offline message ids are unique within one store.
    virtual QByteArray identity() const = 0;

    // Names that contain `text` (ASCII letter case ignored), sorted, at most `limit`.
    virtual QList<QByteArray> searchUsers(QByteArrayView text, int limit) = 0;
};
