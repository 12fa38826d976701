/*
 * Starts the client: the command line is parsed first, then the platform services are built as
 * locals and handed to the Client, whose main window drives the rest. Bad options, help and
 * version text end the program before a QApplication exists, so they work without a display. The
 * locals are destroyed in reverse order, so the client goes before the services it was given, and
 * the application object goes after them.
 */
#include "app/appoptions.h"
#include "app/client.h"
#include "contacts/frmmain.h"
#include "contacts/trayicon.h"
#include "desktop/applicationbeeper.h"
#include "desktop/apppaths.h"
#include "desktop/desktopurlopener.h"
#include "desktop/freedesktopnotifications.h"
#include "desktop/keychaincredentialstore.h"
#include "desktop/lazysoundplayer.h"
#include "desktop/messageboxservice.h"
#include "desktop/qtfiledialogbackend.h"
#include "desktop/singleinstance.h"
#include "desktop/systemclock.h"
#include "protocol/appconstants.h"

#include <QApplication>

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

    // Has to follow the QApplication, because applicationDirPath() needs the application object.
    const AppPaths paths = AppPaths::resolve(options.home, qEnvironmentVariable("KELVO_HOME"),
                                             QApplication::applicationDirPath());
    paths.ensureUserDirs();

    // The desktop's services.
    MessageBoxService messages;
    LazySoundPlayer sounds(LazySoundPlayer::modulePathFor(QApplication::applicationDirPath()));
    ApplicationBeeper beeper;
    DesktopUrlOpener urls;
    KeychainCredentialStore credentials;
    SystemClock clock;
    QtFileDialogBackend fileDialogs;
    SystemTrayIcon tray;
    FreedesktopNotifications notifications(QDBusConnection::sessionBus());
    SingleInstance instance(SingleInstance::defaultServerName(paths.configDir));

    // A server named in the options replaces the default chat host; the web site host is the
    // default either way.
    const ClientConfig config{
        paths, options.server.isEmpty() ? App::DefaultChatServerHost : options.server,
        App::DefaultServerHost};
    Client client(config, {messages, sounds, beeper, urls, credentials, clock, fileDialogs, tray,
                           notifications});

    frmMain* mainWindow = client.mainWindow();
    // With quitting on the last closed window turned off, the destruction of the main window is
    // what ends exec() here.
    QObject::connect(mainWindow, &QObject::destroyed, &app, &QCoreApplication::quit);
    // A second start brings this copy to the front and ends.
    mainWindow->setRunningCopyCheck(
        [&instance] { return instance.start() == SingleInstance::Result::AlreadyRunning; });
    QObject::connect(&instance, &SingleInstance::raiseRequested, mainWindow,
                     &frmMain::bringToFront);

    // When start() returns false the event loop is never entered, and the exit status is 0, unlike
    // the 2 for bad options.
    if (!client.start())
        return 0;
    return app.exec();
}
