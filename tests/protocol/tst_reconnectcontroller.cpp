#include "protocol/connectionclose.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/knownservers.h"
#include "protocol/messageservice.h"
#include "protocol/reconnectbackoff.h"
#include "protocol/reconnectcontroller.h"
#include "protocol/reconnectorder.h"
#include "protocol/serverrecordlistener.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "protocol/sessionwindow.h"
#include "support/recordingmessageservice.h"
#include "support/tlspeer.h"
#include "support/wirerecorder.h"

#include <QTcpServer>
#include <QtTest>

namespace {

// A port of 127.0.0.1 where nobody listens: a connection to it is refused at once.
quint16 refusingPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QString local(quint16 port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// The main window's side of the session: what the reconnecting sets, and the close path it
// runs, recorded; `connecting` tells which server each attempt connects to.
class RecordingView : public SessionView {
public:
    explicit RecordingView(std::function<void()> closePath)
        : m_closePath(std::move(closePath)) {}
    QWidget* ownerWindow() override { return nullptr; }
    void setConnectionStatus(const QString& text) override {
        steps << "status " + text;
        if (text == ConnectionStatus::Connecting && connecting)
            tried << connecting();
    }
    std::function<QString()> connecting;
    QStringList tried;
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

// "+LI" to the reconnecting while it awaits one, as the program routes it.
class LoginAnswers : public ServerRecordListener {
public:
    explicit LoginAnswers(ReconnectController& reconnect)
        : m_reconnect(reconnect) {}
    void CheckLogin(const QString& result) override {
        if (m_reconnect.awaitsLoginAnswer())
            m_reconnect.loginAnswer(result);
    }

private:
    ReconnectController& m_reconnect;
};

// A session logged in as alice1 to a server at a port where nobody listens (every attempt
// is refused at once), with the close path of the program and one conversation window.
struct Parts {
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    Dispatcher dispatcher{messages, reporter};
    // The user's decisions about servers; asked through `messages`, which says No by default.
    QTemporaryDir folder;
    KnownServers known{folder.filePath(QStringLiteral("KnownServers.txt"))};
    Session session{dispatcher, messages, known};
    RecordingWindow window;
    SessionWindows windows{[this] { return QList<SessionWindow*>{&window}; }};
    RecordingView view{[this] { RunConnectionClose(session, dispatcher, view, windows); }};
    ReconnectController reconnect{session};
    LoginAnswers answers{reconnect};
    bool enabled = true;

    QStringList serverList; // the user's list, as the reconnecting reads it at a drop

    // Logged in to `inUse`, by default a server that refuses every connection.
    explicit Parts(const QString& inUse = local(refusingPort())) {
        dispatcher.addListener(answers);
        reconnect.setView(&view);
        reconnect.setWindows(windows);
        reconnect.setEnabled([this] { return enabled; });
        reconnect.setRandomSource([] { return 0.5; });
        reconnect.setServerList([this] { return serverList; });
        view.connecting = [this] { return reconnect.serverTried(); };
        reconnect.remember(QStringLiteral("alice1"), QStringLiteral("secret1"), inUse);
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
    void order_data();
    void order();
    void roundsOverTheServers_data();
    void roundsOverTheServers();
    void aServerThatFailsHandsOver_data();
    void aServerThatFailsHandsOver();
    void aDeclinedServerIsLeftOut();
    void aRefusedLoginEndsItOnAnyServer();
    void aQuestionAboutTheServerIsNotCutShort();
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

void TestReconnectController::order_data() {
    QTest::addColumn<QString>("inUse");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no list") << "a.example" << QStringList{} << QStringList{"a.example"};
    QTest::newRow("in use not on the list: the list after it")
        << "a.example" << QStringList{"b.example", "c.example:7000"}
        << QStringList{"a.example", "b.example", "c.example:7000"};
    QTest::newRow("in use first on the list")
        << "a" << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
    QTest::newRow("in use in the middle: wraps")
        << "b" << QStringList{"a", "b", "c", "d"} << QStringList{"b", "c", "d", "a"};
    QTest::newRow("in use last: wraps")
        << "c" << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"};
    QTest::newRow("in use written otherwise on the list")
        << "Chat.Example:6668" << QStringList{"x", "chat.example", "y"}
        << QStringList{"Chat.Example:6668", "y", "x"};
    QTest::newRow("the same server twice counts once")
        << "a" << QStringList{"b:7000", "B:07000", "a:6668", "b:7001"}
        << QStringList{"a", "b:7001", "b:7000"};
    QTest::newRow("entries that name no server are left out")
        << "a" << QStringList{":7000", "b:port", "c:0", "d:65536", "e: 7000 "}
        << QStringList{"a", "e: 7000 "};
    // The host text splits at its first ":", so it cannot carry an IPv6 address.
    QTest::newRow("an IPv6 address is no host text")
        << "10.0.0.1" << QStringList{"[::1]:7000", "::1", "10.0.0.2"}
        << QStringList{"10.0.0.1", "10.0.0.2"};
}

void TestReconnectController::order() {
    QFETCH(QString, inUse);
    QFETCH(QStringList, list);
    QFETCH(QStringList, expected);
    QCOMPARE(ReconnectOrder::servers(inUse, list), expected);
}

// The real controller over servers that all refuse: every round tries each server once, in
// the order, one after the other at once; the pause before a round grows with the rounds.
void TestReconnectController::roundsOverTheServers_data() {
    QTest::addColumn<int>("listed"); // refusing servers on the list besides the one in use
    QTest::addColumn<bool>("inUseListed");
    QTest::newRow("no list: one server a round") << 0 << false;
    QTest::newRow("two others") << 2 << false;
    QTest::newRow("four others, the one in use listed second") << 4 << true;
}

void TestReconnectController::roundsOverTheServers() {
    QFETCH(int, listed);
    QFETCH(bool, inUseListed);
    // Ports of their own, held until all are chosen and given back before the attempts.
    QStringList others;
    QString inUse;
    {
        std::vector<std::unique_ptr<QTcpServer>> holders;
        for (int i = 0; i <= listed; ++i) {
            holders.push_back(std::make_unique<QTcpServer>());
            QVERIFY(holders.back()->listen(QHostAddress::LocalHost));
            others << local(holders.back()->serverPort());
        }
        inUse = others.takeFirst();
    }
    Parts p(inUse);
    p.serverList = others;
    QStringList round{inUse};
    if (inUseListed) {
        p.serverList.insert(1, inUse);
        round << others.mid(1) << others.first();
    } else {
        round << others;
    }
    p.drop();
    QCOMPARE(p.reconnect.order(), round);
    const QList<int> pauses{875, 1750, 3500};
    for (int r = 0; r < pauses.size(); ++r) {
        QCOMPARE(p.reconnect.state(), ReconnectController::State::Waiting);
        QCOMPARE(p.reconnect.pauseMs(), pauses[r]);
        QCOMPARE(p.reconnect.failedRounds(), r);
        // The countdown names the server the round starts with.
        QCOMPARE(p.reconnect.serverTried(), inUse);
        p.reconnect.reconnectNow();
        QTRY_COMPARE(p.reconnect.state(), ReconnectController::State::Waiting);
        QCOMPARE(p.reconnect.failedAttempts(), (r + 1) * round.size());
    }
    QStringList expected;
    for (int r = 0; r < pauses.size(); ++r)
        expected << round;
    QCOMPARE(p.view.tried, expected);
    QCOMPARE(p.window.told.count(QStringLiteral("lost")), 1);
    QVERIFY(p.messages.calls().isEmpty());
}

// The server in use fails in one of the ways a dead or hung node does; the next server of the
// list takes the login at once, becomes the server in use, and a later drop starts there.
void TestReconnectController::aServerThatFailsHandsOver_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("refuses the connection") << "refused";
    QTest::newRow("connects but never answers the login") << "silent";
    QTest::newRow("never takes the connection") << "hung";
}

void TestReconnectController::aServerThatFailsHandsOver() {
    QFETCH(QString, how);
    WireRecorder silent;
    silent.setProbesAnswered(false);
    QTcpServer hung;
    QList<QTcpSocket*> fillers;
    QString first = local(refusingPort());
    if (how == "silent") {
        QVERIFY(silent.listen());
        first = silent.hostText();
    } else if (how == "hung") {
        // A backlog of one that nobody takes from: once it is full, the system drops what
        // comes, and a connection to it waits for nothing.
        hung.setListenBacklogSize(0);
        hung.setMaxPendingConnections(1);
        QVERIFY(hung.listen(QHostAddress::LocalHost));
        for (int i = 0; i < 3; ++i) {
            fillers << new QTcpSocket(&hung);
            fillers.last()->connectToHost(QHostAddress::LocalHost, hung.serverPort());
        }
        QTest::qWait(200);
        first = local(hung.serverPort());
    }
    WireRecorder live;
    QVERIFY(live.listen());
    Parts p(first);
    p.session.setHandshakeDeadlines(100, 100);
    p.reconnect.setAnswerTimeout(300);
    p.reconnect.setConnectTimeout(500);
    p.serverList = {first, live.hostText()};
    int restored = 0;
    connect(&p.reconnect, &ReconnectController::restored, this, [&] { ++restored; });
    p.drop();
    QCOMPARE(p.reconnect.serverTried(), first);
    p.reconnect.reconnectNow();

    QVERIFY(live.waitForBytes(" ## cmdLI /:/ alice1 /:/ secret1", 10000));
    if (how == "silent")
        QVERIFY(silent.received().contains(" ## cmdLI /:/ alice1 /:/ secret1"));
    QCOMPARE(p.reconnect.serverTried(), live.hostText());
    // Straight on to the next server: no pause in between.
    QCOMPARE(p.reconnect.failedRounds(), 0);
    QCOMPARE(p.reconnect.failedAttempts(), 1);
    live.sendRecords(QStringLiteral(" ## +LI /$/ Login=True"));
    QTRY_COMPARE(restored, 1);
    QCOMPARE(p.session.CurrentUser(), QStringLiteral("alice1"));
    QCOMPARE(p.reconnect.state(), ReconnectController::State::Idle);
    QCOMPARE(p.reconnect.serverInUse(), live.hostText());
    QCOMPARE(p.reconnect.serverTried(), QString());
    QCOMPARE(p.window.told, (QStringList{"lost", "closed", "closed", "restored"}));

    // The next drop starts with the new server, the old one after it. The program's close
    // path follows the drop.
    connect(&p.session, &Session::peerClosed, this, [&] { p.view.ConnSock_Close(); });
    live.closeClient();
    QTRY_COMPARE(p.reconnect.state(), ReconnectController::State::Waiting);
    QCOMPARE(p.reconnect.order(), (QStringList{live.hostText(), first}));
    QCOMPARE(p.reconnect.pauseMs(), 875);
    p.reconnect.stop();
}

// A server whose certificate is refused is not asked again in this reconnecting; the others
// still are. With no other server, the reconnecting ends.
void TestReconnectController::aDeclinedServerIsLeftOut() {
    TlsPeer impostor; // a certificate nobody vouches for, and the user says No to it
    QVERIFY(impostor.listen());
    const QString other = local(refusingPort());
    {
        Parts p(impostor.hostText());
        p.serverList = {other};
        p.drop();
        p.reconnect.reconnectNow();
        QTRY_COMPARE(p.reconnect.state(), ReconnectController::State::Waiting);
        QCOMPARE(impostor.connections(), 1);
        QCOMPARE(p.reconnect.order(), QStringList{other});
        p.reconnect.reconnectNow();
        QTRY_COMPARE(p.reconnect.failedRounds(), 2);
        QCOMPARE(p.view.tried, (QStringList{impostor.hostText(), other, other}));
        QCOMPARE(impostor.connections(), 1);
    }
    Parts alone(impostor.hostText());
    alone.drop();
    alone.reconnect.reconnectNow();
    QTRY_COMPARE(alone.reconnect.state(), ReconnectController::State::Idle);
    QCOMPARE(impostor.connections(), 2);
    QTest::qWait(1100);
    QCOMPARE(impostor.connections(), 2);
}

// A login refused by whichever server answers ends the reconnecting: the servers after it are
// not tried.
void TestReconnectController::aRefusedLoginEndsItOnAnyServer() {
    WireRecorder refusing;
    QVERIFY(refusing.listen());
    WireRecorder after;
    QVERIFY(after.listen());
    Parts p;
    p.serverList = {refusing.hostText(), after.hostText()};
    QString refusal;
    connect(&p.reconnect, &ReconnectController::refused, this,
            [&](const QString& result) { refusal = result; });
    p.drop();
    p.reconnect.reconnectNow();
    QVERIFY(refusing.waitForBytes(" ## cmdLI /:/ alice1 /:/ secret1", 10000));
    refusing.sendRecords(QStringLiteral(" ## +LI /$/ Login=False"));
    QTRY_COMPARE(refusal, QStringLiteral("Login=False"));
    QCOMPARE(p.reconnect.state(), ReconnectController::State::Idle);
    QCOMPARE(p.reconnect.serverInUse(), QString());
    QTest::qWait(300);
    QCOMPARE(after.connections(), 0);
    QVERIFY(p.session.isClosed());
}

// The user takes his time over the question about a server's certificate: the connection's
// limit does not end the attempt under him, and his Yes goes on to the login.
void TestReconnectController::aQuestionAboutTheServerIsNotCutShort() {
    TlsPeer server;
    QVERIFY(server.listen());
    Parts p(server.hostText());
    p.serverList = {local(refusingPort())};
    p.reconnect.setConnectTimeout(200);
    p.messages.setDefaultAnswer(MsgBox::Yes);
    p.messages.setWhileShown([](const RecordingMessageService::Call&) { QTest::qWait(900); });
    int restored = 0;
    connect(&p.reconnect, &ReconnectController::restored, this, [&] { ++restored; });
    p.drop();
    p.reconnect.reconnectNow();
    QVERIFY(server.waitForBytes("cmdLI /:/ alice1 /:/ secret1", 10000));
    QCOMPARE(p.messages.calls().size(), 1);
    QCOMPARE(p.messages.calls().first().style, int(MsgBox::YesNoQuestion));
    QCOMPARE(p.reconnect.failedAttempts(), 0);
    server.sendFrame("+LI /$/ Login=True");
    QTRY_COMPARE(restored, 1);
    QCOMPARE(p.reconnect.serverInUse(), server.hostText());
    QCOMPARE(p.known.fingerprint(QStringLiteral("127.0.0.1"), server.port()),
             Session::fingerprintOf(server.certificate()));
}

QTEST_GUILESS_MAIN(TestReconnectController)
#include "tst_reconnectcontroller.moc"
