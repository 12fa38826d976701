// kelvo-server with clients of the extended protocol (TLS with "kelvo/1"): commands framed and
// handled however the network cuts them; text in UTF-8 end to end, in Windows-1252 for plain
// peers with "?" where that code page has no character, and "+XL" to the sender then; offline
// messages kept until the client confirms them, sent again otherwise, deleted exactly once
// even when the connection or the server dies on the way; the store's identity and older
// databases.

#include "serverscenario.h"
#include "support/tlsclient.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>

using Scenario::password;

namespace {

// Each server start in these tests gets this same list of accounts, restarts on a used database
// included. The SQL in storeManyOffline and in the older database test looks up alice1 and bobby1
// by name in the users table and inserts nothing when a name is not there, so renaming an account
// here means changing those statements too.
const QStringList Users = {QStringLiteral("alice1"), QStringLiteral("bobby1"),
                           QStringLiteral("carol1")};

// Waits in an event loop instead of sleeping, so the sockets of the test's own clients go on
// sending and receiving meanwhile. With 0 the timer fires as soon as the loop runs, and the call
// returns almost at once.
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns null when the connection, the switch to the extended protocol or the login fails, so
// callers check the pointer before using it. The protocol is checked before the login: a client
// that fell back to the plain one would otherwise fail later, in a less obvious place.
std::unique_ptr<TlsClient> extendedLogIn(ServerFixture& server, const QString& user) {
    auto client = std::make_unique<TlsClient>();
    if (!client->connectTo(server.port()) || !client->isExtended() ||
        !client->logIn(user, password(user)))
        return nullptr;
    return client;
}

struct Offline {
    QString text;
    QString sender;
    QString id;
};

// The entries of every "+OM" of an extended client, each with its id.
QList<Offline> offlineEntries(const TlsClient& client, QString* store = nullptr) {
    // The server may spread the messages over several "+OM" records. They are joined in order of
    // arrival, so two results can be compared as whole lists.
    QList<Offline> all;
    for (const QStringList& record : client.recordsWith(QStringLiteral("+OM"))) {
        // The store's identity is the field after the list. With no "+OM" at all, *store is left
        // as the caller set it, which is why a test that expects no messages reads the identity
        // from "+OE" instead.
        if (store && record.size() > 2)
            *store = record.at(2);
        const QStringList entries = record.value(1).split(Wire::ListEntrySeparator);
        // The list opens with a separator, so the piece before it is no entry and the loop starts
        // at 1. A record without a list splits into one empty piece and yields nothing.
        for (qsizetype i = 1; i < entries.size(); ++i) {
            const QStringList parts = entries.at(i).split(Wire::PartSeparator);
            // The id is the fourth part; the third is skipped. value() gives an empty string for a
            // part that is not there, so an entry without an id shows up as an empty id in the
            // comparisons instead of stopping the test.
            all.append({parts.value(0), parts.value(1), parts.value(3)});
        }
    }
    return all;
}

// Keeps order and duplicates, so comparing two of these lists also finds a message sent twice or
// out of turn.
QStringList ids(const QList<Offline>& entries) {
    QStringList list;
    for (const Offline& entry : entries)
        list << entry.id;
    return list;
}

// Reads the first column of the result straight from the database file. A file that does not open
// or a query that fails gives an empty list, the same as no rows, so compare with the values
// expected and not with an empty list. The callers stop the server first.
QStringList sqlColumn(const QString& file, const QString& sql) {
    QStringList values;
    {
        // The inner block ends the life of the query and of this handle before removeDatabase()
        // runs. Qt warns about a connection that is still in use when it is removed, and its
        // queries stop working.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(file);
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

// Runs the statements in order and skips the rest after the first failure, or all of them if the
// file does not open. There is no transaction around them: what ran before a failure stays in the
// file.
bool sqlExec(const QString& file, const QStringList& statements) {
    bool ok = true;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("change"));
        db.setDatabaseName(file);
        ok = db.open();
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            ok = ok && q.exec(sql);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("change"));
    return ok;
}

// Stores `count` offline messages from a plain client to `to` ("m1", "m2", ...).
bool storeOffline(ServerFixture& server, const QString& to, int count,
                  const QString& from = QStringLiteral("alice1")) {
    // The recipient must not be logged in, otherwise the messages are delivered live and no "+UNO"
    // comes back.
    auto sender = Scenario::logIn(server, from);
    if (!sender)
        return false;
    for (int i = 1; i <= count; ++i)
        sender->send(Command::PM(from, to, QStringLiteral("m%1").arg(i), QStringLiteral("Arial"),
                                 QStringLiteral("10"), QString()));
    // One "+UNO" naming the recipient answers each stored message. Waiting for all of them makes
    // sure that a login right after this call finds the complete set.
    return sender->waitForCount(" ## +UNO /$/ " + to.toLatin1(), count, 20000);
}

// Many offline messages for `to` at once, written into the server's own database while it is
// stopped (the command path is limited to 50 commands a second, and tested above).
bool storeManyOffline(ServerFixture& server, const QString& to, int count) {
    // The server must be down while another process writes to its file. On success it runs again
    // when this returns, but clients connected before the call have lost their connection.
    if (!server.stop())
        return false;
    // The recursive part counts from 1 to `count`: for 600 the last step starts at 599, which is
    // still below the limit, and gives 600. The join of users with itself leaves one pair, alice1
    // and the recipient, so each number makes one row. ORDER BY inserts them in the order of their
    // numbers.
    const bool ok = sqlExec(
        server.databasePath(),
        {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                        "%1) INSERT INTO offline_messages(recipient, sender, text, sent) SELECT "
                        "b.id, a.id, 'm' || n.i, '2026-01-02 03:04:05' FROM n, users a, users b "
                        "WHERE a.name = 'alice1' AND b.name = '%2' ORDER BY n.i")
             .arg(count)
             .arg(to)});
    return ok && server.start(Scenario::accounts(Users));
}

} // namespace

