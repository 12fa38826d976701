#pragma once

// What the conference tests share: a client context made of test doubles, the conference
// subsystem on top of it, a stand-in for the main window and its buddy tree, and a TCP peer on
// 127.0.0.1 that receives the exact bytes the client sends.
//
// Waiting is a local event loop ended by the awaited event or a time limit, never a sleep.

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "conference/conference.h"
#include "contacts/buddylist.h"
#include "contacts/buddytreemodel.h"
#include "desktop/apppaths.h"
#include "desktop/commondialog.h"
#include "protocol/connectionclose.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "protocol/wirecodec.h"
#include "support/fakedesktop.h"
#include "support/recordingmessageservice.h"
#include "support/testsupport.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace ConferenceTest {

// Runs the event loop until `done` holds (checked whenever something happened, and on a short
// tick) or the time is up.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(timeoutMs);
    tick.start(5);
    loop.exec();
    return done();
}

// Deletes the windows that closed for good, as the application's event loop does once the
// event that closed them has been handled.
inline void deleteClosedWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The main window's part of the connection-close path, recorded.
class RecordingSessionView : public SessionView {
public:
    QWidget* ownerWindow() override { return nullptr; }
    void setConnectionStatus(const QString& text) override { status = text; }
    void setToolsMenuEnabled(bool) override {}
    void setAddContactEnabled(bool) override {}
    void disableToolbarButtons() override {}
    void ResetBuddyTree() override {}
    void UpdateIcon(int, const QString&) override {}
    void ConnSock_Close() override { ++closes; }
    QString status;
    int closes = 0;
};

// The server's end of the client's connection: it keeps every byte the client writes.
class WirePeer : public QObject {
public:
    WirePeer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            QObject::connect(m_socket, &QTcpSocket::readyRead, this,
                             [this] { m_received += m_socket->readAll(); });
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    bool hasConnection() const { return m_socket != nullptr; }
    QTcpSocket* socket() const { return m_socket; }
    QByteArray received() const { return m_received; }
    void clear() { m_received.clear(); }
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000) {
        return waitUntil([&] { return m_received.contains(bytes); }, timeoutMs);
    }
    // Records written by "the server" to the client.
    void write(const QString& records) {
        m_socket->write(Wire::toWire(records));
        m_socket->flush();
    }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
};

struct Harness {
    Harness()
        : paths(makePaths(home))
        , reporter(messages)
        , ctlCD(fileBackend)
        , dispatcher(messages, reporter)
        , session(dispatcher)
        , ctx{paths,
              QStringLiteral("localhost"),
              QStringLiteral("localhost"),
              ClientSettings{},
              messages,
              reporter,
              sounds,
              beeper,
              urls,
              credentials,
              clock,
              ctlCD,
              dispatcher,
              session,
              windows}
        , buddyList(session, reporter, ctx.settings, sounds, clock) {
        ctx.settings.SettingsFile = paths.settingsFile();
        ctx.settings.Enter = QStringLiteral("/sounds/Enter.wav");
        ctx.settings.Exit = QStringLiteral("/sounds/Exit.wav");
        mainWindow.setObjectName(QStringLiteral("frmMain"));
        ConferenceLinks links;
        links.buddies = &buddyList.model();
        links.mainWindow = [this] { return &mainWindow; };
        links.openPMWindow = [this](const QString& user) { pmOpened << user; };
        links.viewProfileVisible = [this] { return viewProfileVisible; };
        links.showHelp = [this](QWidget* owner) { helpOwners << owner; };
        conference = std::make_unique<Conference>(ctx, links);
        conference->registerWindows();
        conference->installHandlers(dispatcher.handlers());
        reporter.setOwner(&mainWindow);
        reporter.setNotConnectedHandler(
            [this] { RunConnectionClose(session, dispatcher, sessionView, windows); });
        buddyList.ResetBuddyTree();
    }

    ~Harness() {
        // Windows first: they hold references into the context.
        QList<QPointer<QWidget>> open;
        for (QWidget* window : windows.openWindows())
            open << window;
        for (const QPointer<QWidget>& window : open)
            delete window.data();
        conference.reset();
    }

    static AppPaths makePaths(const QTemporaryDir& dir) {
        AppPaths p;
        p.resourceDir = TestSupport::sourceDir() + QStringLiteral("/share");
        p.configDir = dir.path();
        p.dataDir = dir.path();
        return p;
    }

    // A logged-in session on the local peer.
    bool connect(const QString& user = QStringLiteral("alice1"), qint16 maxConfUsers = 10) {
        if (!peer.listen())
            return false;
        QSignalSpy connected(&session, &Session::connected);
        session.connectToHost(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
        if (!connected.wait(5000) && connected.isEmpty())
            return false;
        if (!waitUntil([&] { return peer.hasConnection(); }))
            return false;
        session.setCurrentUser(user);
        session.setMaxConfUsers(maxConfUsers);
        return true;
    }

    // Everything the client has sent since the last call: a marker command is sent after it,
    // and what came before the marker is the answer (TCP keeps the order).
    QByteArray sent() {
        const QByteArray marker = " ## cmdMARK" + QByteArray::number(++m_marks);
        session.send(QString::fromLatin1(marker));
        if (!peer.waitForBytes(marker))
            return "(marker not received)";
        QByteArray all = peer.received();
        peer.clear();
        return all.left(all.indexOf(marker));
    }

    // Server records through the real dispatcher.
    void receive(const QString& code, const QStringList& fields) {
        // The separator after the record completes it at once; the next arrival then goes on
        // from that separator.
        QString text = Wire::buildRecord(code, fields);
        if (m_endedWithSeparator)
            text.remove(0, Wire::RecordSeparator.size());
        m_endedWithSeparator = true;
        dispatcher.DataArrival(Wire::toWire(text + Wire::RecordSeparator));
        waitUntil([&] { return !dispatcher.isBusy(); });
    }

    void addOnlineBuddy(const QString& name) {
        BuddyTreeModel& model = buddyList.model();
        model.addBuddy(true, name, model.nextNodeKeySerial());
    }
    void addOfflineBuddy(const QString& name) {
        BuddyTreeModel& model = buddyList.model();
        model.addBuddy(false, name, model.nextNodeKeySerial());
    }

    QTemporaryDir home;
    AppPaths paths;
    RecordingMessageService messages;
    ErrorReporter reporter;
    RecordingSoundPlayer sounds;
    RecordingBeeper beeper;
    RecordingUrlOpener urls;
    MemoryCredentialStore credentials;
    FixedClock clock;
    ScriptedFileDialogBackend fileBackend;
    CommonDialog ctlCD;
    Dispatcher dispatcher;
    Session session;
    WindowRegistry windows;
    ClientContext ctx;
    BuddyList buddyList; // the main window's buddy tree and its presence records
    RecordingSessionView sessionView;
    QWidget mainWindow;
    bool viewProfileVisible = true;
    QStringList pmOpened;
    QList<QWidget*> helpOwners;
    WirePeer peer;
    std::unique_ptr<Conference> conference;

private:
    int m_marks = 0;
    bool m_endedWithSeparator = false;
};

} // namespace ConferenceTest
