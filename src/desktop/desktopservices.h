#pragma once

// The platform services the logic calls, each behind a small interface with a real
// implementation (in the windows layer) and a test double.

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class QUrl;

// Plays a wave file asynchronously; a missing file or no audio device plays nothing, silently.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void PlaySoundFile(const QString& path) = 0;
};

// The platform's short warning sound.
class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void Beep() = 0;
};

// Hands an address that passed the checks of ShellOpen to the desktop's "open" action.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QUrl& url) = 0;
};

// The desktop's "open" action for a file path or a web address: http, https, ftp and mailto
// addresses and local files only; anything else opens nothing and returns false.
bool ShellOpen(UrlOpener& opener, const QString& target);

// The protected store for the one saved password. Reads answer through the callback
// (at once or later); `std::nullopt` means there is no saved password (or no keyring).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual void readPassword(std::function<void(std::optional<QString>)> done) = 0;
    virtual void writePassword(const QString& password) = 0;
    virtual void removePassword() = 0;
    // False when this desktop has no keyring: a password written is not remembered.
    virtual bool isAvailable() const { return true; }
};

// The time for notice lines and status texts.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Seconds since 1970 UTC: the same instant as now(), without reading the time zone.
    virtual qint64 secondsSinceEpoch() const { return now().toSecsSinceEpoch(); }
    // The current time of day in the system's time format.
    virtual QString timeOfDayText() const = 0;
};
