#pragma once

#include <QString>

// Where the program finds its resources and keeps the user's files.
struct AppPaths {
    QString resourceDir; // holds Smilies/, Sounds/, help/ and icons/
    QString configDir;   // holds Parloq.ini and IMServers.ini
    QString dataDir;     // holds omess.db and history.db

    QString settingsFile() const { return configDir + QStringLiteral("/Parloq.ini"); }
    QString serverListFile() const { return configDir + QStringLiteral("/IMServers.ini"); }
    QString databaseFile() const { return dataDir + QStringLiteral("/omess.db"); }
    // The servers whose certificate (or lack of encryption) the user accepted.
    QString knownServersFile() const { return configDir + QStringLiteral("/KnownServers.txt"); }
    QString historyFile() const { return dataDir + QStringLiteral("/history.db"); }
    QString smiliesDir() const { return resourceDir + QStringLiteral("/Smilies/"); }
    QString soundsDir() const { return resourceDir + QStringLiteral("/Sounds/"); }
    QString helpIndex() const { return resourceDir + QStringLiteral("/help/Index.html"); }
    QString iconsDir() const { return resourceDir + QStringLiteral("/icons/"); }
    // The default path of an event sound, e.g. soundFile("Enter") for Sounds/Enter.wav.
    QString soundFile(const QString& event) const {
        return soundsDir() + event + QStringLiteral(".wav");
    }

    // Resources beside the executable first, then ../share/kelvo relative to it.
    static QString findResourceDir(const QString& executableDir);

    // User files go to `home` when it is given (--home, then KELVO_HOME); otherwise to the
    // desktop's configuration and data folders for this application.
    static AppPaths resolve(const QString& homeOption, const QString& homeEnvironment,
                            const QString& executableDir);

    // Creates the folders for the user files when they are missing; false when that fails.
    bool ensureUserDirs() const;
};