// Runs each test, and each row of a data-driven test, against a server of its own. Qt Test calls
// init() before and cleanup() after every one of them, so no messages, logins or log lines carry
// over, and a test is free to stop, kill or restart its server or to change the database. Most
// tests log in one or more clients, send commands and compare the records that arrive; the tests
// of stored messages log in again to see what the server kept.
class TestServerExtended : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void framedCommandCutAtEveryByte();
    void framesTogetherAndKeepAlives();
    void frameOverTheLimitCloses();
    void busyAndQuietConnections_data();
    void busyAndQuietConnections();

    void utf8BetweenExtendedPeers();
    void plainPeersInWindows1252_data();
    void plainPeersInWindows1252();
    void conferenceToAPlainMember();

    void offlineKeptUntilConfirmed();
    void confirmationDeletesOnlyTheUsersOwn();
    void connectionCutDuringOfflineMessages_data();
    void connectionCutDuringOfflineMessages();
    void serverKilledWhileDeleting_data();
    void serverKilledWhileDeleting();
    void plainClientKeepsItsOfflineRecords();

    void storeIdentityAndAnOlderDatabase();

private:
    // Held by pointer so that init() can replace the whole fixture. Clients are local to the tests
    // and are therefore gone before cleanup() destroys the server.
    std::unique_ptr<ServerFixture> m_server;
};

void TestServerExtended::init() {
    m_server = std::make_unique<ServerFixture>();
    QVERIFY2(m_server->start(Scenario::accounts(Users)), qPrintable(m_server->lastError()));
}

void TestServerExtended::cleanup() {
    m_server.reset();
}

