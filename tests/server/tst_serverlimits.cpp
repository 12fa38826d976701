// kelvo-server against clients that misbehave: oversized and unfinished commands, floods,
// too many connections, a client that does not read, password guessing. Each limit closes or
// refuses with a log line, and the server goes on serving everybody else.

#include "serverscenario.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Scenario::logIn;
using Scenario::record;

class TestServerLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandSize_data();
    void commandSize();
    void unfinishedCommand();
    void flood();
    void tooManyConnections();
    void clientThatDoesNotRead();
    void roomMemberThatDoesNotRead();
    void serverWideOutputBound();
    void loginThrottle();
    void loginThrottleClearedBySuccess();
    void wrongOptions_data();
    void wrongOptions();

private:
    bool start(const QStringList& extra = {});
    std::unique_ptr<ServerFixture> m_server;
};

namespace {

const QStringList Users = {QStringLiteral("alice1"), QStringLiteral("bobby1"),
                           QStringLiteral("carol1")};

// Lets the event loop run for `ms` (for the time-based limits); ended by a timer.
void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A raw socket that never reads: its receive buffer is made small before it connects.
class NonReader {
public:
    bool connectTo(quint16 port) {
        m_fd = connectSmallReader(port, 4096);
        return m_fd >= 0;
    }
    bool send(const QString& command) {
        const QByteArray bytes = Wire::toWire(command);
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) ==
               ssize_t(bytes.size());
    }
    ~NonReader() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
};

} // namespace

bool TestServerLimits::start(const QStringList& extra) {
    m_server = std::make_unique<ServerFixture>();
    if (!m_server->start(Scenario::accounts(Users) + extra)) {
        qWarning("%s", qPrintable(m_server->lastError()));
        return false;
    }
    return true;
}

void TestServerLimits::commandSize_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("followed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("64 KiB, followed by the next command") << 65536 << true << true;
    QTest::newRow("64 KiB + 1, followed by the next command") << 65537 << true << false;
    QTest::newRow("64 KiB, the last command sent") << 65536 << false << true;
    QTest::newRow("64 KiB + 1, the last command sent") << 65537 << false << false;
    QTest::newRow("1 MiB, the last command sent") << (1 << 20) << false << false;
}

void TestServerLimits::commandSize() {
    QFETCH(int, size);
    QFETCH(bool, followed);
    QFETCH(bool, accepted);
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(alice && bobby);
    const QString head = Command::PM("bobby1", "alice1", QString(), "Arial", "10", "");
    // A command of exactly `size` bytes: the text fills what the other fields leave.
    const QString text(size - int(Wire::toWire(head).size()), QLatin1Char('x'));
    const QString command = Command::PM("bobby1", "alice1", text, "Arial", "10", "");
    QCOMPARE(Wire::toWire(command).size(), qsizetype(size));
    bobby->sendBytes(Wire::toWire(command) +
                     (followed ? Wire::toWire(Command::SU("zzz")) : QByteArray()));
    if (accepted) {
        // Read whole, and refused by the length of its chat text alone; the connection goes on.
        QVERIFY(m_server->waitForLog("bobby1) refused: cmdPM: the chat text has"));
        if (followed)
            QVERIFY(bobby->waitForBytes(" ## +SU /$/ "));
        QVERIFY(bobby->isConnected());
        QCOMPARE(alice->sync(), QByteArray());
    } else {
        QVERIFY(bobby->waitForDisconnected());
        QVERIFY(m_server->waitForLog("bobby1) closed: sent a command longer than 64 KiB"));
        QCOMPARE(alice->sync(), QByteArray());
    }
}

void TestServerLimits::unfinishedCommand() {
    QVERIFY(start());
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    QElapsedTimer clock;
    clock.start();
    // Fewer fields than cmdPM takes: the server waits for the rest, for ten seconds.
    bobby->sendBytes(" ## cmdPM /:/ bobby1 /:/ alice1 /:/ hel");
    QVERIFY(bobby->waitForDisconnected(20000));
    QVERIFY(clock.elapsed() >= 9500);
    QVERIFY(m_server->waitForLog("bobby1) closed: left a command unfinished for 10 s"));
}

