#pragma once

// What every window of the client receives through its constructor: the paths and
// installation constants, the settings in memory, the platform services, and the session
// objects. Created once in main (and by each test with its doubles); nothing here is global.

#include "desktop/apppaths.h"
#include "settings/clientsettings.h"

#include <QString>

class Beeper;
class Clock;
class CommonDialog;
class CredentialStore;
class Dispatcher;
class ErrorReporter;
class MessageService;
class Session;
class SoundPlayer;
class UrlOpener;
class WindowRegistry;

struct ClientContext {
    AppPaths paths;
    QString chatServerHost;    // the IM server offered at login (HOST or HOST:PORT)
    QString defaultServerHost; // the host of the service's web site
    ClientSettings settings;   // filled by LoadClientSettings at start

    MessageService& messages;
    ErrorReporter& reporter;
    SoundPlayer& sounds;
    Beeper& beeper;
    UrlOpener& urls;
    CredentialStore& credentials;
    Clock& clock;
    CommonDialog& ctlCD; // the shared file dialog object

    Dispatcher& dispatcher;
    Session& session;
    WindowRegistry& windows;

    // The settings file in use: the one the loaded settings came from, otherwise the user's
    // file (before LoadClientSettings has run).
    QString settingsFile() const {
        return settings.SettingsFile.isEmpty() ? paths.settingsFile() : settings.SettingsFile;
    }
};
