// kelvo-server with its store in PostgreSQL (a throwaway server on 127.0.0.1): accounts, buddy
// lists, offline messages (stored, delivered once) and search through the real server; a
// PostgreSQL restart while clients stay connected, in which nothing is reported stored that
// was not; and URLs the server refuses at start, without showing their password.

#include "serverscenario.h"
#include "support/throwawaypostgres.h"

#include <QElapsedTimer>
#include <QtTest>

using Scenario::logIn;
using Scenario::record;

class TestServerPostgres : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void accountsBuddiesOfflineMessagesAndSearch();
    void databaseRestartWhileClientsStayConnected();
    void badStoresRefusedAtStart_data();
    void badStoresRefusedAtStart();

private:
    // Starts the server on a new database of the throwaway PostgreSQL.
    bool start(const QString& database);
    QStringList storeOptions() const;

    ThrowawayPostgres m_postgres;
    QString m_url;
    std::unique_ptr<ServerFixture> m_server;
};

namespace {

const QStringList Users = {QStringLiteral("alice1"), QStringLiteral("bobby1"),
                           QStringLiteral("carol1")};

QString certificate(const char* file) {
    return qEnvironmentVariable("KELVO_SOURCE_DIR") + QStringLiteral("/tests/support/certs/") +
           QLatin1String(file);
}

QString passwordOf(const QString& url) {
    return url.section(QLatin1Char('@'), 0, 0).section(QLatin1Char(':'), 2);
}

} // namespace

void TestServerPostgres::initTestCase() {
    QVERIFY2(m_postgres.start(), qPrintable(m_postgres.lastError()));
}

QStringList TestServerPostgres::storeOptions() const {
    // No file of the server's own: the certificate is given.
    return {"--store",    m_url,
            "--tls-cert", certificate("first.pem"),
            "--tls-key",  certificate("first.key")};
}

bool TestServerPostgres::start(const QString& database) {
    m_url = m_postgres.createDatabase(database);
    if (m_url.isEmpty()) {
        qWarning("%s", qPrintable(m_postgres.lastError()));
        return false;
    }
    m_server = std::make_unique<ServerFixture>();
    if (!m_server->start(Scenario::accounts(Users) + storeOptions())) {
        qWarning("%s", qPrintable(m_server->lastError()));
        return false;
    }
    return true;
}

void TestServerPostgres::accountsBuddiesOfflineMessagesAndSearch() {
    QVERIFY(start("endtoend"));
    // The log names where the store is, never its password.
    const QString port = m_url.section(QLatin1Char(':'), 3).section(QLatin1Char('/'), 0, 0);
    QVERIFY2(
        m_server->log().contains(
            QStringLiteral("database PostgreSQL host 127.0.0.1 port %1 dbname endtoend").arg(port)),
        qPrintable(m_server->log()));
    QVERIFY(m_server->log().contains("user search by trigram index"));
    QVERIFY(!m_server->log().contains(passwordOf(m_url)));
    QVERIFY(!QFile::exists(m_server->databasePath()));

    {
        ScriptedClient newcomer;
        QVERIFY(newcomer.connectTo(m_server->port()));
        newcomer.send(Command::RA("Erin_01", "erinpass", "1.0"));
        QCOMPARE(newcomer.sync(), record("+RU", {"RS", ""}));
        newcomer.send(Command::RA("ERIN_01", "erinpass", "1.0"));
        QCOMPARE(newcomer.sync(), record("+RU", {"UE", ""}));
        auto alice = logIn(*m_server, "alice1");
        QVERIFY(alice);
        for (const char* buddy : {"carol1", "erin_01", "bobby1"})
            alice->send(Command::AB("alice1", buddy));
        alice->send(Command::AB("alice1", "nobody1"));
        QCOMPARE(alice->sync(), record("+UNV", {"nobody1"}));
        alice->send(Command::SU("RIN"));
        QCOMPARE(alice->sync(), record("+SU", {"Erin_01%"}));
        auto bobby = logIn(*m_server, "bobby1");
        QVERIFY(bobby);
        bobby->send(Command::PM("bobby1", "carol1", "one", "Arial", "10", ""));
        bobby->send(Command::PM("bobby1", "carol1", "gr\u00fc\u00df%%dich", "Arial", "10", ""));
        QCOMPARE(bobby->sync(), record("+UNO", {"carol1"}) + record("+UNO", {"carol1"}));
    }
    // What is kept outlives the server.
    QVERIFY2(m_server->restart(), qPrintable(m_server->lastError()));
    QByteArray login;
    QVERIFY(logIn(*m_server, "alice1", &login));
    QVERIFY2(login.contains(record("+BL", {"f %/ carol1 :%: f %/ Erin_01 :%: f %/ bobby1"})),
             login.constData());
    QVERIFY(logIn(*m_server, "carol1", &login));
    QCOMPARE(Scenario::maskTimes(login),
             record("+LI", {"Login=True"}) + record("+SO", {"", "10", "True"}) +
                 record("+BL", {""}) +
                 record("+OM",
                        {" :%: one :/ bobby1 :/ TIME :%: gr\u00fc\u00df%%dich :/ bobby1 :/ TIME"}));
    // Delivered once.
    QVERIFY(logIn(*m_server, "carol1", &login));
    QVERIFY2(!login.contains("+OM"), login.constData());
}

