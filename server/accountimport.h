#pragma once

// Accounts made at the start of the server: from --add-user and from --import files of
// NAME:PASSWORD lines. Their password hashes are computed on several threads at once (one
// hash at the interactive cost takes tens of milliseconds; ten thousand of them one after
// the other take minutes).

#include "serveroptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct NewAccount {
    QString name;
    QByteArray password; // the bytes hashed (PasswordBytes); wiped once hashed
    QString origin;      // "--add-user" or "FILE:LINE", for messages
    bool imported = false;
};

// Reads an import file: one NAME:PASSWORD a line, UTF-8; empty lines and lines starting with
// "#" are skipped. Every bad line (and a name given twice) is described in *errors by its
// number, never with its password. False when the file cannot be read or has a bad line.
bool ReadAccountFile(const QString& file, QList<NewAccount>* accounts, QStringList* errors);

// How many hashes at this cost run at once: every core, within a bound on their memory.
int HashThreads(PasswordHashCost cost);

// The hash of every account's password, in order (empty where hashing failed), computed on
// `threads` threads. The passwords are wiped.
QList<QByteArray> HashPasswords(QList<NewAccount>& accounts, PasswordHashCost cost, int threads);
