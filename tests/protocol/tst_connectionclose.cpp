#include "desktop/windowlist.h"
#include "protocol/connectionclose.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "protocol/sessionwindow.h"
#include "support/recordinglistener.h"
#include "support/recordingmessageservice.h"
#include "wire/failure.h"

#include <QTcpServer>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// Records the close path's steps in order; one step can be made to fail.
class RecordingView : public SessionView {
public:
    QWidget* ownerWindow() override { return nullptr; }
    void setConnectionStatus(const QString& text) override { step("status " + text); }
    void setToolsMenuEnabled(bool enabled) override { step(enabled ? "tools on" : "tools off"); }
    void setAddContactEnabled(bool enabled) override { step(enabled ? "add on" : "add off"); }
    void disableToolbarButtons() override { step("toolbar off"); }
    void ResetBuddyTree() override { step("reset tree"); }
    void UpdateIcon(int image, const QString& state) override {
        step(QStringLiteral("icon %1 %2").arg(image).arg(state));
    }
    void ConnSock_Close() override { step("close path"); }

    void step(const QString& name) {
        steps << name;
        if (name == failing)
            throw Failure::objectNotSet();
    }
    QStringList steps;
    QString failing;
};

// A conversation window as the PM and conference windows will be: it learns of the close.
class ConversationWindow : public QWidget, public SessionWindow {
public:
    ConversationWindow(QStringList& log, const QString& name, bool fails)
        : m_log(log)
        , m_fails(fails) {
        setWindowTitle(name);
    }
    void connectionClosed() override {
        m_log << QStringLiteral("told ") + windowTitle();
        if (m_fails)
            throw Failure::objectNotSet();
    }

private:
    QStringList& m_log;
    bool m_fails;
};

// What the close path works on: the session with its dispatcher, the open windows and the main
// window's side, recorded.
struct ClosePathParts {
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    Dispatcher dispatcher{messages, reporter};
    Session session{dispatcher};
    WindowList windows;
    RecordingView view;

    void run() {
        RunConnectionClose(session, dispatcher, view,
                           [this] { return windows.implementing<SessionWindow>(); });
    }
};

} // namespace

// The one connection-close path: every step, in order, each standing alone.
class TestConnectionClose : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsEveryStepInOrder();
    void aFailingStepDoesNotStopTheNextOnes_data();
    void aFailingStepDoesNotStopTheNextOnes();
    void closesALiveConnectionAndForgetsTheSession();
    void everyConversationWindowIsToldEvenWhenOneFails();
    void aSessionGoingAwayHandlesNothingMore();
};

namespace {
const QStringList AllSteps{"status -> Disconnected", "reset tree", "tools off", "toolbar off",
                           "icon 13 Offline"};
}

void TestConnectionClose::runsEveryStepInOrder() {
    ClosePathParts p;
    p.run();
    QCOMPARE(p.view.steps, AllSteps);
    QVERIFY(p.messages.calls().isEmpty());
}

void TestConnectionClose::aFailingStepDoesNotStopTheNextOnes_data() {
    QTest::addColumn<QString>("failing");
    for (const QString& step : AllSteps)
        QTest::newRow(qPrintable(step)) << step;
}

void TestConnectionClose::aFailingStepDoesNotStopTheNextOnes() {
    QFETCH(QString, failing);
    ClosePathParts p;
    p.session.setCurrentUser(QStringLiteral("alice1"));
    p.view.failing = failing;
    p.run();
    QCOMPARE(p.view.steps, AllSteps);
    QCOMPARE(p.session.CurrentUser(), QString());
    QVERIFY(p.messages.calls().isEmpty());
}

namespace {

// The session's connection to a plain-protocol server: its TLS attempt came first and was
// given up, so the last connection is the plain one.
std::unique_ptr<QTcpSocket> plainConnection(QTcpServer& server) {
    std::unique_ptr<QTcpSocket> latest;
    while (QTcpSocket* next = server.nextPendingConnection())
        latest.reset(next);
    return latest;
}

} // namespace

void TestConnectionClose::closesALiveConnectionAndForgetsTheSession() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ClosePathParts p;
    Session& session = p.session;
    QSignalSpy connected(&session, &Session::connected);
    session.connectToHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY(connected.wait());
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer = plainConnection(server);
    session.setCurrentUser(QStringLiteral("alice1"));
    session.setSiteAddress(QStringLiteral("http://example.org"));
    session.setMaxConfUsers(12);
    QSignalSpy peerClosed(&session, &Session::peerClosed);

    p.run();

    QVERIFY(session.isClosed());
    QCOMPARE(session.socket().localPort(), quint16(0));
    QCOMPARE(session.CurrentUser(), QString());
    QCOMPARE(session.SiteAddress(), QString());
    QCOMPARE(session.MaxConfUsers(), qint16(12));
    // Our own close is not the server's: the path does not run a second time.
    QSignalSpy disconnected(peer.get(), &QTcpSocket::disconnected);
    QVERIFY(disconnected.wait());
    QCOMPARE(peerClosed.size(), 0);
    QVERIFY_THROWS_EXCEPTION(Failure, session.send(QStringLiteral(" ## cmdSU /:/ x")));
}

void TestConnectionClose::everyConversationWindowIsToldEvenWhenOneFails() {
    ClosePathParts p;
    QStringList told;
    ConversationWindow first(told, QStringLiteral("alice1 - Instant Message"), true);
    QWidget other;
    ConversationWindow second(told, QStringLiteral("Conference"), false);
    p.windows.add(&first);
    p.windows.add(&other);
    p.windows.add(&second);

    p.run();
    QCOMPARE(told, (QStringList{"told alice1 - Instant Message", "told Conference"}));
    QCOMPARE(p.view.steps, AllSteps);
}

// A connected session destroyed while it holds the start of a record (a program ending in the
// middle of an arrival) hands nothing more to the handlers: what they use may be gone.
void TestConnectionClose::aSessionGoingAwayHandlesNothingMore() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    Dispatcher dispatcher{messages, reporter};
    QStringList handled;
    RecordingListener listener;
    listener.onRecord = [&](const HeardRecord& record) { handled << record.fields.at(0); };
    dispatcher.addListener(listener);
    auto session = std::make_unique<Session>(dispatcher);
    QSignalSpy connected(session.get(), &Session::connected);
    session->connectToHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY(connected.wait());
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer = plainConnection(server);

    // A whole record is handled; the last one waits for the rest of its arrival.
    peer->write(" ## +LOn /$/ first1 ## +LOn /$/ held1");
    QVERIFY(peer->waitForBytesWritten(5000));
    QTRY_COMPARE(handled, QStringList{QStringLiteral("first1")});
    QVERIFY(dispatcher.pendingBytes() > 0);

    session.reset();
    QCOMPARE(handled, QStringList{QStringLiteral("first1")});
    QVERIFY(messages.calls().isEmpty());
}

QTEST_MAIN(TestConnectionClose)
#include "tst_connectionclose.moc"