void TestServerPostgres::databaseRestartWhileClientsStayConnected() {
    QVERIFY(start("restart"));
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    bobby->send(Command::PM("bobby1", "carol1", "before", "Arial", "10", ""));
    QCOMPARE(bobby->sync(), record("+UNO", {"carol1"}));

    QVERIFY2(m_postgres.stop(), qPrintable(m_postgres.lastError()));
    // Down: a message is not claimed stored, an account is not claimed unknown (no "+UNV",
    // which is also why sync() waits until the end), a login fails at once; the connections
    // stay.
    const qsizetype from = m_server->log().size();
    bobby->send(Command::PM("bobby1", "carol1", "during", "Arial", "10", ""));
    bobby->send(Command::AB("bobby1", "carol1"));
    QVERIFY(m_server->waitForLog("offline message to \"carol1\" not stored", 5000, from));
    QVERIFY(m_server->waitForLog("buddy \"carol1\" not added", 5000, from));
    QElapsedTimer clock;
    clock.start();
    ScriptedClient refused;
    QVERIFY(refused.connectTo(m_server->port()));
    QVERIFY(!refused.logIn("carol1", "carol1pw"));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(refused.isConnected());

    QVERIFY2(m_postgres.resume(), qPrintable(m_postgres.lastError()));
    const QByteArray outage = bobby->sync();
    QVERIFY2(outage.isEmpty(), qPrintable(outage + m_server->log().mid(from).right(1500)));
    // Up again: the next commands work on the same connection.
    bobby->send(Command::PM("bobby1", "carol1", "after", "Arial", "10", ""));
    QCOMPARE(bobby->sync(), record("+UNO", {"carol1"}));
    QByteArray login;
    QVERIFY(logIn(*m_server, "carol1", &login));
    const QList<OfflineMessageEntry> messages = [&login]() {
        QList<OfflineMessageEntry> all;
        for (const ServerMessage& m : Wire::splitArrival(login))
            if (m.code() == QLatin1String("+OM"))
                all += ParseOfflineMessages(m.field(1));
        return all;
    }();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).text, QStringLiteral("before"));
    QCOMPARE(messages.at(1).text, QStringLiteral("after"));
    QVERIFY(m_server->isRunning());
}

void TestServerPostgres::badStoresRefusedAtStart_data() {
    QTest::addColumn<QString>("store");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    const QString good = m_postgres.url();
    const QString port = good.section(QLatin1Char(':'), 3).section(QLatin1Char('/'), 0, 0);
    QTest::newRow("wrong password")
        << "postgresql://kelvo:wrongsecret7@127.0.0.1:" + port + "/kelvo" << 1
        << "cannot open the PostgreSQL store postgresql://kelvo:***@127.0.0.1:" + port +
               "/kelvo: connection to server at \"127.0.0.1\", port " + port +
               " failed: FATAL:  password authentication failed for user \"kelvo\"";
    QTest::newRow("nothing listening")
        << "postgres://kelvo:wrongsecret7@127.0.0.1:1/kelvo" << 1 << "port 1 failed";
    QTest::newRow("bad escape") << "postgresql://kelvo:wrong%zzsecret7@127.0.0.1/kelvo" << 1
                                << "cannot be read";
    QTest::newRow("other scheme") << "mysql://kelvo:wrongsecret7@127.0.0.1/kelvo" << 2
                                  << "--store needs sqlite:FILE or postgresql://...";
    QTest::newRow("sqlite without a file") << "sqlite:" << 2 << "--store sqlite: needs a file name";
}

void TestServerPostgres::badStoresRefusedAtStart() {
    QFETCH(QString, store);
    QFETCH(int, status);
    QFETCH(QString, says);
    ServerFixture server;
    QVERIFY(!server.start({"--store", store}));
    QCOMPARE(server.process()->exitCode(), status);
    QVERIFY2(server.log().contains(says), qPrintable(server.log()));
    QVERIFY2(!server.log().contains("secret7"), qPrintable(server.log()));
}

QTEST_GUILESS_MAIN(TestServerPostgres)
#include "tst_serverpostgres.moc"
