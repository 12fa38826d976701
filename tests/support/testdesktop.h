#pragma once

// The desktop as the tests give it to the client: the user's files in a temporary folder, the
// repository's resources, the servers offered, and a recording double of every platform
// service, so that no box opens, no sound plays, and no keyring, browser or notification area
// is asked. Both the harness of the client's parts (ClientHarness) and the whole client
// (TestClient) stand on it.

#include "desktop/apppaths.h"
#include "support/fakedesktop.h"
#include "support/mainwindowdoubles.h"
#include "support/recordingmessageservice.h"

#include <QString>
#include <QTemporaryDir>

class Session;
class WindowList;
class WireRecorder;
class frmLogin;

struct TestDesktop {
    // `homeDir`: the user's files go there instead of a temporary folder of its own (a client
    // that goes on where another one, in another process, stopped).
    explicit TestDesktop(const QString& chatServerHost, const QString& homeDir = QString());

    // The user's settings file, read and written as the program does.
    void writeSetting(const QString& section, const QString& key, const QString& value);
    QString readSetting(const QString& section, const QString& key,
                        const QString& fallback = QStringLiteral("<none>")) const;

    QTemporaryDir home;
    AppPaths paths;
    QString chatServerHost;                                  // the IM server the login offers
    QString defaultServerHost = QStringLiteral("localhost"); // the service's web site
    RecordingMessageService messages;
    RecordingSoundPlayer sounds;
    RecordingBeeper beeper;
    RecordingUrlOpener urls;
    MemoryCredentialStore credentials;
    FixedClock clock;
    ScriptedFileDialogBackend fileDialogs;
    RecordingTrayIcon tray;
    SwitchableNotifications notifications;
};

// What a test does with the session, whichever harness holds it.
namespace TestSession {

// Connects the session to `server` (listening on a free port first when it does not listen
// yet) and waits until both ends have the connection.
bool connectTo(Session& session, WireRecorder& server, int timeoutMs = 5000);
// Everything the client has sent to `server` since the last call: a marker command is sent
// now, and what came before it is the answer (TCP keeps the order).
QByteArray sentTo(Session& session, WireRecorder& server, int& markers);
// Types the name and the password into the login window as a user does and presses Enter;
// false when there is no login window.
bool typeLogIn(frmLogin* login, const QString& user, const QString& password);

} // namespace TestSession