void TestServerExtended::framedCommandCutAtEveryByte() {
    auto alice = extendedLogIn(*m_server, QStringLiteral("alice1"));
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(alice && bobby);
    const QByteArray frame =
        Wire::encodeFrame("cmdPM /:/ alice1 /:/ bobby1 /:/ cut%%here /:/ Arial /:/ 10 /:/ ");
    // The cut runs from 1 to one less than the frame's size, so neither piece is empty. The first
    // cuts fall inside the length header, the later ones inside the command.
    for (qsizetype cut = 1; cut < frame.size(); ++cut) {
        // Drops the record of the round before; without this the check that nothing has arrived
        // yet would fail from the second round on.
        bobby->clear();
        alice->sendRaw(frame.first(cut));
        pause(15); // the server sees the first piece alone
        QVERIFY(bobby->recordsWith(QStringLiteral("+PM")).isEmpty());
        alice->sendRaw(frame.sliced(cut));
        QVERIFY2(bobby->waitForRecord(QStringLiteral("+PM"), QStringLiteral("alice1")),
                 qPrintable(QString::number(cut)));
        // Comparing the whole list, and not just its first record, also shows that the two pieces
        // did not make two messages.
        QCOMPARE(bobby->recordsWith(QStringLiteral("+PM")),
                 (QList<QStringList>{{"+PM", "alice1", "cut%%here", "Arial", "10", ""}}));
    }
}

void TestServerExtended::framesTogetherAndKeepAlives() {
    auto alice = extendedLogIn(*m_server, QStringLiteral("alice1"));
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(alice && bobby);
    // The write starts with a keep-alive frame and has another after every command: five messages
    // and six keep-alives in a single block. The keep-alives must neither count as commands nor
    // shift the start of the next frame.
    QByteArray bytes = Wire::keepAliveFrame();
    for (int i = 1; i <= 5; ++i) {
        Wire::appendFrame(
            bytes, QStringLiteral("cmdPM /:/ alice1 /:/ bobby1 /:/ n%1 /:/ Arial /:/ 10 /:/ ")
                       .arg(i)
                       .toUtf8());
        bytes += Wire::keepAliveFrame();
    }
    alice->sendRaw(bytes);
    QVERIFY(bobby->waitForRecord(QStringLiteral("+PM"), QStringLiteral("alice1")));
    // waitForRecord() is content with the first message, so the others may still be on their way
    // here.
    QTRY_COMPARE(bobby->recordsWith(QStringLiteral("+PM")).size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(bobby->recordsWith(QStringLiteral("+PM")).at(i).at(2),
                 QStringLiteral("n%1").arg(i + 1));
    QVERIFY(alice->isConnected());
}

void TestServerExtended::frameOverTheLimitCloses() {
    auto alice = extendedLogIn(*m_server, QStringLiteral("alice1"));
    QVERIFY(alice);
    // The length is four bytes, the highest first: 00 01 00 01 is 65536 + 1, one byte over 64 KiB.
    QByteArray header(4, '\0');
    header[1] = char(0x01);
    header[3] = char(0x01); // 65537 bytes announced
    // Just 100 bytes of the announced body follow, so the server has to close on the header alone.
    // If it waited for the body first, the connection would stay open and the test would time out.
    alice->sendRaw(header + QByteArray(100, 'x'));
    QVERIFY(alice->waitForDisconnected());
    QVERIFY(m_server->waitForLog(QStringLiteral("sent a command longer than 64 KiB")));
}

void TestServerExtended::busyAndQuietConnections_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("quietMs");
    // Many commands in one write take several TLS records, which end up in one read of the
    // server or across reads; the answers take several records too.
    QTest::newRow("two, at once") << 2 << 0;
    // Each command takes about 300 bytes with its header, so 150 of them are about 45,000. A TLS
    // record holds at most 16,384 bytes of data, which makes three records or more.
    QTest::newRow("several records, at once") << 150 << 0;
    QTest::newRow("several records, after quiet") << 150 << 300;
}