void TestServerLimits::flood() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    QVERIFY(alice);
    // 300 commands at once, each answered: the burst of 200 passes (less the two commands of
    // the login and its sync), the rest is dropped until the bucket refills at 50 a second.
    QByteArray burst;
    for (int i = 0; i < 300; ++i)
        burst += Wire::toWire(Command::AB("alice1", QStringLiteral("nobody%1").arg(i)));
    alice->sendBytes(burst);
    QVERIFY(alice->waitForBytes(record("+UNV", {"nobody197"})));
    QVERIFY(m_server->waitForLog("alice1) refused: more than 50 commands a second: dropping the "
                                 "excess"));
    waitMs(200); // ten tokens back
    const QByteArray answers = alice->sync();
    const qsizetype answered = answers.count(" ## +UNV /$/ ");
    QVERIFY2(answered >= 198 && answered <= 203, qPrintable(QString::number(answered)));
    // Answered in order: the first ones passed.
    QVERIFY(answers.startsWith(record("+UNV", {"nobody0"}) + record("+UNV", {"nobody1"})));
    QVERIFY(m_server->waitForLog(
        QStringLiteral("flood over, %1 commands dropped so far").arg(300 - answered)));
    QVERIFY(alice->isConnected());
}

void TestServerLimits::tooManyConnections() {
    QVERIFY(start({"--max-connections", "3"}));
    auto alice = logIn(*m_server, "alice1");
    ScriptedClient second;
    ScriptedClient third;
    QVERIFY(alice && second.connectTo(m_server->port()) && third.connectTo(m_server->port()));
    QCOMPARE(second.sync(), QByteArray());
    ScriptedClient fourth;
    fourth.connectTo(m_server->port()); // accepted by the kernel, then closed at once
    QVERIFY(fourth.waitForDisconnected());
    QVERIFY(m_server->waitForLog("refused a connection from 127.0.0.1"));
    QVERIFY(m_server->log().contains("3 connections are open (--max-connections)"));
    // The open ones are served; once one closes, a new one is let in.
    QCOMPARE(alice->sync(), QByteArray());
    third.disconnectFromServer();
    QVERIFY(m_server->waitForLog("closed: closed by the peer"));
    ScriptedClient fifth;
    QVERIFY(fifth.connectTo(m_server->port()));
    QVERIFY(fifth.logIn("bobby1", "bobby1pw"));
}

void TestServerLimits::clientThatDoesNotRead() {
    QVERIFY(start({"--max-output-per-connection", "16"}));
    NonReader alice;
    QVERIFY(alice.connectTo(m_server->port()));
    QVERIFY(alice.send(Command::LI("alice1", "alice1pw", "1.0")));
    QVERIFY(m_server->waitForLog("alice1) logged in"));
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    // 190 messages of 250 characters (55 KB): more than the kernel buffers and the limit hold.
    const QString text(250, QLatin1Char('y'));
    const QByteArray one = Wire::toWire(Command::PM("bobby1", "alice1", text, "Arial", "10", ""));
    QByteArray all;
    for (int i = 0; i < 190; ++i)
        all += one;
    bobby->sendBytes(all);
    QVERIFY(m_server->waitForLog("alice1) closed: does not read: more than 16 KiB waited to be "
                                 "sent",
                                 20000));
    // The server goes on: alice1 is offline now, so a message to her is kept.
    waitMs(100);
    bobby->send(Command::PM("bobby1", "alice1", "later", "Arial", "10", ""));
    QVERIFY(bobby->waitForBytes(record("+UNO", {"alice1"}), 10000));
    QVERIFY(bobby->isConnected());
}

