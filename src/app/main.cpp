#include "account/registrationwiring.h"
#include "account/searchwiring.h"
#include "app/appoptions.h"
#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "conference/conference.h"
#include "conference/conferencewiring.h"
#include "contacts/buddylist.h"
#include "contacts/frmmain.h"
#include "contacts/mainwiring.h"
#include "contacts/trayicon.h"
#include "desktop/applicationbeeper.h"
#include "desktop/apppaths.h"
#include "desktop/commondialog.h"
#include "desktop/desktopurlopener.h"
#include "desktop/keychaincredentialstore.h"
#include "desktop/lazysoundplayer.h"
#include "desktop/qtfiledialogbackend.h"
#include "desktop/singleinstance.h"
#include "desktop/systemclock.h"
#include "messaging/pmrouting.h"
#include "messaging/pmwiring.h"
#include "offline/offlinewiring.h"
#include "protocol/appconstants.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/messageboxservice.h"
#include "protocol/session.h"
#include "settings/settingswindows.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const AppOptions options = AppOptions::parse(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "kelvo: %s\n%s", qPrintable(options.error),
                     qPrintable(AppOptions::helpText()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(AppOptions::helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(qPrintable(AppOptions::versionText()), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvo"));
    QApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("kelvo"));
    // The program ends with its main window, even when that window sits hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    const AppPaths paths = AppPaths::resolve(options.home, qEnvironmentVariable("KELVO_HOME"),
                                             QApplication::applicationDirPath());
    paths.ensureUserDirs();

    // The platform services.
    MessageBoxService messages;
    ErrorReporter reporter(messages);
    LazySoundPlayer sounds(LazySoundPlayer::modulePathFor(QApplication::applicationDirPath()));
    ApplicationBeeper beeper;
    DesktopUrlOpener urls;
    KeychainCredentialStore credentials;
    SystemClock clock;
    QtFileDialogBackend fileDialogs;
    CommonDialog ctlCD(fileDialogs);

    // The session.
    Dispatcher dispatcher(messages, reporter);
    Session session(dispatcher);
    WindowRegistry windows;

    ClientContext context{paths,
                          options.server.isEmpty() ? App::DefaultChatServerHost : options.server,
                          App::DefaultServerHost,
                          ClientSettings{},
                          messages,
                          reporter,
                          sounds,
                          beeper,
                          urls,
                          credentials,
                          clock,
                          ctlCD,
                          dispatcher,
                          session,
                          windows};

    BuddyList buddies(session, reporter, context.settings, sounds, clock);
    SystemTrayIcon tray;
    SingleInstance instance(SingleInstance::defaultServerName(paths.configDir));

    QPointer<frmMain> mainWindow = new frmMain(context, buddies, tray);
    QObject::connect(mainWindow.data(), &QObject::destroyed, &app, &QCoreApplication::quit);

    WireMainWindow(context, buddies, *mainWindow);
    WireSettingsWindows(context, mainWindow);
    WireRegistration(context, *mainWindow, mainWindow);

    // Private messages: "+PM", the main window's conversations and the buddy dialogs.
    PMRouting pmRouting(context, buddies.model());
    WirePrivateMessages(context, buddies, *mainWindow, pmRouting);

    // The offline messages window ("+OM", "&Check Offline Messages") and the user search
    // window ("+SU", "Search &Users"); both start conversations through OpenPMWindow.
    const auto openPMWindow = [&pmRouting](const QString& user) { pmRouting.OpenPMWindow(user); };
    WireOfflineMessages(context, openPMWindow);
    WireOverflowToOfflineMessages(context, pmRouting);
    WireUserSearch(context, openPMWindow);

    // Conferences: the conference window, opening rooms and invitations. Its members open
    // their PM windows through OpenPMWindow; its Help is the main window's help window.
    const std::unique_ptr<Conference> conference = WireConference(
        context, buddies.model(), *mainWindow, openPMWindow, [mainWindow](QWidget* owner) {
            if (mainWindow)
                mainWindow->showHelp(owner);
        });

    // A second start brings this copy to the front and ends.
    mainWindow->setRunningCopyCheck(
        [&instance] { return instance.start() == SingleInstance::Result::AlreadyRunning; });
    QObject::connect(&instance, &SingleInstance::raiseRequested, mainWindow.data(),
                     &frmMain::bringToFront);

    if (!mainWindow->Form_Load())
        return 0;
    const int status = app.exec();
    // Windows that were released but not yet deleted go before the services they hold.
    delete mainWindow.data();
    return status;
}
