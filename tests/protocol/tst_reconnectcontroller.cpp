#include "protocol/connectionclose.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/reconnectbackoff.h"
#include "protocol/reconnectcontroller.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "protocol/sessionwindow.h"
#include "support/recordingmessageservice.h"

#include <QTcpServer>
#include <QtTest>

namespace {

// The main window's side of the session: what the reconnecting sets, and the close path it
// runs, recorded.
class RecordingView : public SessionView {
public:
    explicit RecordingView(std::function<void()> closePath)
        : m_closePath(std::move(closePath)) {}
    QWidget* ownerWindow() override { return nullptr; }
    void setConnectionStatus(const QString& text) override { steps << "status " + text; }
    void setToolsMenuEnabled(bool) override {}
    void setAddContactEnabled(bool) override {}
    void disableToolbarButtons() override {}
    void ResetBuddyTree() override {}
    void UpdateIcon(int, const QString&) override {}
    void ConnSock_Close() override {
        steps << QStringLiteral("close path");
        m_closePath();
    }
    QStringList steps;

private:
    std::function<void()> m_closePath;
};

// A conversation window: what it is told.
class RecordingWindow : public SessionWindow {
public:
    void connectionClosed() override { told << QStringLiteral("closed"); }
    void connectionLost() override { told << QStringLiteral("lost"); }
    void connectionRestored() override { told << QStringLiteral("restored"); }
    QStringList told;
};

// A session logged in as alice1 to a server at a port where nobody listens (every attempt
// is refused at once), with the close path of the program and one conversation window.
struct Parts {
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    Dispatcher dispatcher{messages, reporter};
    Session session{dispatcher};
    RecordingWindow window;
    SessionWindows windows{[this] { return QList<SessionWindow*>{&window}; }};
    RecordingView view{[this] { RunConnectionClose(session, dispatcher, view, windows); }};
    ReconnectController reconnect{session};
    bool enabled = true;

    Parts() {
        reconnect.setView(&view);
        reconnect.setWindows(windows);
        reconnect.setEnabled([this] { return enabled; });
        reconnect.setRandomSource([] { return 0.5; });
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        reconnect.remember(QStringLiteral("alice1"), QStringLiteral("secret1"),
                           QStringLiteral("127.0.0.1:%1").arg(port));
        session.setCurrentUser(QStringLiteral("alice1"));
    }

    // The server closed the connection: the session's signal, then the program's close path.
    void drop() {
        Q_EMIT session.peerClosed();
        view.ConnSock_Close();
    }
};

} // namespace

class TestReconnectController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pauses_data();
    void pauses();
    void failedAttemptsFollowTheSchedule();
    void aDropIsToldAndCountedDown();
    void nothingHappens_data();
    void nothingHappens();
    void stopEndsTheWaiting();
};

void TestReconnectController::pauses_data() {
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("random");
    QTest::addColumn<int>("expectedMs");
    QTest::newRow("first, no jitter") << 0 << 0.0 << 1000;
    QTest::newRow("first, half") << 0 << 0.5 << 875;
    QTest::newRow("first, most") << 0 << 0.999 << 750;
    QTest::newRow("second") << 1 << 0.0 << 2000;
    QTest::newRow("sixth") << 5 << 0.0 << 32000;
    QTest::newRow("seventh reaches the minute") << 6 << 0.0 << 60000;
    QTest::newRow("seventh, most jitter") << 6 << 0.999 << 45015;
    QTest::newRow("far on stays at the minute") << 40 << 0.0 << 60000;
    QTest::newRow("a huge count does not overflow") << 1000000 << 0.0 << 60000;
    QTest::newRow("random below 0 taken as 0") << 2 << -3.0 << 4000;
    QTest::newRow("random above 1 taken as 1") << 2 << 7.0 << 3000;
}

void TestReconnectController::pauses() {
    QFETCH(int, attempt);
    QFETCH(double, random);
    QFETCH(int, expectedMs);
    QCOMPARE(ReconnectBackoff::delayMs(attempt, random), expectedMs);
}

void TestReconnectController::failedAttemptsFollowTheSchedule() {
    Parts p;
    p.drop();
    const QList<int> expected{875, 1750, 3500, 7000, 14000, 28000, 52500, 52500, 52500};
    QList<int> seen{p.reconnect.pauseMs()};
    for (int i = 1; i < expected.size(); ++i) {
        QCOMPARE(p.reconnect.state(), ReconnectController::State::Waiting);
        p.reconnect.reconnectNow();
        QCOMPARE(p.reconnect.state(), ReconnectController::State::Connecting);
        // The refused connection ends the attempt; the next pause is longer.
        QTRY_COMPARE(p.reconnect.state(), ReconnectController::State::Waiting);
        QCOMPARE(p.reconnect.failedAttempts(), i);
        seen << p.reconnect.pauseMs();
    }
    QCOMPARE(seen, expected);
    // Each attempt said it was connecting and ended through the close path.
    QCOMPARE(p.view.steps.count(QStringLiteral("status -> Connecting....")), expected.size() - 1);
    QCOMPARE(p.view.steps.count(QStringLiteral("close path")), expected.size());
    QCOMPARE(p.window.told.count(QStringLiteral("lost")), 1);
    QVERIFY(!p.window.told.contains(QStringLiteral("restored")));
    QVERIFY(p.messages.calls().isEmpty());
}

void TestReconnectController::aDropIsToldAndCountedDown() {
    Parts p;
    p.reconnect.setRandomSource([] { return 0.0; });
    p.drop();
    QCOMPARE(p.window.told, (QStringList{"lost", "closed"}));
    QCOMPARE(p.reconnect.state(), ReconnectController::State::Waiting);
    QCOMPARE(p.reconnect.secondsLeft(), 1);
    QCOMPARE(p.session.CurrentUser(), QString());
}

void TestReconnectController::nothingHappens_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the setting is off") << "setting off";
    QTest::newRow("the user closed the session") << "user close";
    QTest::newRow("the user logged out before") << "forgotten";
    QTest::newRow("the drop came before the login finished") << "not logged in";
}

void TestReconnectController::nothingHappens() {
    QFETCH(QString, how);
    Parts p;
    if (how == "setting off") {
        p.enabled = false;
        p.drop();
    } else if (how == "user close") {
        p.session.closeSocket();
        p.view.ConnSock_Close();
    } else if (how == "forgotten") {
        p.reconnect.forget();
        p.drop();
    } else {
        p.session.setCurrentUser(QString());
        p.drop();
    }
    QCOMPARE(p.reconnect.state(), ReconnectController::State::Idle);
    QCOMPARE(p.window.told, QStringList{"closed"});
    QTest::qWait(50);
    QVERIFY(p.session.isClosed());
}

void TestReconnectController::stopEndsTheWaiting() {
    Parts p;
    p.reconnect.setRandomSource([] { return 0.999; }); // the shortest first pause
    p.drop();
    p.reconnect.stop();
    QCOMPARE(p.reconnect.state(), ReconnectController::State::Idle);
    QTest::qWait(1000);
    QCOMPARE(p.reconnect.state(), ReconnectController::State::Idle);
    QVERIFY(!p.view.steps.contains(QStringLiteral("status -> Connecting....")));
    // Now does nothing once stopped.
    p.reconnect.reconnectNow();
    QCOMPARE(p.reconnect.state(), ReconnectController::State::Idle);
}

QTEST_GUILESS_MAIN(TestReconnectController)
#include "tst_reconnectcontroller.moc"