void TestServerExtended::busyAndQuietConnections() {
    QFETCH(int, count);
    QFETCH(int, quietMs);
    auto alice = extendedLogIn(*m_server, QStringLiteral("alice1"));
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(alice && bobby);
    // The quiet time lies between the logins and the one large write, so in the last row the
    // server has gone idle before the data comes.
    pause(quietMs);
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        Wire::appendFrame(bytes, QStringLiteral("cmdPM /:/ alice1 /:/ bobby1 /:/ %1%2 /:/ Arial "
                                                "/:/ 10 /:/ ")
                                     .arg(i)
                                     .arg(QString(240, QLatin1Char('x')))
                                     .toUtf8());
    alice->sendRaw(bytes);
    QVERIFY(bobby->waitForRecord(QStringLiteral("+PM"), QStringLiteral("alice1")));
    QTRY_COMPARE(bobby->recordsWith(QStringLiteral("+PM")).size(), count);
    // The "x" after the number closes it: message 1 has to start with "1x", which "10x" and "100x"
    // do not.
    for (int i = 0; i < count; ++i)
        QVERIFY(bobby->recordsWith(QStringLiteral("+PM"))
                    .at(i)
                    .at(2)
                    .startsWith(QString::number(i) + QLatin1Char('x')));
}

void TestServerExtended::utf8BetweenExtendedPeers() {
    auto alice = extendedLogIn(*m_server, QStringLiteral("alice1"));
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(alice && bobby);
    // Covers letters of two and three bytes in UTF-8 and an emoji of four, which is also two
    // UTF-16 units in a QString.
    const QString text = QStringLiteral("Привет%%мир%%🙂%%Ωμέγα%%中文");
    alice->sendCommand({"cmdPM", "alice1", "bobby1", text, "Noto Sans", "10", ""});
    QVERIFY(bobby->waitForRecord(QStringLiteral("+PM"), QStringLiteral("alice1")));
    QCOMPARE(bobby->recordsWith(QStringLiteral("+PM")).first().at(2), text);
    alice->sendCommand({"cmdCO", "alice1", "room1"});
    QVERIFY(alice->waitForRecord(QStringLiteral("+CDet")));
    bobby->sendCommand({"cmdCO", "bobby1", "room1"});
    // alice1 sends to the room only after she was told that bobby1 is in it. Sent earlier, the
    // message could reach the room before he does, and he would never get it.
    QVERIFY(alice->waitForRecord(QStringLiteral("+CO"), QStringLiteral("bobby1")));
    alice->sendCommand({"cmdCM", "alice1", "room1", text, "Arial", "10", ""});
    QVERIFY(bobby->waitForRecord(QStringLiteral("+CM"), QStringLiteral("alice1")));
    QCOMPARE(bobby->recordsWith(QStringLiteral("+CM")).first().at(2), text);
    // Stored and delivered later: the same text.
    bobby.reset();
    // Gives the server time to notice that bobby1 has gone. While it still counts him as online,
    // carol1's message would not be stored.
    QTest::qWait(200);
    auto carol = extendedLogIn(*m_server, QStringLiteral("carol1"));
    QVERIFY(carol);
    carol->sendCommand({"cmdPM", "carol1", "bobby1", text, "Arial", "10", ""});
    QVERIFY(carol->waitForRecord(QStringLiteral("+UNO")));
    bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    const QList<Offline> stored = offlineEntries(*bobby);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().text, text);
    // Nobody was told of "?": every recipient reads UTF-8.
    QVERIFY(alice->recordsWith(QStringLiteral("+XL")).isEmpty());
    QVERIFY(carol->recordsWith(QStringLiteral("+XL")).isEmpty());
}

// plainBytes is what the plain client must receive for the text, and told says whether the sender
// gets an "+XL" about it.
void TestServerExtended::plainPeersInWindows1252_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("plainBytes");
    QTest::addColumn<bool>("told");
    QTest::newRow("Cyrillic") << QStringLiteral("Привет") << QByteArray("??????") << true;
    QTest::newRow("emoji is one question mark")
        << QStringLiteral("ok%%🙂") << QByteArray("ok%%?") << true;
    QTest::newRow("Windows-1252 letters and signs")
        << QStringLiteral("café%%€%%“quoted”") << QByteArray("caf\xE9%%\x80%%\x93quoted\x94")
        << false;
    // The "+XL" must come from a character that was replaced, not from a "?" found in the result.
    QTest::newRow("a question mark of its own")
        << QStringLiteral("why?") << QByteArray("why?") << false;
}

