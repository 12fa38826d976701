// What kelvo-server keeps: accounts, buddy lists and offline messages survive a restart; a
// stop by SIGTERM keeps every offline message it was sent; the database is made on first
// start and holds password hashes, never passwords.

#include "serverscenario.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Scenario::logIn;
using Scenario::record;

class TestServerStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restartKeepsAccountsBuddiesAndMessages();
    void stopKeepsEveryMessageSent();
    void addUserResetsThePassword();
    void databaseCreatedOnFirstStart();
    void offlineMessagesInBatches();
    void offlineMessagesPerRecipientAreBounded();
    void offlineMessagesKeptUntilThePeerReceivedThem();

private:
    bool start(const QStringList& extra = {});
    std::unique_ptr<ServerFixture> m_server;
};

namespace {

const QStringList Users = {QStringLiteral("alice1"), QStringLiteral("bobby1"),
                           QStringLiteral("carol1")};

// The offline messages of every "+OM" record in `bytes`, in order.
QList<OfflineMessageEntry> offlineMessages(const QByteArray& bytes) {
    QList<OfflineMessageEntry> all;
    for (const ServerMessage& m : Wire::splitArrival(bytes))
        if (m.code() == QLatin1String("+OM"))
            all += ParseOfflineMessages(m.field(1));
    return all;
}

// Reads one column of a query on the server's database (opened read-only beside it).
QStringList column(const QString& file, const QString& sql) {
    QStringList values;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql))
                while (q.next())
                    values << q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return values;
}

} // namespace

bool TestServerStorage::start(const QStringList& extra) {
    m_server = std::make_unique<ServerFixture>();
    if (!m_server->start(Scenario::accounts(Users) + extra)) {
        qWarning("%s", qPrintable(m_server->lastError()));
        return false;
    }
    return true;
}

void TestServerStorage::restartKeepsAccountsBuddiesAndMessages() {
    QVERIFY(start());
    {
        ScriptedClient newcomer;
        QVERIFY(newcomer.connectTo(m_server->port()));
        newcomer.send(Command::RA("Erin_01", "erinpass", "1.0"));
        QCOMPARE(newcomer.sync(), record("+RU", {"RS", ""}));
        auto alice = logIn(*m_server, "alice1");
        QVERIFY(alice);
        for (const char* buddy : {"carol1", "erin_01", "bobby1"})
            alice->send(Command::AB("alice1", buddy));
        QCOMPARE(alice->sync(), QByteArray());
        auto bobby = logIn(*m_server, "bobby1");
        QVERIFY(bobby);
        bobby->send(Command::PM("bobby1", "carol1", "one", "Arial", "10", ""));
        bobby->send(Command::PM("bobby1", "carol1", "two%%words", "Arial", "10", ""));
        QCOMPARE(bobby->sync(), record("+UNO", {"carol1"}) + record("+UNO", {"carol1"}));
    }
    QVERIFY2(m_server->stop(), qPrintable(m_server->lastError()));
    QVERIFY(m_server->log().contains("stopping on SIGTERM"));
    QVERIFY(m_server->log().contains("kelvo-server: stopped"));

    QVERIFY2(m_server->restart(), qPrintable(m_server->lastError()));
    ScriptedClient erin;
    QVERIFY(erin.connectTo(m_server->port()));
    QVERIFY(erin.logIn("erin_01", "erinpass"));
    QByteArray login;
    QVERIFY(logIn(*m_server, "alice1", &login));
    QVERIFY2(login.contains(record("+BL", {"f %/ carol1 :%: n %/ Erin_01 :%: f %/ bobby1"})),
             login.constData());
    QVERIFY(logIn(*m_server, "carol1", &login));
    const QList<OfflineMessageEntry> messages = offlineMessages(login);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).text, QStringLiteral("one"));
    QCOMPARE(messages.at(1).text, QStringLiteral("two%%words"));
    QCOMPARE(messages.at(1).sender, QStringLiteral("bobby1"));

    // Delivered messages are gone, across a restart too.
    QVERIFY(m_server->restart());
    QVERIFY(logIn(*m_server, "carol1", &login));
    QVERIFY2(!login.contains("+OM"), login.constData());
}

