// kelvo-server under attack from one address (127.0.0.2) while an honest user logs in from
// another (127.0.0.3): parallel password guesses, floods of unauthenticated logins, crowds of
// idle connections, passwords that carry the protocol's separators, fields longer than any
// client sends. Each test asserts what the honest user gets; the login times are printed.

#include "serverscenario.h"
#include "support/socketcrowd.h"

#include <QtTest>

#include <algorithm>
#include <thread>

using Scenario::record;

class TestServerAbuse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void honestLoginUnderAttack_data();
    void honestLoginUnderAttack();
    void parallelGuesses();
    void loginTimeout();
    void connectionsPerAddress();
    void separatorInPassword_data();
    void separatorInPassword();
    void separatorInAddedUser_data();
    void separatorInAddedUser();
    void overlongField_data();
    void overlongField();
    void registrationRate();
    void stopWithWorkQueued();
    void logBudget();
    void offlineBoxShare();

private:
    bool start(const QStringList& extra = {});
    std::unique_ptr<ServerFixture> m_server;
};

namespace {

// The goals of these tests are 2 s (an honest login, a stop). Instrumented builds (the
// sanitizers) run the server's hashes and reads several times slower, and on a machine of two
// cores the attacker's thousands of sockets share the server's cores; the bound widens there,
// still below the 70 s that the faults these tests guard against once took.
qint64 twoSecondGoalMs() {
    qint64 bound = 2000;
#if defined(__SANITIZE_ADDRESS__)
    bound *= 8;
#endif
    if (QThread::idealThreadCount() < 4)
        bound *= 2;
    return bound;
}

const QByteArray Attacker = "127.0.0.2";
const QString Honest = QStringLiteral("127.0.0.3");
const QStringList Users = {QStringLiteral("alice1"), QStringLiteral("bobby1"),
                           QStringLiteral("carol1")};

// Lets the event loop run for `ms`; ended by a timer.
void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Logs `user` in from the honest address `times` times and returns each login's time in ms,
// from the connect to "Login=True" (-1 for a login that failed).
QList<qint64> honestLogins(ServerFixture& server, const QString& user, int times) {
    QList<qint64> ms;
    for (int i = 0; i < times; ++i) {
        ScriptedClient client;
        QElapsedTimer clock;
        clock.start();
        const bool ok = client.socket()->bind(QHostAddress(Honest)) &&
                        client.connectTo(server.port()) &&
                        client.logIn(user, Scenario::password(user), "1.0", 10000);
        ms.append(ok ? clock.elapsed() : -1);
    }
    return ms;
}

// "min/median/max ms" of the times, with the core count, for the report.
QString figures(QList<qint64> ms) {
    std::sort(ms.begin(), ms.end());
    return QStringLiteral("honest login min %1 / median %2 / max %3 ms (%4 cores)")
        .arg(ms.first())
        .arg(ms.at(ms.size() / 2))
        .arg(ms.last())
        .arg(std::thread::hardware_concurrency());
}

QByteArray loginBytes(const QString& user, const QString& password) {
    return Wire::toWire(Command::LI(user, password, "1.0"));
}

} // namespace

void TestServerAbuse::initTestCase() {
    // 10,050 attacking sockets and the honest ones.
    QVERIFY(SocketCrowd::raiseDescriptorLimit(10300));
}

bool TestServerAbuse::start(const QStringList& extra) {
    m_server = std::make_unique<ServerFixture>();
    if (!m_server->start(Scenario::accounts(Users) + extra)) {
        qWarning("%s", qPrintable(m_server->lastError()));
        return false;
    }
    return true;
}

void TestServerAbuse::honestLoginUnderAttack_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("logins"); // each attacking connection sends a login of a random name
    QTest::addColumn<QString>("refusal");
    // Real password costs: with the cheapest hashes no queue would ever form.
    const QStringList interactive = {"--pwhash-cost", "interactive"};
    QTest::newRow("3,000 logins in flight")
        << interactive + QStringList{"--max-connections-per-address", "4000"} << 3000 << true
        << "not checked:";
    QTest::newRow("3,000 logins in flight, only the hash queue's share")
        << interactive + QStringList{"--max-connections-per-address", "4000",
                                     "--login-attempts-per-address", "1000000"}
        << 3000 << true << "not checked: the password checks of this address";
    QTest::newRow("10,050 idle connections")
        << QStringList() << 10050 << false
        << "connections from this address are open (--max-connections-per-address)";
}