void TestServerExtended::plainPeersInWindows1252() {
    QFETCH(QString, text);
    QFETCH(QByteArray, plainBytes);
    QFETCH(bool, told);
    auto alice = extendedLogIn(*m_server, QStringLiteral("alice1"));
    auto carol = Scenario::logIn(*m_server, QStringLiteral("carol1"));
    QVERIFY(alice && carol);
    alice->sendCommand({"cmdPM", "alice1", "carol1", text, "Arial", "10", ""});
    QVERIFY(carol->waitForBytes(" ## +PM /$/ alice1 /$/ " + plainBytes + " /$/ Arial /$/ 10 /$/ "));
    alice->sendCommand({"cmdSU", "zzz"}); // answered after any "+XL" of the PM
    QVERIFY(alice->waitForRecord(QStringLiteral("+SU")));
    // For a private message the record names the recipient and leaves the room empty; in a
    // conference the last field is the room.
    const QList<QStringList> expected =
        told ? QList<QStringList>{{"+XL", "carol1", ""}} : QList<QStringList>{};
    QCOMPARE(alice->recordsWith(QStringLiteral("+XL")), expected);

    // The other way: the plain client's bytes arrive as the same text in UTF-8 (what cannot
    // be told apart from "?" stays "?").
    if (told)
        return;
    // A plain client sends no length header: the command begins with the " ## " mark and its bytes
    // are Windows-1252.
    carol->sendBytes(" ## cmdPM /:/ carol1 /:/ alice1 /:/ " + plainBytes +
                     " /:/ Arial /:/ 10 /:/ ");
    QVERIFY(alice->waitForRecord(QStringLiteral("+PM"), QStringLiteral("carol1")));
    QCOMPARE(alice->recordsWith(QStringLiteral("+PM")).first().at(2), text);
}

void TestServerExtended::conferenceToAPlainMember() {
    auto alice = extendedLogIn(*m_server, QStringLiteral("alice1"));
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    auto carol = Scenario::logIn(*m_server, QStringLiteral("carol1"));
    QVERIFY(alice && bobby && carol);
    alice->sendCommand({"cmdCO", "alice1", "room1"});
    QVERIFY(alice->waitForRecord(QStringLiteral("+CDet")));
    bobby->sendCommand({"cmdCO", "bobby1", "room1"});
    QVERIFY(alice->waitForRecord(QStringLiteral("+CO"), QStringLiteral("bobby1")));
    carol->send(Command::CO(QStringLiteral("carol1"), QStringLiteral("room1")));
    QVERIFY(alice->waitForRecord(QStringLiteral("+CO"), QStringLiteral("carol1")));
    alice->sendCommand({"cmdCM", "alice1", "room1", "Ωmega", "Arial", "10", ""});
    QVERIFY(carol->waitForBytes(" ## +CM /$/ alice1 /$/ ?mega /$/ Arial /$/ 10 /$/ "));
    QVERIFY(bobby->waitForRecord(QStringLiteral("+CM"), QStringLiteral("alice1")));
    // The replacement is made for each recipient: the "?" for carol1 must not reach bobby1, who
    // gets the same message.
    QCOMPARE(bobby->recordsWith(QStringLiteral("+CM")).first().at(2), QStringLiteral("Ωmega"));
    QVERIFY(alice->waitForRecord(QStringLiteral("+XL")));
    QCOMPARE(alice->recordsWith(QStringLiteral("+XL")),
             (QList<QStringList>{{"+XL", "carol1", "room1"}}));
}

