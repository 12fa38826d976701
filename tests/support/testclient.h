#pragma once

// The whole client, built by its composition (app/client.h) from test doubles (TestDesktop):
// the main window, the login window, the buddy list, the PM routing, the offline messages,
// the search, the conference, the settings and registration windows, every record wired. The
// windows are real and run offscreen. Its parts carry the names ClientHarness gives them.

#include "account/frmlogin.h"
#include "app/client.h"
#include "contacts/frmmain.h"
#include "support/testdesktop.h"
#include "support/testsupport.h"
#include "support/wirerecorder.h"

#include <QPointer>
#include <QString>

class frmLogin;

class TestClient : public TestDesktop {
public:
    explicit TestClient(const QString& chatServerHost = QStringLiteral("127.0.0.1:1"),
                        const QString& homeDir = QString());
    virtual ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // The main window, not loaded yet.
    frmMain* createMainWindow() { return main; }
    // The whole start-up sequence; `loaded` keeps what it answered.
    frmMain* startMainWindow();
    // The open login window, or null.
    frmLogin* login() const;

    bool connectTo(WireRecorder& server, int timeoutMs = 5000) {
        return TestSession::connectTo(session, server, timeoutMs);
    }
    // Connected to `server` and logged in as `user`: the session state a successful login
    // leaves, without the login window.
    bool logIn(WireRecorder& server, const QString& user);
    // Logs in through the main window's login window, with `server` answering the login
    // command with success; the login command is then forgotten, so that received() starts
    // with what came after it.
    bool logInThroughMainWindow(WireRecorder& server, const QString& user, const QString& password);
    bool typeLogIn(const QString& user, const QString& password) {
        return TestSession::typeLogIn(login(), user, password);
    }
    QByteArray sentTo(WireRecorder& server) {
        return TestSession::sentTo(session, server, m_markers);
    }

    BuddyTreeModel& model() { return buddies.model(); }
    ClientSettings& settings() { return client.settings(); }

    Client client;
    ErrorReporter& reporter;
    Dispatcher& dispatcher;
    Session& session;
    WindowList& windows;
    BuddyList& buddies;
    PMRouting& pm;
    QPointer<frmMain> main;
    bool loaded = false;

private:
    int m_markers = 0;
};
