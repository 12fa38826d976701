#pragma once

// The client's parts without its main window, put together as the program puts them, from test
// doubles (TestDesktop): the error reporter, the dispatcher, the session, the open windows,
// the settings in memory, the buddy list, the PM routing and the buddy dialogs, the about box,
// and a recording stand-in for the help window. Nothing is wired to the dispatcher until a test (or
// a folder's own harness built on this one) wires it. `view` stands in for the main window in
// the session's paths (the login and registration windows, the connection-close path of a
// send on a closed connection). For the whole client with its main window, see TestClient.
//
// Going, the harness first closes the connection and forgets its records, then deletes the
// windows, and only then the objects they use.

#include "account/frmlogin.h"
#include "contacts/buddydialogs.h"
#include "contacts/buddylist.h"
#include "desktop/commondialog.h"
#include "desktop/programhelp.h"
#include "desktop/windowlist.h"
#include "messaging/pmrouting.h"
#include "offline/frmofflinemessages.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/knownservers.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "support/linkdoubles.h"
#include "support/testdesktop.h"
#include "support/testsupport.h"
#include "support/wirerecorder.h"

#include <QString>

class frmLogin;

class ClientHarness : public TestDesktop {
public:
    // `chatServerHost` is the IM server the login offers; by default a port where nothing
    // listens, so that a test never reaches a server it did not start.
    explicit ClientHarness(const QString& chatServerHost = QStringLiteral("127.0.0.1:1"));
    virtual ~ClientHarness();
    ClientHarness(const ClientHarness&) = delete;
    ClientHarness& operator=(const ClientHarness&) = delete;

    // The open login window, or null.
    frmLogin* login() const;

    // Connects the session to `server` and waits until both ends have the connection.
    bool connectTo(WireRecorder& server, int timeoutMs = 5000) {
        return TestSession::connectTo(session, server, timeoutMs);
    }
    // Connected to `server` and logged in as `user`: the session state a successful login
    // leaves, without the login window.
    bool logIn(WireRecorder& server, const QString& user);
    // Types the name and the password into the open login window and presses Enter.
    bool typeLogIn(const QString& user, const QString& password) {
        return TestSession::typeLogIn(login(), user, password);
    }
    // Everything the client has sent to `server` since the last call.
    QByteArray sentTo(WireRecorder& server) {
        return TestSession::sentTo(session, server, m_markers);
    }

    BuddyTreeModel& model() { return buddies.model(); }
    ClientSettings& settings() { return clientSettings; }

    // What the windows of the parts use, as the program hands it to them.
    frmPM::Services pmServices();
    frmAddBuddy::Services addBuddyServices() { return {messages, reporter, session, windows}; }
    frmOfflineMessages::Services offlineServices() {
        return {paths, clientSettings, reporter, urls, session, windows};
    }

    // Closes the connection, forgets what the dispatcher holds and removes its listeners, then
    // deletes every window (the released ones too). A harness that adds objects the windows
    // use calls this first in its destructor; a second call finds nothing left to do.
    void closeAll();

    ClientSettings clientSettings;
    ErrorReporter reporter{messages};
    CommonDialog ctlCD{fileDialogs};
    Dispatcher dispatcher{messages, reporter};
    KnownServers knownServers{paths.knownServersFile()};
    Session session{dispatcher, messages, knownServers};
    WindowList windows;
    BuddyList buddies; // the main window's buddy tree and its presence records
    ProgramHelp programHelp{paths.helpIndex(), paths.iconsDir() + QStringLiteral("kelvo.png"), urls,
                            windows};
    RecordingHelpLink help; // notes help, shows the real about box
    PMRouting pm;
    BuddyDialogs buddyDialogs;
    RecordingSessionView view{session, dispatcher, windows, buddies.model()};

private:
    int m_markers = 0;
};