void TestServerExtended::offlineKeptUntilConfirmed() {
    QVERIFY(storeOffline(*m_server, QStringLiteral("bobby1"), 3));
    QString store;
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    // "+OE" comes after the last "+OM", so once it is here the list of messages is complete.
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    const QList<Offline> first = offlineEntries(*bobby, &store);
    QCOMPARE(first.size(), 3);
    QCOMPARE(first.at(0).text, QStringLiteral("m1"));
    QCOMPARE(first.at(2).sender, QStringLiteral("alice1"));
    QVERIFY(!store.isEmpty());
    // "+OE" carries the number of messages sent and the same store identity as the "+OM" records.
    QCOMPARE(bobby->recordsWith(QStringLiteral("+OE")), (QList<QStringList>{{"+OE", "3", store}}));

    // Not confirmed: the next login sends the same messages with the same ids again.
    bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    // The new client logs in before the assignment destroys the old one, so this login also
    // arrives while the earlier session of the same user is still open.
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    QString again;
    QCOMPARE(ids(offlineEntries(*bobby, &again)), ids(first));
    QCOMPARE(again, store);

    // Two confirmed: only the third comes again.
    bobby->sendCommand({"cmdOA", "bobby1", first.at(0).id + "," + first.at(1).id});
    // cmdOA has no answer that the test could wait for. Commands of a connection are answered in
    // order, so the "+SU" shows that the confirmation before it has been handled.
    bobby->sendCommand({"cmdSU", "zzz"});
    QVERIFY(bobby->waitForRecord(QStringLiteral("+SU")));
    bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    QCOMPARE(ids(offlineEntries(*bobby)), QStringList{first.at(2).id});
    QCOMPARE(bobby->recordsWith(QStringLiteral("+OE")).first().at(1), QStringLiteral("1"));
    bobby->sendCommand({"cmdOA", "bobby1", first.at(2).id});
    bobby->sendCommand({"cmdSU", "zzz"});
    QVERIFY(bobby->waitForRecord(QStringLiteral("+SU")));

    // Nothing left: no "+OM", and "+OE" says none came.
    bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    QVERIFY(bobby->recordsWith(QStringLiteral("+OM")).isEmpty());
    QCOMPARE(bobby->recordsWith(QStringLiteral("+OE")), (QList<QStringList>{{"+OE", "0", store}}));
}

void TestServerExtended::confirmationDeletesOnlyTheUsersOwn() {
    QVERIFY(storeOffline(*m_server, QStringLiteral("bobby1"), 1));
    QVERIFY(storeOffline(*m_server, QStringLiteral("carol1"), 1));
    auto carol = extendedLogIn(*m_server, QStringLiteral("carol1"));
    QVERIFY(carol && carol->waitForRecord(QStringLiteral("+OE")));
    // value(0) gives an empty entry if nothing arrived, and the comparison at the end then fails
    // instead of the program stopping here.
    const QString carolsId = offlineEntries(*carol).value(0).id;
    carol.reset();
    QTest::qWait(100);

    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    const QString bobbysId = offlineEntries(*bobby).value(0).id;
    // Somebody else's id, and pieces that are not ids, delete nothing; the own id does.
    bobby->sendCommand({"cmdOA", "bobby1", carolsId + ",x,-3,," + bobbysId});
    bobby->sendCommand({"cmdSU", "zzz"});
    QVERIFY(bobby->waitForRecord(QStringLiteral("+SU")));
    // The list was carol1's id, "x", "-3", an empty piece and bobby1's id. The three in the middle
    // are not message numbers; carol1's id is one, so it is not counted here and is merely not his
    // to delete.
    QVERIFY(m_server->waitForLog(QStringLiteral("cmdOA with 3 ids that are not message numbers")));
    // And nobody confirms for somebody else.
    bobby->sendCommand({"cmdOA", "carol1", carolsId});
    // The command came over bobby1's connection but names carol1, and the server goes by the
    // login.
    QVERIFY(m_server->waitForLog(QStringLiteral("cmdOA names the sender \"carol1\"")));

    carol = extendedLogIn(*m_server, QStringLiteral("carol1"));
    QVERIFY(carol && carol->waitForRecord(QStringLiteral("+OE")));
    QCOMPARE(ids(offlineEntries(*carol)), QStringList{carolsId});
    bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    QVERIFY(offlineEntries(*bobby).isEmpty());
}

