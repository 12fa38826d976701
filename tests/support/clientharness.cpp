#include "support/clientharness.h"

#include "account/frmlogin.h"

#include <QList>
#include <QPointer>
#include <QWidget>

ClientHarness::ClientHarness(const QString& chatServerHost)
    : TestDesktop(chatServerHost)
    , buddies(session, reporter, clientSettings, sounds, clock)
    , pm({pmServices(), messages, sounds, clock}, {buddyDialogs, help}, buddies.model())
    , buddyDialogs(addBuddyServices(), buddies.model(), nullptr, pm) {
    reporter.setNotConnectedHandler([this] { view.ConnSock_Close(); });
    help.thenAbout = [this](QWidget* owner) { programHelp.showAbout(owner); };
}

ClientHarness::~ClientHarness() {
    closeAll();
}

frmPM::Services ClientHarness::pmServices() {
    return {paths, clientSettings, beeper, ctlCD, urls, session, reporter, windows};
}

bool ClientHarness::logIn(WireRecorder& server, const QString& user) {
    if (!connectTo(server))
        return false;
    session.setCurrentUser(user);
    return true;
}

frmLogin* ClientHarness::login() const {
    return windows.find<frmLogin>();
}

void ClientHarness::closeAll() {
    // Nothing of the connection may reach a window or a list that is about to go.
    session.closeSocket();
    dispatcher.reset();
    dispatcher.removeAllListeners();

    // Windows released earlier hold the same references as the open ones.
    deleteClosedWindows();
    // The top-level windows first (a window goes with the windows it owns), then whatever is
    // left.
    QList<QPointer<QWidget>> open;
    for (QWidget* window : windows.openWindows()) {
        if (!window->parentWidget())
            open << window;
    }
    for (const QPointer<QWidget>& window : open)
        delete window.data();
    open.clear();
    for (QWidget* window : windows.openWindows())
        open << window;
    for (const QPointer<QWidget>& window : open)
        delete window.data();
}