void TestServerLimits::roomMemberThatDoesNotRead() {
    // The member that stops reading overflows while room messages go round; it is closed once
    // the round is over, and the room goes on without it.
    const QStringList more = {"dave01", "erin01", "frank1"};
    QVERIFY(start(QStringList{"--max-output-per-connection", "16", "--socket-send-buffer", "16"} +
                  Scenario::accounts(more)));
    NonReader alice;
    QVERIFY(alice.connectTo(m_server->port()));
    QVERIFY(alice.send(Command::LI("alice1", "alice1pw", "1.0")));
    QVERIFY(m_server->waitForLog("alice1) logged in"));
    QVERIFY(alice.send(Command::CO("alice1", "lobby1")));
    std::vector<std::unique_ptr<ScriptedClient>> readers;
    QString members = " :/ alice1";
    for (const QString& name : QStringList{"bobby1", "carol1"} + more) {
        readers.push_back(logIn(*m_server, name));
        QVERIFY(readers.back());
        readers.back()->send(Command::CO(name, "lobby1"));
        members += " :/ " + name;
        QCOMPARE(readers.back()->sync(), record("+CDet", {members}));
    }
    for (auto& reader : readers)
        reader->clearReceived();

    // The readers write in turn, each round below the limit (a turn's output goes out at its
    // end) and below their own command limit; what waits for the member that does not read
    // adds up past the limit and the kernel's buffers.
    const QString text(250, QLatin1Char('r'));
    qsizetype sent = 0;
    for (int round = 0; round < 4; ++round) {
        for (auto& sender : readers) {
            const QString name = sender->userName();
            sender->sendBytes(
                Wire::toWire(Command::CM(name, "lobby1", text, "Arial", "10", "")).repeated(45));
            sent += 45;
            const QByteArray message = record("+CM", {name, text, "Arial", "10", ""});
            for (auto& reader : readers)
                QVERIFY(reader->waitForCount(message, 45 * (round + 1), 20000));
        }
    }
    QVERIFY(m_server->waitForLog("alice1) closed: does not read: more than 16 KiB waited to be "
                                 "sent",
                                 20000));
    for (auto& reader : readers) {
        QVERIFY(reader->waitForBytes(record("+CE", {"alice1"})));
        QCOMPARE(reader->received().count(" ## +CM /$/ "), sent);
    }
    readers[1]->clearReceived();
    readers[1]->send(Command::CM("carol1", "lobby1", "still%%here", "Arial", "10", ""));
    QVERIFY(readers[0]->waitForBytes(record("+CM", {"carol1", "still%%here", "Arial", "10", ""})));
}

void TestServerLimits::serverWideOutputBound() {
    // Two members that do not read, each far below its own limit, together past the server's
    // bound: the one with more waiting is closed first, and the readers get everything.
    const QStringList more = {"dave01", "erin01"};
    QVERIFY(start(QStringList{"--max-queued-output", "128", "--socket-send-buffer", "16"} +
                  Scenario::accounts(more)));
    NonReader alice;
    NonReader dave;
    QVERIFY(alice.connectTo(m_server->port()) && dave.connectTo(m_server->port()));
    QVERIFY(alice.send(Command::LI("alice1", "alice1pw", "1.0")));
    QVERIFY(dave.send(Command::LI("dave01", "dave01pw", "1.0")));
    QVERIFY(m_server->waitForLog("alice1) logged in") && m_server->waitForLog("dave01) logged in"));
    QVERIFY(alice.send(Command::CO("alice1", "lobby1")));
    QVERIFY(dave.send(Command::CO("dave01", "lobby1")));
    std::vector<std::unique_ptr<ScriptedClient>> readers;
    for (const QString& name : {QStringLiteral("bobby1"), QStringLiteral("carol1")}) {
        readers.push_back(logIn(*m_server, name));
        QVERIFY(readers.back());
        readers.back()->send(Command::CO(name, "lobby1"));
        QVERIFY(readers.back()->waitForBytes(" ## +CDet /$/ "));
    }
    // dave01 leaves the room half-way: alice1 has more waiting from then on.
    const QString text(250, QLatin1Char('q'));
    qsizetype sent = 0;
    for (int round = 0; round < 4; ++round) {
        if (round == 2)
            QVERIFY(dave.send(Command::CE("dave01", "lobby1")));
        for (auto& sender : readers) {
            const QString name = sender->userName();
            sender->sendBytes(
                Wire::toWire(Command::CM(name, "lobby1", text, "Arial", "10", "")).repeated(45));
            sent += 45;
            const QByteArray message = record("+CM", {name, text, "Arial", "10", ""});
            for (auto& reader : readers)
                QVERIFY(reader->waitForCount(message, 45 * (round + 1), 20000));
        }
    }
    QVERIFY(m_server->waitForLog("alice1) closed: does not read:"));
    QVERIFY(m_server->log().contains("the most of any connection when all together passed the "
                                     "bound of 128 KiB (--max-queued-output)"));
    QVERIFY(!m_server->log().contains("dave01) closed"));
    for (auto& reader : readers) {
        QCOMPARE(reader->received().count(" ## +CM /$/ "), sent);
        QVERIFY(reader->isConnected());
        QVERIFY(!reader->sync().startsWith("(no answer"));
    }
}