void TestServerExtended::connectionCutDuringOfflineMessages_data() {
    QTest::addColumn<int>("percent");
    QTest::newRow("in the first frame's header") << 0;
    QTest::newRow("a third in") << 33;
    QTest::newRow("two thirds in") << 66;
    QTest::newRow("all but the end") << 99;
}

void TestServerExtended::connectionCutDuringOfflineMessages() {
    QFETCH(int, percent);
    constexpr int Count = 600;
    QVERIFY(storeManyOffline(*m_server, QStringLiteral("bobby1"), Count));
    // How long the whole login is, from a login that reads everything.
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE"), QString(), 20000));
    const QStringList all = ids(offlineEntries(*bobby));
    QCOMPARE(all.size(), Count);
    // The size of a complete login in bytes is the measure for the cut. This login confirms
    // nothing, so the next one is sent the same messages.
    const qsizetype total = bobby->received().size();
    bobby.reset();

    // A login cut after that share of its bytes, before any confirmation.
    auto cut = std::make_unique<TlsClient>();
    QVERIFY(cut->connectTo(m_server->port()));
    // Sends the bare login command, so that the test itself decides how much of the answer is read
    // before the cut.
    cut->sendCommand({"cmdLI", "bobby1", password("bobby1"), "1.0"});
    QVERIFY(cut->socket()->waitForReadyRead(5000) || !cut->received().isEmpty());
    // At 0 percent the minimum applies: 2 bytes, half of a frame's four-byte length. With a total
    // of 30,000 bytes, 33 percent would be 9,900. It is a lower bound, since more may arrive in
    // one read.
    const qsizetype at = qMax<qsizetype>(2, total * percent / 100);
    QTRY_VERIFY_WITH_TIMEOUT(cut->received().size() >= at, 10000);
    // abort() drops the connection at once, without an orderly close and without reading the rest.
    cut->socket()->abort();
    cut.reset();
    QTest::qWait(100);

    // The next login gets every message, the same ids, exactly once each.
    bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE"), QString(), 20000));
    QCOMPARE(ids(offlineEntries(*bobby)), all);
}