void TestServerAbuse::honestLoginUnderAttack() {
    QFETCH(QStringList, options);
    QFETCH(int, connections);
    QFETCH(bool, logins);
    QFETCH(QString, refusal);
    // The log's own budget is tested apart; here every line is wanted.
    QVERIFY(start(options + QStringList{"--log-lines-per-second", "1000000"}));
    SocketCrowd attacker(Attacker);
    QCOMPARE(attacker.open(m_server->port(), connections), connections);
    if (logins) {
        const int sent = attacker.sendToEach([](int i) {
            return loginBytes(QStringLiteral("nobody%1").arg(i), QStringLiteral("guess%1").arg(i));
        });
        QCOMPARE(sent, connections);
    }
    QVERIFY(m_server->waitForLog(refusal, 10000));
    const QList<qint64> ms = honestLogins(*m_server, "bobby1", 5);
    qInfo("%s: %s", QTest::currentDataTag(), qPrintable(figures(ms)));
    for (qint64 t : ms) {
        QVERIFY2(t >= 0, "the honest login failed");
        QVERIFY2(t < twoSecondGoalMs(), qPrintable(figures(ms)));
    }
    if (!logins) {
        // The crowd holds no more than its share of the server.
        QVERIFY(m_server->waitForLog("refused a connection from 127.0.0.2"));
        QVERIFY(attacker.stillOpen() <= 64);
    }
}

void TestServerAbuse::parallelGuesses() {
    QVERIFY(start({"--max-connections-per-address", "1000"}));
    SocketCrowd attacker(Attacker);
    QCOMPARE(attacker.open(m_server->port(), 200), 200);
    QCOMPARE(attacker.sendToEach(
                 [](int i) { return loginBytes("alice1", QStringLiteral("guess%1").arg(i)); }),
             200);
    // The right password, sent last from the same address, is not even checked.
    ScriptedClient last;
    QVERIFY(last.socket()->bind(QHostAddress(QString::fromLatin1(Attacker))));
    QVERIFY(last.connectTo(m_server->port()));
    QVERIFY(!last.logIn("alice1", "alice1pw"));
    // alice1 herself, from her own address, still gets in.
    const QList<qint64> ms = honestLogins(*m_server, "alice1", 3);
    qInfo("200 guesses: %s", qPrintable(figures(ms)));
    for (qint64 t : ms)
        QVERIFY2(t >= 0 && t < twoSecondGoalMs(), qPrintable(figures(ms)));
    // Three guesses were checked, no more.
    const QString log = m_server->log();
    QCOMPARE(log.count("login of \"alice1\": wrong user name or password"), 3);
    QVERIFY(log.contains("login of \"alice1\" not checked: too many logins of this name"));
}

void TestServerAbuse::loginTimeout() {
    QVERIFY(start({"--login-timeout", "1"}));
    auto alice = Scenario::logIn(*m_server, "alice1");
    QVERIFY(alice);
    SocketCrowd attacker(Attacker);
    QCOMPARE(attacker.open(m_server->port(), 20), 20);
    QVERIFY(m_server->waitForLog("closed: not logged in within 1 s"));
    waitMs(500);
    QCOMPARE(attacker.stillOpen(), 0);
    // The logged-in user is not touched by the time limit.
    QCOMPARE(alice->sync(), QByteArray());
}

void TestServerAbuse::connectionsPerAddress() {
    QVERIFY(start({"--max-connections-per-address", "5"}));
    SocketCrowd attacker(Attacker);
    attacker.open(m_server->port(), 10);
    QVERIFY(m_server->waitForLog("refused a connection from 127.0.0.2"));
    QVERIFY(m_server->log().contains(
        "5 connections from this address are open (--max-connections-per-address)"));
    waitMs(200);
    QCOMPARE(attacker.stillOpen(), 5);
    QCOMPARE(honestLogins(*m_server, "bobby1", 1).first() >= 0, true);
}

void TestServerAbuse::separatorInPassword_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("answer");
    const QString tail = QStringLiteral("SECRETTAIL");
    for (const char* separator : {" ## ", " /:/ ", " /$/ ", " :/ ", " :%: ", " %/ "}) {
        const QString password = QStringLiteral("alice1pw") + QLatin1String(separator) + tail;
        QTest::addRow("cmdLI, \"%s\"", separator)
            << Command::LI("alice1", password, "1.0") << record("+LI", {"Login=False"});
        QTest::addRow("cmdRA, \"%s\"", separator)
            << Command::RA("newbie1", password, "1.0") << record("+RU", {"INVALID", ""});
    }
}

void TestServerAbuse::separatorInPassword() {
    QFETCH(QString, command);
    QFETCH(QByteArray, answer);
    QVERIFY(start());
    ScriptedClient client;
    QVERIFY(client.connectTo(m_server->port()));
    client.send(command);
    QVERIFY(client.waitForBytes(answer));
    // The connection goes on (the rest of a cut-apart password is dropped unseen).
    QVERIFY(client.logIn("bobby1", "bobby1pw"));
    QVERIFY(m_server->stop());
    QVERIFY2(!m_server->log().contains("SECRETTAIL"), qPrintable(m_server->log()));
    QVERIFY(!m_server->log().contains("alice1pw"));
    QVERIFY(!m_server->log().contains("registered the account"));
}

