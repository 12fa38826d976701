#pragma once

// The whole client in the test's process, built by the program's own composition (Client:
// main window, login window, buddy list, PM routing, offline messages, search, conference,
// settings windows, registration), with the platform services replaced by doubles: no box
// opens, no sound plays, no keyring or browser is asked. Windows are real and run offscreen.
// What runs while a "box" is open is set with messages.setWhileShown(): the work of a real
// modal box's nested event loop.

#include "app/client.h"
#include "conference/conference.h"
#include "contacts/buddytreemodel.h"
#include "contacts/frmmain.h"
#include "contacts/trayicon.h"
#include "desktop/desktopservices.h"
#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "support/fakedesktop.h"
#include "support/recordingmessageservice.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace Hostile {

// Counts what it is asked to play (a flood of presence records asks a great deal).
class CountingSoundPlayer : public SoundPlayer {
public:
    void PlaySoundFile(const QString&) override { ++played; }
    qint64 played = 0;
};

// A desktop without a notification area.
class NoTrayIcon : public TrayIcon {
public:
    bool isAvailable() const override { return false; }
    void add(int, const QIcon&, const QString&) override {}
    void modify(int, const QIcon&, const QString&) override {}
    void remove() override {}
    void setMenu(QMenu*) override {}
    bool canShowBalloon() const override { return false; }
    void showBalloon(const QString&, const QString&, std::function<void()>) override {}
};

// The user's files in the folder `home`, the repository's resources.
inline AppPaths pathsIn(const QString& home) {
    AppPaths paths;
    paths.resourceDir = TestSupport::sourceDir() + QStringLiteral("/share");
    paths.configDir = home;
    paths.dataDir = home;
    return paths;
}

struct WholeClient {
    // The user's files are in a temporary folder of this client's own, or in `homeFolder`
    // (which outlives the client: a later run on the same folder is a restart).
    explicit WholeClient(const QString& chatServerHost, const QString& homeFolder = QString())
        : client({pathsIn(homeFolder.isEmpty() ? home.path() : homeFolder), chatServerHost,
                  QStringLiteral("localhost")},
                 {messages, sounds, beeper, urls, credentials, clock, fileDialogs, tray,
                  notifications}) {}

    // Starts the program (main window, login window) and logs in as `user` through the login
    // window; `answerLogin` is called once the login command has gone out and must make the
    // server answer.
    bool logIn(const QString& user, const QString& password,
               const std::function<void()>& answerLogin, int timeoutMs = 5000) {
        if (!client.start())
            return false;
        frmLogin* login = client.windows().find<frmLogin>();
        if (!login ||
            !waitUntil([&] { return !login->findChild<QLineEdit*>("txtUName")->text().isNull(); }))
            return false;
        auto* name = login->findChild<QLineEdit*>("txtUName");
        auto* word = login->findChild<QLineEdit*>("txtPWord");
        name->clear();
        QTest::keyClicks(name, user);
        word->clear();
        QTest::keyClicks(word, password);
        QTest::mouseClick(login->findChild<QPushButton*>("cmdLogin"), Qt::LeftButton);
        answerLogin();
        return waitUntil([&] { return session.CurrentUser() == user; }, timeoutMs);
    }

    // The open PM window of `user`, or null.
    frmPM* pmWindow(const QString& user) { return client.pm().findPMWindow(user); }
    // What the conversation of `user`'s PM window shows, as plain text.
    QString conversationText(const QString& user) {
        const frmPM* window = pmWindow(user);
        const auto* view = window ? window->findChild<ConversationView*>("brwMessage") : nullptr;
        return view ? view->plainText() : QString();
    }
    BuddyTreeModel& model() { return client.buddies().model(); }

    // Reports (style 48) shown so far.
    QStringList reports() const { return messages.warnings(); }

    QTemporaryDir home;
    RecordingMessageService messages;
    CountingSoundPlayer sounds;
    RecordingBeeper beeper;
    RecordingUrlOpener urls;
    MemoryCredentialStore credentials;
    FixedClock clock;
    ScriptedFileDialogBackend fileDialogs;
    NoTrayIcon tray;
    SwitchableNotifications notifications; // none
    Client client;
    Session& session{client.session()};
    Dispatcher& dispatcher{client.dispatcher()};
    WindowList& windows{client.windows()};
    Conference& conference{client.conference()};
    QPointer<frmMain> mainWindow{client.mainWindow()};
};

} // namespace Hostile
