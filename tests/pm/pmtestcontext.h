#pragma once

// The PM windows and the buddy dialogs with every platform service replaced by a recording
// double, wired as the program wires them: the window registry with the dialogs' factories,
// the error reporter whose not-connected failure runs the real connection-close path, the
// dispatcher's "+PM" going to HandlePM. A scripted IM server on 127.0.0.1 keeps every byte
// the client sends. Waiting runs the event loop until a condition holds (never a sleep, never
// a processEvents loop).

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "contacts/buddytreemodel.h"
#include "contacts/frmaddbuddy.h"
#include "contacts/frmsendpm.h"
#include "desktop/commondialog.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "protocol/connectionclose.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "protocol/wirecodec.h"
#include "settings/inifile.h"
#include "support/fakedesktop.h"
#include "support/recordingmessageservice.h"
#include "support/testsupport.h"

#include <QEventLoop>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace PMTest {

// Runs the event loop until `done` holds or `timeoutMs` pass; true when it holds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

// What the connection-close path does to the main window, recorded; the buddy tree is reset
// for real.
class RecordingSessionView : public SessionView {
public:
    explicit RecordingSessionView(BuddyTreeModel& buddies)
        : m_buddies(buddies) {}
    QWidget* ownerWindow() override { return nullptr; }
    void setConnectionStatus(const QString& text) override { status = text; }
    void setToolsMenuEnabled(bool enabled) override { toolsEnabled = enabled; }
    void setAddContactEnabled(bool enabled) override { addContactEnabled = enabled; }
    void disableToolbarButtons() override { ++toolbarDisabled; }
    void ResetBuddyTree() override { m_buddies.ResetBuddyTree(); }
    void UpdateIcon(int image, const QString&) override { icon = image; }
    void ConnSock_Close() override {}

    QString status;
    bool toolsEnabled = true;
    bool addContactEnabled = true;
    int toolbarDisabled = 0;
    int icon = 0;

private:
    BuddyTreeModel& m_buddies;
};

// A scripted IM server: one client at a time, every received byte kept.
class FakeImServer : public QObject {
public:
    FakeImServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = m_server.nextPendingConnection()) {
                m_client = next;
                QObject::connect(next, &QTcpSocket::readyRead, this,
                                 [this, next] { received += next->readAll(); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString hostText() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    bool hasClient() const {
        return m_client && m_client->state() == QAbstractSocket::ConnectedState;
    }
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000) {
        return waitUntil([&] { return received.contains(bytes); }, timeoutMs);
    }
    void sendRecord(const QString& code, const QStringList& fields) {
        if (m_client) {
            m_client->write(Wire::toWire(Wire::buildRecord(code, fields)));
            m_client->flush();
        }
    }

    QByteArray received;

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
};

struct PMTestContext {
    PMTestContext() {
        paths.resourceDir = TestSupport::sourceDir() + QStringLiteral("/share");
        paths.configDir = home.path();
        paths.dataDir = home.path();
        ClientSettings settings;
        settings.SettingsFile = paths.settingsFile();
        settings.ReceiveIM = paths.soundFile(QStringLiteral("ReceiveIM"));
        context = std::make_unique<ClientContext>(
            ClientContext{paths, QStringLiteral("127.0.0.1:1"), QStringLiteral("localhost"),
                          settings, messages, reporter, sounds, beeper, urls, credentials, clock,
                          ctlCD, dispatcher, session, windows});
        reporter.setNotConnectedHandler([this] {
            ++closePaths;
            RunConnectionClose(session, dispatcher, view, windows);
        });
        buddies.ResetBuddyTree();
        pm = std::make_unique<PMRouting>(*context, buddies);
        pm->setHelpViewer([this](QWidget* owner) { helpOwners << owner; });
        dispatcher.handlers().HandlePM = [this](const QString& from, const QString& text,
                                                const QString& font, const QString& size,
                                                const QString& style) {
            pm->HandlePM(from, text, font, size, style);
        };
        windows.setFactory(frmAddBuddy::FormName,
                           [this] { return new frmAddBuddy(*context, buddies); });
        windows.setFactory(frmSendPM::FormName, [this] {
            return new frmSendPM(*context, buddies, nullptr,
                                 [this](const QString& user) { pm->OpenPMWindow(user); });
        });
    }
    ~PMTestContext() {
        for (QWidget* window : windows.openWindows())
            delete window;
        for (const QPointer<QWidget>& window : extraWindows)
            delete window.data();
    }

    ClientSettings& settings() { return context->settings; }

    // Connects the session to `server` and logs in as `user` (no login dialog: the session
    // state as a successful login leaves it).
    bool logIn(FakeImServer& server, const QString& user) {
        session.connectToHost(server.hostText());
        if (!waitUntil([&] { return session.isConnected() && server.hasClient(); }))
            return false;
        session.setCurrentUser(user);
        return true;
    }

    // The open PM windows, oldest first.
    QList<frmPM*> pmWindows() const {
        QList<frmPM*> all;
        for (QWidget* window : windows.openWindows()) {
            if (auto* pmWindow = qobject_cast<frmPM*>(window))
                all << pmWindow;
        }
        return all;
    }

    void writeSetting(const QString& section, const QString& key, const QString& value) {
        WriteINI(section, key, value, paths.settingsFile());
    }
    QString readSetting(const QString& section, const QString& key,
                        const QString& fallback = QStringLiteral("<none>")) const {
        return ReadINI(section, key, fallback, paths.settingsFile());
    }

    QTemporaryDir home;
    AppPaths paths;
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
    std::unique_ptr<ClientContext> context;
    BuddyTreeModel buddies;
    RecordingSessionView view{buddies};
    std::unique_ptr<PMRouting> pm;
    int closePaths = 0;
    QList<QWidget*> helpOwners;
    QList<QPointer<QWidget>> extraWindows;
};

} // namespace PMTest
