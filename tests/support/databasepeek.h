#pragma once

// Reads an SQLite file that another program keeps open (the server's accounts, a client's
// offline messages), read-only and through its own short-lived connection, so a test can see
// what that program stored without changing or locking it for long.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

// Every row of `sql` (bound `values` in order), each as its columns' text. Empty, with
// `error` set, when the file cannot be opened or the statement fails (for instance while the
// other program holds a write lock).
QList<QStringList> peekRows(const QString& databaseFile, const QString& sql,
                            const QVariantList& values = {}, QString* error = nullptr);
