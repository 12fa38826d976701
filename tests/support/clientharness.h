#pragma once

// The client put together as the program puts it, from test doubles: the user's files in a
// temporary folder, the repository's resources, a recording double of every platform service,
// the real dispatcher, session and window registry, the client context that hands them to the
// windows, the main window's buddy list and the PM routing. Nothing is wired to the dispatcher
// until a test (or a folder's own harness built on this one) wires it.
//
// The real main window is optional: createMainWindow() builds and wires it as the program does.
// Until then `view` stands in for it in the session's paths (the login and registration
// windows, the connection-close path of a send on a closed connection).
//
// Going, the harness first closes the connection and forgets its records, then deletes the
// windows, and only then the objects they use.

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "contacts/buddylist.h"
#include "contacts/frmmain.h"
#include "desktop/commondialog.h"
#include "messaging/pmrouting.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/frmlogin.h"
#include "protocol/session.h"
#include "support/fakedesktop.h"
#include "support/mainwindowdoubles.h"
#include "support/recordingmessageservice.h"
#include "support/testsupport.h"
#include "support/wirerecorder.h"

#include <QPointer>
#include <QString>
#include <QTemporaryDir>

class ClientHarness {
public:
    // `chatServerHost` is the IM server the login offers; by default a port where nothing
    // listens, so that a test never reaches a server it did not start.
    explicit ClientHarness(const QString& chatServerHost = QStringLiteral("127.0.0.1:1"));
    virtual ~ClientHarness();
    ClientHarness(const ClientHarness&) = delete;
    ClientHarness& operator=(const ClientHarness&) = delete;

    // The real main window with the buddy list and the recording tray icon, wired as the
    // program wires it (not yet loaded). From now on it runs the connection-close path.
    frmMain* createMainWindow();
    // Created and loaded: the whole start-up sequence; `loaded` keeps what Form_Load answered.
    frmMain* startMainWindow();
    // The open login window, or null.
    frmLogin* login() const;

    // Connects the session to `server` (listening on a free port first when it does not
    // listen yet) and waits until both ends have the connection.
    bool connectTo(WireRecorder& server, int timeoutMs = 5000);
    // Connected to `server` and logged in as `user`: the session state a successful login
    // leaves, without the login window.
    bool logIn(WireRecorder& server, const QString& user);
    // Logs in through the main window's login window, with `server` answering the login
    // command with success; the login command is then forgotten, so that received() starts
    // with what came after it.
    bool logInThroughMainWindow(WireRecorder& server, const QString& user, const QString& password);
    // Types the name and the password into the open login window as a user does and presses
    // Enter; false when no login window is open.
    bool typeLogIn(const QString& user, const QString& password);
    // Everything the client has sent to `server` since the last call: a marker command is sent
    // now, and what came before it is the answer (TCP keeps the order).
    QByteArray sentTo(WireRecorder& server);

    BuddyTreeModel& model() { return buddies.model(); }
    ClientSettings& settings() { return context.settings; }

    // The user's settings file, read and written as the program does.
    void writeSetting(const QString& section, const QString& key, const QString& value);
    QString readSetting(const QString& section, const QString& key,
                        const QString& fallback = QStringLiteral("<none>")) const;

    // Closes the connection, forgets what the dispatcher holds and removes its listeners, then
    // deletes every window (the released ones too). A harness that adds objects the windows
    // use calls this first in its destructor; a second call finds nothing left to do.
    void closeAll();

    QTemporaryDir home;
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    RecordingSoundPlayer sounds;
    RecordingBeeper beeper;
    RecordingUrlOpener urls;
    MemoryCredentialStore credentials;
    FixedClock clock;
    ScriptedFileDialogBackend fileDialogs;
    CommonDialog ctlCD{fileDialogs};
    Dispatcher dispatcher{messages, reporter};
    Session session{dispatcher};
    WindowRegistry windows;
    ClientContext context;
    BuddyList buddies; // the main window's buddy tree and its presence records
    PMRouting pm{context, buddies.model()};
    RecordingSessionView view{session, dispatcher, windows, buddies.model()};
    RecordingTrayIcon tray;
    QPointer<frmMain> main;
    bool loaded = false;

private:
    int m_markers = 0;
};
