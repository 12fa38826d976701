// kelvo-server with its store in PostgreSQL (a throwaway server on 127.0.0.1): accounts, buddy
// lists, offline messages (stored, delivered once) and search through the real server; a
// PostgreSQL restart while clients stay connected, in which nothing is reported stored that
// was not; and URLs the server refuses at start, without showing their password.

#include "pgstorage.h"
#include "serverscenario.h"
#include "support/throwawaypostgres.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using Scenario::logIn;
using Scenario::record;

class TestServerPostgres : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void accountsBuddiesOfflineMessagesAndSearch();
    void databaseRestartWhileClientsStayConnected();
    void messageCommittedLateByAnotherServerIsKept();
    void sqliteStoreByUrl();
    void certificateMadeInAFolderNotYetThere();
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

void TestServerPostgres::messageCommittedLateByAnotherServerIsKept() {
    QVERIFY(start("latecommit"));
    // Another server sharing the database (a store of the test's own) stores a message for
    // carol1 and commits it late: its id is lower than those this server stores meanwhile.
    PgStorage other;
    QString error;
    QVERIFY2(other.open(m_url.toUtf8(), 1, &error), qPrintable(error));
    const qint64 carol = other.findUser("carol1")->id;
    QVERIFY(other.storeOffline(carol, other.findUser("bobby1")->id, "late", "2026-01-02 03:04:05"));
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    QByteArray all;
    for (int i = 0; i < 140; ++i)
        all += Wire::toWire(Command::PM("bobby1", "carol1",
                                        QStringLiteral("%1:").arg(i) + QString(40, 'z'), "Arial",
                                        "10", ""));
    bobby->sendBytes(all);
    QVERIFY(bobby->waitForCount(record("+UNO", {"carol1"}), 140, 10000));

    // A plain client with a small receive buffer, reading nothing yet: the batch it was sent
    // (the 140, read before "late" was committed) is still on its way when "late" commits.
    const int fd = connectSmallReader(m_server->port(), 1024);
    QVERIFY(fd >= 0);
    const QByteArray login = Wire::toWire(Command::LI("carol1", "carol1pw", "1.0"));
    QCOMPARE(::send(fd, login.constData(), size_t(login.size()), 0), ssize_t(login.size()));
    // The first bytes of the answer: the batch was read (with the login, in one turn).
    pollfd arrived{fd, POLLIN, 0};
    QCOMPARE(::poll(&arrived, 1, 5000), 1);
    QVERIFY(other.commit());
    // Now read whole: the server deletes what it delivered.
    QByteArray received;
    while (received.count(" :/ bobby1 :/ ") < 140) {
        pollfd p{fd, POLLIN, 0};
        QVERIFY2(::poll(&p, 1, 5000) == 1, received.right(200).constData());
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        QVERIFY(n > 0);
        received.append(buffer, int(n));
    }
    QVERIFY(!received.contains(":%: late"));
    // An answer after the batch: by then the server has seen it received.
    const QByteArray probe = Wire::toWire(Command::AB("carol1", "zzprobe1"));
    QCOMPARE(::send(fd, probe.constData(), size_t(probe.size()), 0), ssize_t(probe.size()));
    while (!received.contains(record("+UNV", {"zzprobe1"}))) {
        pollfd p{fd, POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 5000), 1);
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        QVERIFY(n > 0);
        received.append(buffer, int(n));
    }
    ::close(fd);
    QVERIFY(m_server->waitForLog("carol1) closed"));

    // The late one was not among them, so it is still there.
    QByteArray next;
    QVERIFY(logIn(*m_server, "carol1", &next));
    QVERIFY2(next.contains(record("+OM", {" :%: late :/ bobby1 :/ 2026-01-02 03:04:05"})),
             next.constData());
}

void TestServerPostgres::sqliteStoreByUrl() {
    // "sqlite:FILE" is --db FILE; the later of the two options counts.
    QTemporaryDir dir;
    const QString file = dir.filePath("by-url.db");
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts(Users) + QStringList{"--store", "sqlite:" + file}),
             qPrintable(server.lastError()));
    QVERIFY2(server.log().contains("database " + file), qPrintable(server.log()));
    QVERIFY(QFile::exists(file));
    QVERIFY(!QFile::exists(server.databasePath()));
    QVERIFY(logIn(server, "alice1"));
}

void TestServerPostgres::certificateMadeInAFolderNotYetThere() {
    // With its store in PostgreSQL and no certificate given, the server makes one in its own
    // data folder, which nothing has made yet.
    QTemporaryDir dir;
    const QString dataHome = dir.filePath("data");
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const auto restore = qScopeGuard([&] {
        if (before.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", before);
    });
    const QString url = m_postgres.createDatabase("madecert");
    QVERIFY2(!url.isEmpty(), qPrintable(m_postgres.lastError()));
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts(Users) + QStringList{"--store", url}),
             qPrintable(server.lastError()));
    QDirIterator keys(dataHome, {"*-key.pem"}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY2(keys.hasNext(), qPrintable(server.log()));
    const QFileInfo key(keys.next());
    QCOMPARE(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    QCOMPARE(QFileInfo(key.absolutePath()).permissions() &
                 (QFileDevice::ReadOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    QVERIFY(logIn(server, "alice1"));
}

void TestServerPostgres::badStoresRefusedAtStart_data() {
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("says");
    const QString good = m_postgres.url();
    const QString port = good.section(QLatin1Char(':'), 3).section(QLatin1Char('/'), 0, 0);
    QTest::newRow("wrong password")
        << "postgresql://kelvo:wrongsecret7@127.0.0.1:" + port + "/kelvo"
        << "cannot open the PostgreSQL store postgresql://kelvo:***@127.0.0.1:" + port +
               "/kelvo: connection to server at \"127.0.0.1\", port " + port +
               " failed: FATAL:  password authentication failed for user \"kelvo\"";
    QTest::newRow("nothing listening") << "postgres://kelvo:wrongsecret7@127.0.0.1:1/kelvo"
                                       << "port 1 failed";
    QTest::newRow("bad escape") << "postgresql://kelvo:wrong%zzsecret7@127.0.0.1/kelvo"
                                << "cannot be read";
}

void TestServerPostgres::badStoresRefusedAtStart() {
    QFETCH(QString, store);
    QFETCH(QString, says);
    ServerFixture server;
    QVERIFY(!server.start({"--store", store}));
    // A store that cannot be opened (the form of the option is checked with the others').
    QCOMPARE(server.process()->exitCode(), 1);
    QVERIFY2(server.log().contains(says), qPrintable(server.log()));
    QVERIFY2(!server.log().contains("secret7"), qPrintable(server.log()));
}

QTEST_GUILESS_MAIN(TestServerPostgres)
#include "tst_serverpostgres.moc"
