#pragma once

// The command line of kelvo-server.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// How expensive a new password hash is (libsodium's Argon2id limits). Verification always uses
// the cost stored in the hash itself.
enum class PasswordHashCost { Min, Interactive, Moderate };

struct ServerOptions {
    QString listenHost = QStringLiteral("127.0.0.1");
    quint16 listenPort = 6668; // 0: any free port (the log line tells which)
    QString databaseFile;      // empty: kelvo-server.db in the XDG data folder
    QString site;              // +SO field 1: base address of profile pages
    int maxConfUsers = 10;     // +SO field 2, and the room limit
    bool search = true;
    bool registration = true;
    QString registerUrl; // +RU RNE field 2
    int minMajor = 1;    // --min-version X.Y
    int minMinor = 0;
    QString motd; // sent as a PM from "IM Server" after login, when not empty
    QList<QPair<QString, QString>> addUsers; // --add-user NAME:PASSWORD, in order
    PasswordHashCost pwhashCost = PasswordHashCost::Interactive;
    int maxConnections = 10000;
    // The TLS certificate and key; both empty: a self-signed pair made beside the database.
    QString tlsCertFile;
    QString tlsKeyFile;
    // Whether a plain-text connection may log in or register (TLS is always offered).
    bool plaintext = false;

    bool help = false;
    bool version = false;
    QString error; // not empty when the command line is wrong

    static ServerOptions parse(const QStringList& arguments);
    static QString helpText();
};

// "X.Y" with whole numbers; false when the text is not of that form.
bool ParseVersion(const QString& text, int* major, int* minor);