void TestServerAbuse::separatorInAddedUser_data() {
    QTest::addColumn<QString>("password");
    for (const char* separator : {" ## ", " /:/ ", " /$/ ", " :/ ", " :%: ", " %/ "})
        QTest::addRow("\"%s\"", separator)
            << QStringLiteral("secret") + QLatin1String(separator) + QStringLiteral("tail");
}

void TestServerAbuse::separatorInAddedUser() {
    QFETCH(QString, password);
    QProcess process;
    process.start(ServerFixture::serverBinary(),
                  {"--add-user", QStringLiteral("alice1:") + password});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(error.contains("none of the protocol's separators"), qPrintable(error));
    QVERIFY(!error.contains("secret") && !error.contains("tail"));
}

void TestServerAbuse::overlongField_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<QString>("logged");
    // 250 characters as typed: every space travels as "%%".
    QString typed;
    for (int i = 0; i < 125; ++i)
        typed += QStringLiteral("a%%");
    QCOMPARE(typed.size() - 125, 250);
    QTest::newRow("chat text of 250 characters") << typed << true << QString();
    QTest::newRow("chat text of 251 characters")
        << typed + "b" << false
        << "cmdPM: the chat text has 251 characters, more than a client "
           "sends (250); not handled";
    QTest::newRow("chat text of 60,000 characters")
        << QString(60000, QLatin1Char('x')) << false << "the chat text has 60000 characters";
    QTest::newRow("recipient of 64,000 characters")
        << QString() << false << "cmdPM: the recipient has 64000 characters";
}

void TestServerAbuse::overlongField() {
    QFETCH(QString, command);
    QFETCH(bool, relayed);
    QFETCH(QString, logged);
    QVERIFY(start());
    auto alice = Scenario::logIn(*m_server, "alice1");
    auto bobby = Scenario::logIn(*m_server, "bobby1");
    QVERIFY(alice && bobby);
    const bool toNobody = command.isEmpty();
    const QString to = toNobody ? QString(64000, QLatin1Char('n')) : QStringLiteral("alice1");
    bobby->send(Command::PM("bobby1", to, toNobody ? "hi" : command, "Arial", "10", ""));
    // Nothing comes back to the sender either ("+UNV" would echo the name).
    const QByteArray toSender = bobby->sync();
    const QByteArray toAlice = alice->sync();
    if (relayed) {
        QCOMPARE(toAlice, record("+PM", {"bobby1", command, "Arial", "10", ""}));
        QCOMPARE(toSender, QByteArray());
    } else {
        QCOMPARE(toAlice, QByteArray());
        QCOMPARE(toSender, QByteArray());
        QVERIFY(m_server->waitForLog(logged));
    }
    QVERIFY(bobby->isConnected());
}

void TestServerAbuse::registrationRate() {
    QVERIFY(start({"--registrations-per-address", "3", "--registrations-per-minute", "5"}));
    // Three from the attacker's address, the fourth refused.
    int registered = 0;
    for (int i = 0; i < 4; ++i) {
        ScriptedClient client;
        QVERIFY(client.socket()->bind(QHostAddress(QString::fromLatin1(Attacker))));
        QVERIFY(client.connectTo(m_server->port()));
        client.send(Command::RA(QStringLiteral("spam%1x").arg(i), "password1", "1.0"));
        QVERIFY(client.waitForBytes(" ## +RU /$/ "));
        registered += client.received().contains(record("+RU", {"RS", ""}));
    }
    QCOMPARE(registered, 3);
    QVERIFY(m_server->waitForLog("too many registrations (3 an hour from one address"));
    // The honest address still registers, until the server-wide rate is spent too.
    const QStringList expected = {"RS", "RS", "INVALID"};
    for (int i = 0; i < 3; ++i) {
        ScriptedClient client;
        QVERIFY(client.socket()->bind(QHostAddress(Honest)));
        QVERIFY(client.connectTo(m_server->port()));
        client.send(Command::RA(QStringLiteral("honest%1x").arg(i), "password1", "1.0"));
        QVERIFY(client.waitForBytes(record("+RU", {expected.at(i), ""})));
    }
}

