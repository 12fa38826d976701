#pragma once

// Storing the messages of one "+OM" record: the offline messages that the server kept for the
// user while the user was away. The caller (the "+OM" handler) reports a failure and then does
// not open the offline window.

#include <QString>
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
