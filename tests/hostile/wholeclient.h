#pragma once

// The whole client in the test's process, assembled exactly as the program's main() assembles
// it (main window, login window, buddy list, PM routing, offline messages, search, conference,
// settings windows, registration), with the platform services replaced by doubles: no box
// opens, no sound plays, no keyring or browser is asked. Windows are real and run offscreen.
// What runs while a "box" is open is set with messages.setWhileShown(): the work of a real
// modal box's nested event loop.

#include "account/registrationwiring.h"
#include "account/searchwiring.h"
#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "conference/conference.h"
#include "conference/conferencewiring.h"
#include "contacts/buddylist.h"
#include "contacts/buddytreemodel.h"
#include "contacts/frmmain.h"
#include "contacts/mainwiring.h"
#include "contacts/trayicon.h"
#include "desktop/commondialog.h"
#include "desktop/desktopservices.h"
#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "messaging/pmwiring.h"
#include "offline/offlinewiring.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/frmlogin.h"
#include "protocol/session.h"
#include "settings/settingswindows.h"
#include "support/fakedesktop.h"
#include "support/recordingmessageservice.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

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
};

struct WholeClient {
    explicit WholeClient(const QString& chatServerHost) {
        paths.resourceDir = TestSupport::sourceDir() + QStringLiteral("/share");
        paths.configDir = home.path();
        paths.dataDir = home.path();
        context = std::make_unique<ClientContext>(
            ClientContext{paths, chatServerHost, QStringLiteral("localhost"), ClientSettings{},
                          messages, reporter, sounds, beeper, urls, credentials, clock, ctlCD,
                          dispatcher, session, windows});
        buddies = std::make_unique<BuddyList>(session, reporter, context->settings, sounds, clock);

        mainWindow = new frmMain(*context, *buddies, tray);
        WireMainWindow(*context, *buddies, *mainWindow);
        WireSettingsWindows(*context, mainWindow);
        WireRegistration(*context, *mainWindow, mainWindow);
        pm = std::make_unique<PMRouting>(*context, buddies->model());
        WirePrivateMessages(*context, *buddies, *mainWindow, *pm);
        const auto openPMWindow = [this](const QString& user) { pm->OpenPMWindow(user); };
        WireOfflineMessages(*context, openPMWindow);
        WireUserSearch(*context, openPMWindow);
        conference = WireConference(*context, buddies->model(), *mainWindow, openPMWindow,
                                    [this](QWidget* owner) {
                                        if (mainWindow)
                                            mainWindow->showHelp(owner);
                                    });
    }

    ~WholeClient() {
        // Windows go before the services they hold; a window may take its owned windows along.
        delete mainWindow.data();
        QList<QPointer<QWidget>> open;
        for (QWidget* window : windows.openWindows())
            open << window;
        for (const QPointer<QWidget>& window : std::as_const(open))
            delete window.data();
    }

    // Starts the program (main window, login window) and logs in as `user` through the login
    // window; `answerLogin` is called once the login command has gone out and must make the
    // server answer.
    bool logIn(const QString& user, const QString& password,
               const std::function<void()>& answerLogin) {
        if (!mainWindow->Form_Load())
            return false;
        frmLogin* login = windows.find<frmLogin>();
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
        return waitUntil([&] { return session.CurrentUser() == user; });
    }

    // The open PM window of `user`, or null.
    frmPM* pmWindow(const QString& user) const { return pm->findPMWindow(user); }
    // What the conversation of `user`'s PM window shows, as plain text.
    QString conversationText(const QString& user) const {
        const frmPM* window = pmWindow(user);
        const auto* view = window ? window->findChild<ConversationView*>("brwMessage") : nullptr;
        return view ? view->plainText() : QString();
    }
    BuddyTreeModel& model() { return buddies->model(); }

    // Reports (style 48) shown so far.
    QStringList reports() const { return messages.warnings(); }

    QTemporaryDir home;
    AppPaths paths;
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    CountingSoundPlayer sounds;
    RecordingBeeper beeper;
    RecordingUrlOpener urls;
    MemoryCredentialStore credentials;
    FixedClock clock;
    ScriptedFileDialogBackend fileDialogs;
    CommonDialog ctlCD{fileDialogs};
    Dispatcher dispatcher{messages, reporter};
    Session session{dispatcher};
    WindowRegistry windows;
    std::unique_ptr<ClientContext> context;
    std::unique_ptr<BuddyList> buddies;
    NoTrayIcon tray;
    QPointer<frmMain> mainWindow;
    std::unique_ptr<PMRouting> pm;
    std::unique_ptr<Conference> conference;
};

} // namespace Hostile