void TestServerAbuse::stopWithWorkQueued() {
    QVERIFY(start({"--log-lines-per-second", "1000000", "--max-connections-per-address", "4000",
                   "--pwhash-cost", "interactive", "--login-attempts-per-address", "1000000",
                   "--hash-queue", "1000", "--hash-queue-per-address", "1000"}));
    // A confirmed offline message must survive the stop.
    auto bobby = Scenario::logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    bobby->send(Command::PM("bobby1", "carol1", "kept", "Arial", "10", ""));
    QVERIFY(bobby->waitForBytes(record("+UNO", {"carol1"})));
    // Hundreds of password checks and thousands of commands waiting.
    SocketCrowd attacker(Attacker);
    QCOMPARE(attacker.open(m_server->port(), 2000), 2000);
    attacker.sendToEach([](int i) {
        QByteArray bytes = loginBytes(QStringLiteral("nobody%1").arg(i), "guess1");
        for (int k = 0; k < 20; ++k)
            bytes += Wire::toWire(Command::SU("abc"));
        return bytes;
    });
    QVERIFY(m_server->waitForLog("wrong user name or password", 10000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_server->stop(10000));
    qInfo("stopped %lld ms after SIGTERM", qlonglong(clock.elapsed()));
    QVERIFY2(clock.elapsed() < twoSecondGoalMs(), qPrintable(m_server->log().right(3000)));
    QVERIFY(m_server->restart());
    auto carol = std::make_unique<ScriptedClient>();
    QVERIFY(carol->connectTo(m_server->port()));
    QVERIFY(carol->logIn("carol1", "carol1pw"));
    QVERIFY(carol->waitForBytes("kept"));
}

void TestServerAbuse::logBudget() {
    QVERIFY(start({"--log-lines-per-second", "50", "--max-connections-per-address", "2000"}));
    const qsizetype before = m_server->log().count(QLatin1Char('\n'));
    QElapsedTimer clock;
    clock.start();
    // 1,000 connections, each with 20 commands that are refused and logged.
    SocketCrowd attacker(Attacker);
    QCOMPARE(attacker.open(m_server->port(), 1000), 1000);
    attacker.sendToEach([](int i) {
        QByteArray junk;
        for (int k = 0; k < 20; ++k)
            junk += Wire::toWire(QStringLiteral(" ## junk%1x%2 /:/ a").arg(i).arg(k));
        return junk;
    });
    // The honest user still logs in, and the count of what was left out is told.
    const QList<qint64> ms = honestLogins(*m_server, "bobby1", 3);
    for (qint64 t : ms)
        QVERIFY2(t >= 0 && t < twoSecondGoalMs(), qPrintable(figures(ms)));
    QVERIFY(m_server->waitForLog("left out before this one: the server's log budget", 10000));
    // A burst of 500 lines, then 50 a second (and a few lines about the server itself).
    const qsizetype lines = m_server->log().count(QLatin1Char('\n')) - before;
    const qint64 allowed = 500 + 50 * (clock.elapsed() / 1000 + 1) + 20;
    QVERIFY2(lines <= allowed,
             qPrintable(QStringLiteral("%1 lines, %2 allowed").arg(lines).arg(allowed)));
    QVERIFY2(lines < 20000 / 4, "far fewer lines than the junk would write");
}

void TestServerAbuse::offlineBoxShare() {
    // A box of 20 messages, a quarter of it for one sender.
    QVERIFY(start({"--offline-max-messages", "20", "--offline-sender-share", "25"}));
    ScriptedClient spammer;
    QVERIFY(spammer.socket()->bind(QHostAddress(QString::fromLatin1(Attacker))));
    QVERIFY(spammer.connectTo(m_server->port()) && spammer.logIn("alice1", "alice1pw"));
    QByteArray all;
    for (int i = 0; i < 30; ++i)
        all += Wire::toWire(
            Command::PM("alice1", "carol1", QStringLiteral("spam%1").arg(i), "Arial", "10", ""));
    spammer.sendBytes(all);
    const QByteArray notice =
        record("+PM", {"IM Server",
                       "Your%%message%%to%%carol1%%was%%not%%kept:%%carol1%%has%%too%%many%%"
                       "offline%%messages%%waiting.%%Try%%again%%once%%carol1%%has%%been%%online.",
                       "MS Sans Serif", "10", ""});
    // Five kept, every other one answered with the notice: nothing dropped without a word.
    QVERIFY(spammer.waitForCount(notice, 25));
    QCOMPARE(spammer.received().count(record("+UNO", {"carol1"})), 5);
    // The honest sender still gets through to the same box.
    ScriptedClient honest;
    QVERIFY(honest.socket()->bind(QHostAddress(Honest)));
    QVERIFY(honest.connectTo(m_server->port()) && honest.logIn("bobby1", "bobby1pw"));
    honest.send(Command::PM("bobby1", "carol1", "hello", "Arial", "10", ""));
    QVERIFY(honest.waitForBytes(record("+UNO", {"carol1"})));
    QVERIFY(m_server->waitForLog("the sender's share of the offline box is full (5 messages"));
}

QTEST_GUILESS_MAIN(TestServerAbuse)
#include "tst_serverabuse.moc"