void TestServerExtended::serverKilledWhileDeleting_data() {
    QTest::addColumn<int>("delayMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("after 1 ms") << 1;
    QTest::newRow("after 5 ms") << 5;
    QTest::newRow("after 50 ms") << 50;
}

void TestServerExtended::serverKilledWhileDeleting() {
    QFETCH(int, delayMs);
    constexpr int Count = 400;
    QVERIFY(storeManyOffline(*m_server, QStringLiteral("bobby1"), Count));
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE"), QString(), 20000));
    const QStringList all = ids(offlineEntries(*bobby));
    QCOMPARE(all.size(), Count);
    // All 400 ids go in a single command, since the check below is about one confirmation being
    // applied as a whole.
    bobby->sendCommand({"cmdOA", "bobby1", all.join(QLatin1Char(','))});
    // SIGKILL cannot be caught, so the server has no chance to finish or to close its database.
    // The delays move the kill from about the moment of sending to well after it; which side of
    // the deletion it falls on is left to chance, and the check accepts both.
    if (delayMs > 0)
        pause(delayMs);
    ::kill(pid_t(m_server->process()->processId()), SIGKILL);
    QVERIFY(m_server->process()->waitForFinished(5000));
    bobby.reset();
    QVERIFY2(m_server->start(Scenario::accounts(Users)), qPrintable(m_server->lastError()));

    // One confirmation is one transaction: all of them deleted, or none.
    bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE"), QString(), 20000));
    const QStringList left = ids(offlineEntries(*bobby));
    // A partial list is the one outcome that fails, and the message then tells how many were left.
    QVERIFY2(left.isEmpty() || left == all, qPrintable(QString::number(left.size())));
}

void TestServerExtended::plainClientKeepsItsOfflineRecords() {
    // A plain client gets the plain layout (three parts, no store), no "+OE", and its
    // messages are gone once it received them.
    QVERIFY(storeOffline(*m_server, QStringLiteral("bobby1"), 2));
    QByteArray login;
    auto bobby = Scenario::logIn(*m_server, QStringLiteral("bobby1"), &login);
    QVERIFY(bobby);
    bool recent = false;
    // The comparison covers the complete answer to the login, so an added "+OE", an id or a store
    // field would fail it.
    QCOMPARE(Scenario::maskTimes(login, &recent),
             QByteArray(" ## +LI /$/ Login=True ## +SO /$/  /$/ 10 /$/ True ## +BL /$/  ## +OM /$/ "
                        " :%: m1 :/ alice1 :/ TIME :%: m2 :/ alice1 :/ TIME"));
    QVERIFY(recent);
    bobby.reset();
    QTest::qWait(200);
    // The plain client confirmed nothing, yet the second login must bring no "+OM": for such a
    // client receiving the messages is enough.
    bobby = Scenario::logIn(*m_server, QStringLiteral("bobby1"), &login);
    QVERIFY(bobby);
    QVERIFY(!login.contains("+OM"));
}

void TestServerExtended::storeIdentityAndAnOlderDatabase() {
    const QString db = m_server->databasePath();
    auto bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    // Taken from "+OE", which is sent even when no message is waiting; there is no "+OM" to read
    // it from here.
    const QString store = bobby->recordsWith(QStringLiteral("+OE")).first().at(2);
    bobby.reset();
    QVERIFY(m_server->stop());
    QCOMPARE(sqlColumn(db, QStringLiteral("PRAGMA user_version")), QStringList{"3"});
    QCOMPARE(sqlColumn(db, QStringLiteral("SELECT value FROM meta WHERE key = 'identity'")),
             QStringList{store});

    // The database as the first version left it: no identity, version 1, text in UTF-8.
    QVERIFY(
        sqlExec(db, {QStringLiteral("DROP TABLE meta"), QStringLiteral("PRAGMA user_version = 1"),
                     QStringLiteral("INSERT INTO offline_messages(recipient, sender, text, sent) "
                                    "SELECT b.id, a.id, 'caf\u00e9%%\u20ac', '2026-01-02 03:04:05' "
                                    "FROM users a, users b WHERE a.name = 'alice1' AND "
                                    "b.name = 'bobby1'")}));
    // The start has to bring the file up to date by itself: it recreates the identity and raises
    // the version, which is read back below once the server has stopped.
    QVERIFY2(m_server->start(Scenario::accounts(Users)), qPrintable(m_server->lastError()));
    bobby = extendedLogIn(*m_server, QStringLiteral("bobby1"));
    QVERIFY(bobby && bobby->waitForRecord(QStringLiteral("+OE")));
    QString newStore;
    const QList<Offline> entries = offlineEntries(*bobby, &newStore);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().text, QStringLiteral("café%%€"));
    QVERIFY(!newStore.isEmpty());
    QVERIFY(newStore != store); // a store without an identity is named anew
    QVERIFY(m_server->stop());
    QCOMPARE(sqlColumn(db, QStringLiteral("PRAGMA user_version")), QStringList{"3"});

    // The same message to a plain client: Windows-1252.
    QVERIFY2(m_server->start(Scenario::accounts(Users)), qPrintable(m_server->lastError()));
    QByteArray login;
    auto plain = Scenario::logIn(*m_server, QStringLiteral("bobby1"), &login);
    QVERIFY(plain);
    // The extended login above did not confirm the message, so it is still stored. The two
    // characters arrive as the single bytes E9 and 80, and the time is the one written by the
    // INSERT.
    QVERIFY2(login.contains(" :%: caf\xE9%%\x80 :/ alice1 :/ 2026-01-02 03:04:05"),
             login.constData());
}

// Runs the tests with a QCoreApplication, so there is an event loop for sockets and timers but no
// display is needed. The class is declared in a source file, so the output of moc has to be
// included below it.
QTEST_GUILESS_MAIN(TestServerExtended)
#include "tst_serverextended.moc"
