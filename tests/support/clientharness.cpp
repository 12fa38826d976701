#include "support/clientharness.h"

#include "contacts/mainwiring.h"
#include "settings/inifile.h"

#include <QList>
#include <QWidget>

namespace {

// The user's files in the temporary folder, the resources of the repository.
AppPaths userPaths(const QTemporaryDir& home) {
    AppPaths paths;
    paths.resourceDir = TestSupport::sourceDir() + QStringLiteral("/share");
    paths.configDir = home.path();
    paths.dataDir = home.path();
    return paths;
}

} // namespace

ClientHarness::ClientHarness(const QString& chatServerHost)
    : context{userPaths(home),  chatServerHost, QStringLiteral("localhost"),
              ClientSettings{}, messages,       reporter,
              sounds,           beeper,         urls,
              credentials,      clock,          ctlCD,
              dispatcher,       session,        windows}
    , buddies(session, reporter, context.settings, sounds, clock) {
    reporter.setNotConnectedHandler([this] { view.ConnSock_Close(); });
}

ClientHarness::~ClientHarness() {
    closeAll();
}

frmMain* ClientHarness::createMainWindow() {
    main = new frmMain(context, buddies, tray);
    WireMainWindow(context, buddies, *main);
    return main;
}

frmMain* ClientHarness::startMainWindow() {
    createMainWindow();
    loaded = main->Form_Load();
    return main;
}

frmLogin* ClientHarness::login() const {
    return windows.find<frmLogin>();
}

void ClientHarness::writeSetting(const QString& section, const QString& key, const QString& value) {
    WriteINI(section, key, value, context.paths.settingsFile());
}

QString ClientHarness::readSetting(const QString& section, const QString& key,
                                   const QString& fallback) const {
    return ReadINI(section, key, fallback, context.paths.settingsFile());
}

void ClientHarness::closeAll() {
    // Nothing of the connection may reach a window or a list that is about to go.
    session.closeSocket();
    dispatcher.reset();
    dispatcher.handlers() = ServerHandlers{};

    // Windows released earlier hold the same references as the open ones.
    deleteClosedWindows();
    // The other top-level windows first (they may use the main window; a window goes with
    // the windows it owns), then the main window and what it owns, then whatever is left.
    QList<QPointer<QWidget>> open;
    for (QWidget* window : windows.openWindows()) {
        if (window != main && !window->parentWidget())
            open << window;
    }
    for (const QPointer<QWidget>& window : open)
        delete window.data();
    delete main.data();
    open.clear();
    for (QWidget* window : windows.openWindows())
        open << window;
    for (const QPointer<QWidget>& window : open)
        delete window.data();
}