void TestServerStorage::stopKeepsEveryMessageSent() {
    QVERIFY(start());
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    // 150 messages in one write, then SIGTERM at once, before any answer is read: the server
    // handles what it received (the last command held as it stands) before it stops.
    QByteArray all;
    for (int i = 0; i < 150; ++i)
        all += Wire::toWire(
            Command::PM("bobby1", "carol1", QStringLiteral("message%1").arg(i), "Arial", "10", ""));
    bobby->sendBytes(all);
    QVERIFY(m_server->stop());
    QVERIFY(m_server->restart());
    QByteArray login;
    QVERIFY(logIn(*m_server, "carol1", &login));
    const QList<OfflineMessageEntry> messages = offlineMessages(login);
    QCOMPARE(messages.size(), 150);
    for (int i = 0; i < 150; ++i)
        QCOMPARE(messages.at(i).text, QStringLiteral("message%1").arg(i));
}

void TestServerStorage::addUserResetsThePassword() {
    QVERIFY(start());
    {
        auto alice = logIn(*m_server, "alice1");
        QVERIFY(alice);
        alice->send(Command::AB("alice1", "bobby1"));
        QCOMPARE(alice->sync(), QByteArray());
    }
    QVERIFY(m_server->stop());
    m_server->start({"--add-user", "ALICE1:newsecret"});
    QVERIFY(m_server->log().contains("password reset for account alice1"));
    ScriptedClient old;
    QVERIFY(old.connectTo(m_server->port()));
    QVERIFY(!old.logIn("alice1", "alice1pw"));
    ScriptedClient renewed;
    QVERIFY(renewed.connectTo(m_server->port()));
    QVERIFY(renewed.logIn("alice1", "newsecret"));
    QVERIFY(renewed.sync().contains(record("+BL", {"f %/ bobby1"})));
    QVERIFY(!m_server->log().contains("newsecret"));
}

