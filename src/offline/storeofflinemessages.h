#pragma once

// Storing the messages of one "+OM" record: the offline messages that the server kept for the
// user while the user was away. The caller (the "+OM" handler) reports a failure and then does
// not open the offline window.

#include <QString>
#include <QStringList>
#include <QStringView>

class OfflineMessageStore;

// Stores every message of `Messages` (the record's field 1: entries separated by " :%: ", the
// text before the first one ignored; each text " :/ " sender " :/ " time, further parts
// ignored) as one unopened row for `CurrentUser`, in arrival order, inside one transaction.
// Returns the number of rows stored.
//
// An entry with fewer than three parts throws Failure::subscriptOutOfRange(); the rows before
// it are committed first and stay. A database failure throws a Failure numbered
// Failure::DatabaseError; the rows before it stay as far as the database still takes them.
int StoreOfflineMessages(OfflineMessageStore& store, QStringView Messages,
                         const QString& CurrentUser);

// The same on a connection of its own to `databaseFile`, released before it returns or throws.
int StoreOfflineMessages(const QString& databaseFile, QStringView Messages,
                         const QString& CurrentUser);

// The extended protocol's "+OM": each entry has a fourth part, its id in the server's store
// `storeId`. In one transaction, every message whose (store, user, id) the database has not
// seen is stored, and the (store, user, id) of every message is noted in `delivered`: a
// message delivered again is stored once. Returns the ids of the record's messages, which the
// server may delete once this has returned (the transaction is committed). An entry without
// its id (or short of a part) fails the record as a whole: nothing of it is stored, so the
// server keeps it all and sends it again.
struct AcknowledgedStore {
    QStringList ids; // every id of the record, in order
    int stored = 0;  // messages new to the database
};
AcknowledgedStore StoreAcknowledgedMessages(OfflineMessageStore& store, QStringView Messages,
                                            const QString& storeId, const QString& CurrentUser);