void TestServerLimits::loginThrottle() {
    QVERIFY(start());
    ScriptedClient guesser;
    QVERIFY(guesser.connectTo(m_server->port()));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!guesser.logIn("alice1", QStringLiteral("guess%1").arg(i)));
    QVERIFY(m_server->waitForLog("limit of logins a minute reached"));
    guesser.clearReceived();
    // Even the right password is now answered "Login=False", without being checked.
    QVERIFY(!guesser.logIn("ALICE1", "alice1pw"));
    QCOMPARE(guesser.takeReceived(), record("+LI", {"Login=False"}));
    QVERIFY(m_server->waitForLog("login of \"ALICE1\" not checked: too many logins of this name"));
    // A new connection from the same address is no way around it.
    ScriptedClient again;
    QVERIFY(again.connectTo(m_server->port()));
    QVERIFY(!again.logIn("alice1", "alice1pw"));
    // Another name from that address, and that name from another address, are not blocked.
    ScriptedClient other;
    QVERIFY(other.connectTo(m_server->port()));
    QVERIFY(other.logIn("bobby1", "bobby1pw"));
    ScriptedClient elsewhere;
    QVERIFY(elsewhere.socket()->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(elsewhere.connectTo(m_server->port()));
    QVERIFY(elsewhere.logIn("alice1", "alice1pw"));
}

void TestServerLimits::loginThrottleClearedBySuccess() {
    QVERIFY(start());
    ScriptedClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(!client.logIn("alice1", "wrong1"));
    QVERIFY(!client.logIn("alice1", "wrong2"));
    QVERIFY(client.logIn("alice1", "alice1pw"));
    ScriptedClient next;
    QVERIFY(next.connectTo(m_server->port()));
    QVERIFY(!next.logIn("alice1", "wrong3"));
    QVERIFY(!next.logIn("alice1", "wrong4"));
    QVERIFY(next.logIn("alice1", "alice1pw"));
}

void TestServerLimits::wrongOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << "unknown option: --frobnicate";
    QTest::newRow("bad listen") << QStringList{"--listen", "localhost"} << "--listen needs";
    QTest::newRow("bad min-version") << QStringList{"--min-version", "1"} << "--min-version";
    QTest::newRow("bad switch") << QStringList{"--search", "yes"} << "--search needs on or off";
    QTest::newRow("room limit out of range")
        << QStringList{"--max-conf-users", "40000"} << "--max-conf-users";
    QTest::newRow("bad account name")
        << QStringList{"--add-user", "bob:secret"} << "is not a valid user name";
    QTest::newRow("bad account password")
        << QStringList{"--add-user", "bobby1:abc"} << "must have 5 to 255 characters";
    QTest::newRow("login time limit of 0")
        << QStringList{"--login-timeout", "0"} << "--login-timeout needs a number from 1 to 3600";
    QTest::newRow("queued output below its least")
        << QStringList{"--max-queued-output", "10"}
        << "--max-queued-output needs a number from 64 to";
    QTest::newRow("connections per address not a number")
        << QStringList{"--max-connections-per-address=many"}
        << "--max-connections-per-address needs a number from 1 to 1000000";
    QTest::newRow("bad hash cost") << QStringList{"--pwhash-cost", "none"} << "--pwhash-cost";
    QTest::newRow("search rate of 0") << QStringList{"--searches-per-second", "0"}
                                      << "--searches-per-second needs a number from 1 to 1000000";
    QTest::newRow("import without a file") << QStringList{"--import"} << "--import needs a value";
    QTest::newRow("bad plaintext switch")
        << QStringList{"--plaintext", "yes"} << "--plaintext needs on or off";
    QTest::newRow("certificate without key")
        << QStringList{"--tls-cert", "a.pem"} << "--tls-cert and --tls-key go together";
    QTest::newRow("key without certificate")
        << QStringList{"--tls-key", "a.pem"} << "--tls-cert and --tls-key go together";
    QTest::newRow("store of another kind")
        << QStringList{"--store", "mysql://kelvo:secret@127.0.0.1/kelvo"}
        << "--store needs sqlite:FILE or postgresql://...";
    QTest::newRow("sqlite store without a file")
        << QStringList{"--store", "sqlite:"} << "--store sqlite: needs a file name";
    QTest::newRow("no connections to the store")
        << QStringList{"--store-connections", "0"}
        << "--store-connections needs a number from 1 to 16";
}

void TestServerLimits::wrongOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    process.start(ServerFixture::serverBinary(), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
    // A password never shows up in a message.
    QVERIFY(!error.contains("secret"));
}

QTEST_GUILESS_MAIN(TestServerLimits)
#include "tst_serverlimits.moc"
