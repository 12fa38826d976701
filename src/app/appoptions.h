#pragma once

#include <QString>
#include <QStringList>

// The command line of the kelvo executable.
struct AppOptions {
    QString home;         // --home DIR: where the user's files are kept
    QString server;       // --server HOST[:PORT]: the IM server offered at login
    bool version = false; // --version
    bool help = false;    // --help
    QString error;        // not empty when the command line is wrong

    static AppOptions parse(const QStringList& arguments);
    static QString helpText();
    static QString versionText();
};

// True when `text` is HOST or HOST:PORT with a port from 1 to 65535.
bool IsValidServerAddress(const QString& text);
