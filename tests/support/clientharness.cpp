#include "support/clientharness.h"

#include "contacts/mainwiring.h"
#include "settings/inifile.h"
#include "wire/wirecodec.h"

#include <QLineEdit>
#include <QList>
#include <QTest>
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

bool ClientHarness::connectTo(WireRecorder& server, int timeoutMs) {
    if (!server.isListening() && !server.listen())
        return false;
    session.connectToHost(server.hostText());
    return waitUntil([&] { return session.isConnected() && server.hasClient(); }, timeoutMs);
}

bool ClientHarness::logIn(WireRecorder& server, const QString& user) {
    if (!connectTo(server))
        return false;
    session.setCurrentUser(user);
    return true;
}

bool ClientHarness::logInThroughMainWindow(WireRecorder& server, const QString& user,
                                           const QString& password) {
    frmLogin* window = main ? main->loginWindow() : nullptr;
    if (!window)
        return false;
    window->findChild<QLineEdit*>(QStringLiteral("txtUName"))->setText(user);
    window->findChild<QLineEdit*>(QStringLiteral("txtPWord"))->setText(password);
    window->cmdLogin_Click();
    if (!server.waitForBytes(Wire::toWire(Command::LI(user, password, QStringLiteral("1.0")))))
        return false;
    server.clear();
    server.sendRecord(QStringLiteral("+LI"), {QStringLiteral("Login=True")});
    return waitUntil([&] { return session.CurrentUser() == user; });
}

bool ClientHarness::typeLogIn(const QString& user, const QString& password) {
    frmLogin* window = login();
    if (!window)
        return false;
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("txtUName"));
    auto* word = window->findChild<QLineEdit*>(QStringLiteral("txtPWord"));
    name->clear();
    word->clear();
    QTest::keyClicks(name, user);
    QTest::keyClicks(word, password);
    QTest::keyClick(word, Qt::Key_Return);
    return true;
}

QByteArray ClientHarness::sentTo(WireRecorder& server) {
    const QByteArray marker = " ## cmdMARK" + QByteArray::number(++m_markers);
    session.send(QString::fromLatin1(marker));
    return server.takeBefore(marker);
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
    dispatcher.removeAllListeners();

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
