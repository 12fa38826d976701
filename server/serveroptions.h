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
    // --store postgresql://...: the store is that PostgreSQL database, not the file.
    QString postgresUrl;
    int storeConnections = 2; // to PostgreSQL
    QString site;             // +SO field 1: base address of profile pages
    int maxConfUsers = 10;    // +SO field 2, and the room limit
    bool search = true;
    bool registration = true;
    QString registerUrl; // +RU RNE field 2
    int minMajor = 1;    // --min-version X.Y
    int minMinor = 0;
    QString motd; // sent as a PM from "IM Server" after login, when not empty
    QList<QPair<QString, QString>> addUsers; // --add-user NAME:PASSWORD, in order
    QStringList importFiles;                 // --import FILE of NAME:PASSWORD lines
    PasswordHashCost pwhashCost = PasswordHashCost::Interactive;
    int maxConnections = 10000;

    // Limits against abuse (each one an option; README lists them).
    int loginAttemptsPerName = 3;         // logins of one name from one address a minute
    int loginAttemptsPerAddress = 30;     // logins from one address a minute (successes given back)
    int hashQueue = 64;                   // password checks and hashes waiting or running
    int hashQueuePerAddress = 4;          // of those, for one address
    int loginTimeoutSeconds = 30;         // to log in after connecting
    int maxConnectionsPerAddress = 64;    // open connections from one address
    int maxOutputPerConnectionKiB = 4096; // output waiting for one slow reader
    int socketSendBufferKiB = 256;        // the kernel's send buffer of each connection
    int maxQueuedOutputKiB = 512 * 1024;  // output waiting for all the slow readers together
    int offlineMaxMessages = 1000;        // offline messages kept for one recipient
    int offlineMaxKiB = 1024;             // and their bytes
    int offlineSenderSharePercent = 25;   // of both, what one sender may fill
    int registrationsPerAddressPerHour = 5;
    int registrationsPerMinute = 60; // from all addresses together
    int logLinesPerSecond = 200;     // about connections, server-wide (after a burst of 2,000)
    int searchesPerSecond = 2;       // user searches on one connection (after a burst of 10)
    int searchesPerSecondTotal = 50; // on all connections together (after a burst of 250)
    // The TLS certificate and key; both empty: a self-signed pair made beside the database.
    QString tlsCertFile;
    QString tlsKeyFile;
    // Whether a plain-text connection may log in or register (TLS is always offered).
    bool plaintext = false;
    // The cluster: the NATS servers of its bus (empty: no cluster, one process alone), and this
    // node's name in the logs (empty: the listen address).
    QString busUrls;
    QString nodeName;
    // With tls:// addresses: the CA file the NATS servers' certificates are checked against,
    // and the name they must carry (empty: the host of the first address).
    QString busCaFile;
    QString busTlsName;

    bool help = false;
    bool version = false;
    QString error; // not empty when the command line is wrong

    static ServerOptions parse(const QStringList& arguments);
    static QString helpText();
};

// "X.Y" with whole numbers; false when the text is not of that form.
bool ParseVersion(const QString& text, int* major, int* minor);
