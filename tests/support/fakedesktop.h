#pragma once

// Test doubles of the desktop services: they record what the code asked for and answer as the
// test scripts them.

#include "desktop/desktopservices.h"
#include "desktop/filedialogbackend.h"
#include "desktop/notifications.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

// Records every path it is asked to play; plays nothing.
class RecordingSoundPlayer : public SoundPlayer {
public:
    void PlaySoundFile(const QString& path) override { played << path; }
    QStringList played;
};

// Counts the beeps.
class RecordingBeeper : public Beeper {
public:
    void Beep() override { ++count; }
    int count = 0;
};

// Records every address handed to the desktop; answers `result`.
class RecordingUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened << url;
        return result;
    }
    QList<QUrl> opened;
    bool result = true;
};

// A credential store in memory. With `answerLater` the read answers through a queued call
// (as a real keyring does); with `available` false it behaves like a desktop without a
// keyring: reads answer nullopt and writes are dropped.
class MemoryCredentialStore : public QObject, public CredentialStore {
public:
    void readPassword(std::function<void(std::optional<QString>)> done) override;
    void writePassword(const QString& password) override;
    void removePassword() override;
    bool isAvailable() const override { return available; }

    std::optional<QString> stored;
    bool available = true;
    bool answerLater = false;
    int reads = 0;
    int writes = 0;
    int removes = 0;
};

// A clock that shows the time the test set; the time of day as "HH:mm:ss".
class FixedClock : public Clock {
public:
    explicit FixedClock(const QDateTime& time = QDateTime(QDate(2024, 1, 2), QTime(10, 2, 11)))
        : current(time) {}
    QDateTime now() const override { return current; }
    QString timeOfDayText() const override;
    QDateTime current;
};

// Records each dialog request and answers with the scripted path (nullopt: the user cancels).
// `filterIndex` 0 answers with the requested file type entry.
class ScriptedFileDialogBackend : public FileDialogBackend {
public:
    std::optional<FileDialogAnswer> run(const FileDialogRequest& request) override {
        requests << request;
        if (!path)
            return std::nullopt;
        return FileDialogAnswer{*path, filterIndex > 0 ? filterIndex : request.filterIndex};
    }
    QList<FileDialogRequest> requests;
    std::optional<QString> path;
    int filterIndex = 0;
};

// The desktop's notification popups as a test chooses them: none (the default, as on a desktop
// without a notification service), or the service `target` (the real one on a private bus).
class SwitchableNotifications : public NotificationService {
public:
    bool isAvailable() override { return target && target->isAvailable(); }
    void show(const QString& key, const QString& summary, const QString& body,
              std::function<void()> clicked) override {
        if (target)
            target->show(key, summary, body, std::move(clicked));
    }
    NotificationService* target = nullptr;
};
