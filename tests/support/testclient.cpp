/*
 * Builds the whole client on the doubles inherited from TestDesktop and gives tests short names
 * for its parts. The base is constructed first, then `client`, then the references into it, so the
 * members' order matters. A test gets a logged-in session either by setting the user directly or
 * by filling in the real login window and playing the server's part.
 */
#include "support/testclient.h"

#include "account/frmlogin.h"
#include "wire/wirecodec.h"

#include <QLineEdit>

TestClient::TestClient(const QString& chatServerHost, const QString& homeDir)
    : TestDesktop(chatServerHost, homeDir)
    , client({paths, chatServerHost, defaultServerHost},
             {messages, sounds, beeper, urls, credentials, clock, fileDialogs, tray, notifications})
    , reporter(client.reporter())
    , dispatcher(client.dispatcher())
    , session(client.session())
    , windows(client.windows())
    , buddies(client.buddies())
    , pm(client.pm())
    , main(client.mainWindow()) {}

TestClient::~TestClient() = default;

frmMain* TestClient::startMainWindow() {
    loaded = client.start();
    return main;
}

frmLogin* TestClient::login() const {
    return windows.find<frmLogin>();
}

bool TestClient::logIn(WireRecorder& server, const QString& user) {
    if (!connectTo(server))
        return false;
    session.setCurrentUser(user);
    return true;
}

bool TestClient::logInThroughMainWindow(WireRecorder& server, const QString& user,
                                        const QString& password) {
    // `main` becomes null when the main window is deleted, so the login window is asked for only
    // while it exists.
    frmLogin* window = main ? client.login().loginWindow() : nullptr;
    if (!window)
        return false;
    window->findChild<QLineEdit*>(QStringLiteral("txtUName"))->setText(user);
    window->findChild<QLineEdit*>(QStringLiteral("txtPWord"))->setText(password);
    window->cmdLogin_Click();
    // Success is sent only after exactly this command arrived; a different name or password gets
    // no answer.
    if (!server.waitForBytes(Wire::toWire(Command::LI(user, password, QStringLiteral("1.0")))))
        return false;
    server.clear();
    server.sendRecord(QStringLiteral("+LI"), {QStringLiteral("Login=True")});
    return waitUntil([&] { return session.CurrentUser() == user; });
}