void TestServerStorage::databaseCreatedOnFirstStart() {
    QVERIFY(!QFile::exists(ServerFixture().databasePath()));
    QVERIFY(start());
    const QString file = m_server->databasePath();
    QVERIFY(QFile::exists(file));
    // Password hashes and private messages: readable by the owner only.
    QCOMPARE(QFile::permissions(file) &
                 ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFileDevice::Permissions());
    QCOMPARE(column(file, "SELECT name FROM users ORDER BY id"), Users);
    const QStringList hashes = column(file, "SELECT password_hash FROM users ORDER BY id");
    QCOMPARE(hashes.size(), Users.size());
    for (int i = 0; i < Users.size(); ++i) {
        QVERIFY2(hashes.at(i).startsWith("$argon2id$"), qPrintable(hashes.at(i)));
        QVERIFY(!hashes.at(i).contains(Scenario::password(Users.at(i))));
    }
    QCOMPARE(QSet<QString>(hashes.begin(), hashes.end()).size(), hashes.size()); // salted
    QCOMPARE(column(file, "PRAGMA journal_mode"), QStringList{"wal"});
    QCOMPARE(column(file, "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                          "('users', 'buddies', 'offline_messages') ORDER BY name"),
             (QStringList{"buddies", "offline_messages", "users"}));
}

void TestServerStorage::offlineMessagesInBatches() {
    // Three senders, 180 messages of 250 characters each (within the command burst): 540
    // messages, more than one "+OM" record holds.
    const QStringList senders = {"sender0", "sender1", "sender2"};
    QVERIFY(start(Scenario::accounts(senders)));
    constexpr int Count = 540;
    int k = 0;
    for (const QString& sender : senders) {
        auto client = logIn(*m_server, sender);
        QVERIFY(client);
        QByteArray all;
        for (int i = 0; i < Count / 3; ++i, ++k) {
            const QString head = QStringLiteral("%1:").arg(k);
            all += Wire::toWire(Command::PM(
                sender, "carol1", head + QString(250 - head.size(), 'z'), "Arial", "10", ""));
        }
        client->sendBytes(all);
        QVERIFY(client->waitForCount(record("+UNO", {"carol1"}), Count / 3, 20000));
    }

    ScriptedClient carol;
    QVERIFY(carol.connectTo(m_server->port()));
    QVERIFY(carol.logIn("carol1", "carol1pw"));
    QVERIFY(carol.waitForCount(" :/ sender", Count, 10000));
    const QByteArray received = carol.sync();
    QVERIFY(Wire::splitArrival(received).size() > 0);
    qsizetype batches = 0;
    for (const ServerMessage& m : Wire::splitArrival(received))
        batches += m.code() == QLatin1String("+OM");
    QVERIFY2(batches >= 2, qPrintable(QString::number(batches)));
    const QList<OfflineMessageEntry> messages = offlineMessages(received);
    QCOMPARE(messages.size(), Count);
    for (int i = 0; i < Count; ++i)
        QVERIFY(messages.at(i).text.startsWith(QStringLiteral("%1:z").arg(i)));
    carol.disconnectFromServer();
    QVERIFY(m_server->waitForLog("carol1) closed"));
    QCOMPARE(column(m_server->databasePath(), "SELECT COUNT(*) FROM offline_messages"),
             QStringList{"0"});
}

void TestServerStorage::offlineMessagesPerRecipientAreBounded() {
    QStringList senders;
    for (int i = 0; i < 6; ++i)
        senders << QStringLiteral("sender%1").arg(i);
    m_server = std::make_unique<ServerFixture>();
    QVERIFY(m_server->start(Scenario::accounts(Users + senders)));
    // Six senders, 180 messages each (within the command burst): 1,080 for one recipient,
    // of which 1,000 are kept and answered "+UNO".
    qsizetype answered = 0;
    for (const QString& sender : senders) {
        auto client = logIn(*m_server, sender);
        QVERIFY(client);
        QByteArray all;
        for (int i = 0; i < 180; ++i)
            all += Wire::toWire(Command::PM(sender, "carol1", "x", "Arial", "10", ""));
        client->sendBytes(all);
        answered += client->sync(20000).count(record("+UNO", {"carol1"}));
    }
    QCOMPARE(answered, qsizetype(1000));
    QCOMPARE(column(m_server->databasePath(), "SELECT COUNT(*) FROM offline_messages"),
             QStringList{"1000"});
    QVERIFY(m_server->waitForLog("the offline box is full (1000 messages"));
}

void TestServerStorage::offlineMessagesKeptUntilThePeerReceivedThem() {
    QVERIFY(start());
    // 140 messages, about 12 KB in one "+OM": the server's socket takes it whole at once, but
    // a peer that reads nothing, with a small receive buffer, acknowledges only its first
    // few kilobytes.
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    QByteArray all;
    for (int i = 0; i < 140; ++i)
        all += Wire::toWire(Command::PM("bobby1", "carol1",
                                        QStringLiteral("%1:").arg(i) + QString(40, 'z'), "Arial",
                                        "10", ""));
    bobby->sendBytes(all);
    QVERIFY(bobby->waitForCount(record("+UNO", {"carol1"}), 140, 10000));

    const int fd = connectSmallReader(m_server->port(), 1024);
    QVERIFY(fd >= 0);
    const QByteArray login = Wire::toWire(Command::LI("carol1", "carol1pw", "1.0"));
    QCOMPARE(::send(fd, login.constData(), size_t(login.size()), 0), ssize_t(login.size()));
    QVERIFY(m_server->waitForLog("carol1) logged in"));
    QTest::qWait(500);
    // Gone with most of the record unread (a reset, as a crash or a lost link ends it).
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
    QVERIFY(m_server->waitForLog("carol1) closed"));
    QCOMPARE(column(m_server->databasePath(), "SELECT COUNT(*) FROM offline_messages"),
             QStringList{"140"});

    // A client that reads gets them all, and then they are gone.
    const qsizetype from = m_server->log().size();
    ScriptedClient carol;
    QVERIFY(carol.connectTo(m_server->port()));
    QVERIFY(carol.logIn("carol1", "carol1pw"));
    QVERIFY(carol.waitForCount(" :/ bobby1 :/ ", 140, 10000));
    QCOMPARE(offlineMessages(carol.sync()).size(), 140);
    carol.disconnectFromServer();
    QVERIFY(m_server->waitForLog("carol1) closed", 5000, from));
    QCOMPARE(column(m_server->databasePath(), "SELECT COUNT(*) FROM offline_messages"),
             QStringList{"0"});
}

QTEST_GUILESS_MAIN(TestServerStorage)
#include "tst_serverstorage.moc"
