// Three kelvo-server nodes on one NATS cluster of three servers and one PostgreSQL, all on
// 127.0.0.1, with scripted clients on different nodes: presence, PMs, offline messages, second
// logins, rooms and their limit, a NATS server killed and started again, PostgreSQL restarted,
// a node killed.

#include "serverscenario.h"
#include "support/natscluster.h"
#include "support/serverfixture.h"
#include "support/throwawaypostgres.h"
#include "support/tlsclient.h"

#include <QElapsedTimer>
#include <QtTest>

#include <array>

using Scenario::record;

namespace {

const QStringList Users = {"alice1", "bobby2", "carol3", "dave4x", "erin5x", "frank6", "gina7x",
                           "hank8x", "ivan9x", "judy10", "kate11", "liam12", "probe1"};

constexpr int Nodes = 3;
constexpr int RoomLimit = 4;

} // namespace

class tst_ServerCluster : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void presenceCrossesNodes();
    void privateMessageCrossesNodes();
    void offlineMessageStoredOnOneNodeDeliveredOnAnother();
    void secondLoginOnAnotherNodeClosesTheFirst();
    void extendedAndPlainClientsOnDifferentNodes();
    void acknowledgedOfflineMessagesAcrossNodes();
    void roomSpansNodesInOneOrder();
    void roomLimitHoldsUnderSimultaneousEntry();
    void natsServerKilledAndRestarted();
    void postgresRestarted();
    void killedNodeLogsItsUsersOff();

private:
    std::unique_ptr<ScriptedClient> logIn(int node, const QString& user);
    // Waits until `node` counts `user` (logged in on another node) as online: a login's
    // announcement travels, and a PM sent before it arrives is stored instead.
    bool knownOnline(int node, const QString& user);
    // TLS with "kelvo/1": frames of UTF-8.
    std::unique_ptr<TlsClient> extendedLogIn(int node, const QString& user);
    bool startNode(int index);
    // Waits until every node's log says that all `count` nodes are live.
    bool waitForNodes(int count, const QList<int>& nodes, int timeoutMs = 15000);

    ThrowawayPostgres m_postgres;
    QString m_store;
    NatsCluster m_nats;
    std::array<ServerFixture, Nodes> m_nodes;
};

bool tst_ServerCluster::startNode(int index) {
    // Each node starts with another NATS server first in its list. The accounts are made once,
    // in the store they share.
    QStringList arguments = index == 0 ? Scenario::accounts(Users) : QStringList();
    // The store is not a file: the certificate is given.
    const QString certs = qEnvironmentVariable("KELVO_SOURCE_DIR") + "/tests/support/certs/";
    arguments << "--store" << m_store << "--tls-cert" << certs + "first.pem"
              << "--tls-key" << certs + "first.key"
              << "--bus" << m_nats.urls(index) << "--node" << QStringLiteral("node%1").arg(index)
              << "--max-conf-users" << QString::number(RoomLimit);
    return m_nodes[index].start(arguments);
}

bool tst_ServerCluster::waitForNodes(int count, const QList<int>& nodes, int timeoutMs) {
    const QString line = QStringLiteral("cluster: %1 nodes live").arg(count);
    QElapsedTimer clock;
    clock.start();
    for (int i : nodes) {
        const qsizetype from = m_nodes[i].log().lastIndexOf(QStringLiteral("cluster: "));
        if (from >= 0 && m_nodes[i].log().mid(from).startsWith(line))
            continue;
        if (!m_nodes[i].waitForLog(line, int(qMax<qint64>(1, timeoutMs - clock.elapsed())),
                                   qMax<qsizetype>(0, from)))
            return false;
    }
    return true;
}

void tst_ServerCluster::initTestCase() {
    QVERIFY2(m_postgres.start(), qPrintable(m_postgres.lastError()));
    m_store = m_postgres.createDatabase("cluster");
    QVERIFY2(!m_store.isEmpty(), qPrintable(m_postgres.lastError()));
    QVERIFY2(m_nats.start(), qPrintable(m_nats.lastError()));
    for (int i = 0; i < Nodes; ++i)
        QVERIFY2(startNode(i), qPrintable(m_nodes[i].lastError()));
    QVERIFY2(waitForNodes(Nodes, {0, 1, 2}), qPrintable(m_nodes[0].log()));
}

std::unique_ptr<ScriptedClient> tst_ServerCluster::logIn(int node, const QString& user) {
    return Scenario::logIn(m_nodes[node], user);
}

bool tst_ServerCluster::knownOnline(int node, const QString& user) {
    auto probe = logIn(node, "probe1");
    if (!probe)
        return false;
    // Adding a buddy who is online answers "+LOn" at once.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        probe->send(Command::AB("probe1", user));
        if (probe->sync().contains(record("+LOn", {user})))
            return true;
    }
    return false;
}

std::unique_ptr<TlsClient> tst_ServerCluster::extendedLogIn(int node, const QString& user) {
    auto client = std::make_unique<TlsClient>();
    if (!client->connectTo(m_nodes[node].port()) || !client->isExtended() ||
        !client->logIn(user, Scenario::password(user)))
        return nullptr;
    return client;
}

void tst_ServerCluster::presenceCrossesNodes() {
    auto alice = logIn(0, "alice1");
    QVERIFY(alice);
    alice->send(Command::AB("alice1", "bobby2"));
    QCOMPARE(alice->sync(), QByteArray());

    // bobby2 logs in on another node: alice1 hears of it, and sees him in her list after her
    // own next login.
    auto bob = logIn(1, "bobby2");
    QVERIFY(bob);
    QVERIFY(alice->waitForBytes(record("+LOn", {"bobby2"})));

    auto aliceAgain = std::make_unique<ScriptedClient>();
    QVERIFY(aliceAgain->connectTo(m_nodes[2].port()));
    QVERIFY(aliceAgain->logIn("alice1", Scenario::password("alice1")));
    QVERIFY(aliceAgain->waitForBytes(record("+BL", {BuildBuddyList({{true, "bobby2"}})})));
    QVERIFY(alice->waitForDisconnected());

    bob->disconnectFromServer();
    QVERIFY(aliceAgain->waitForBytes(record("+LOff", {"bobby2"})));
}

void tst_ServerCluster::privateMessageCrossesNodes() {
    // bobby2 first: alice1 has him on her list, and sees him online in it at login.
    auto bob = logIn(1, "bobby2");
    auto alice = logIn(0, "alice1");
    QVERIFY(alice && bob);
    QVERIFY(knownOnline(0, "bobby2"));
    alice->send(Command::PM("alice1", "BOBBY2", "hello%%there", "Arial", "10", "B"));
    QVERIFY(bob->waitForBytes(record("+PM", {"alice1", "hello%%there", "Arial", "10", "B"})));
    bob->send(Command::PM("bobby2", "alice1", "back", "Arial", "10", ""));
    QVERIFY(alice->waitForBytes(record("+PM", {"bobby2", "back", "Arial", "10", ""})));
    // Nothing else: no "+UNO", nothing stored.
    QCOMPARE(alice->sync(), record("+PM", {"bobby2", "back", "Arial", "10", ""}));
    QCOMPARE(bob->sync(), record("+PM", {"alice1", "hello%%there", "Arial", "10", "B"}));

    // The sender check holds on every node: nobody speaks for somebody else there either.
    alice->send(Command::PM("bobby2", "alice1", "forged", "Arial", "10", ""));
    QCOMPARE(alice->sync(), QByteArray());
    QVERIFY(m_nodes[0].waitForLog("names the sender \"bobby2\""));
    QCOMPARE(bob->sync(), QByteArray());
}

void tst_ServerCluster::offlineMessageStoredOnOneNodeDeliveredOnAnother() {
    auto alice = logIn(0, "alice1");
    QVERIFY(alice);
    alice->send(Command::PM("alice1", "carol3", "while%%away", "Arial", "10", ""));
    QVERIFY(alice->waitForBytes(record("+UNO", {"carol3"})));

    auto carol = std::make_unique<ScriptedClient>();
    QVERIFY(carol->connectTo(m_nodes[2].port()));
    QVERIFY(carol->logIn("carol3", Scenario::password("carol3")));
    QVERIFY(carol->waitForBytes("while%%away :/ alice1 :/ "));
    QCOMPARE(carol->sync().count("while%%away"), 1);
    carol->disconnectFromServer();

    // Delivered once: the next login, on a third node, finds nothing.
    QByteArray records;
    auto carolAgain = Scenario::logIn(m_nodes[1], "carol3", &records);
    QVERIFY(carolAgain);
    QVERIFY2(!records.contains("+OM"), records.constData());
}

void tst_ServerCluster::secondLoginOnAnotherNodeClosesTheFirst() {
    auto watcher = logIn(2, "erin5x");
    QVERIFY(watcher);
    watcher->send(Command::AB("erin5x", "dave4x"));
    QCOMPARE(watcher->sync(), QByteArray());

    auto first = logIn(0, "dave4x");
    QVERIFY(first);
    QVERIFY(watcher->waitForBytes(record("+LOn", {"dave4x"})));
    watcher->clearReceived();
    auto second = logIn(1, "dave4x");
    QVERIFY(second);
    QVERIFY(first->waitForDisconnected());
    // The newer login stays, and its watchers never see the user go offline.
    QVERIFY(watcher->waitForBytes(record("+LOn", {"dave4x"})));
    QVERIFY(second->isConnected());
    QCOMPARE(second->sync(), QByteArray());
    QVERIFY(!watcher->sync().contains("+LOff"));

    // A PM goes to the newer login.
    watcher->send(Command::PM("erin5x", "dave4x", "which%%one", "Arial", "10", ""));
    QVERIFY(second->waitForBytes(record("+PM", {"erin5x", "which%%one", "Arial", "10", ""})));
}

void tst_ServerCluster::extendedAndPlainClientsOnDifferentNodes() {
    auto alice = extendedLogIn(0, "alice1");
    auto carol = logIn(1, "carol3");
    QVERIFY(alice && carol);
    QVERIFY(knownOnline(0, "carol3"));
    QVERIFY(knownOnline(1, "alice1"));
    // What Windows-1252 holds reaches the plain client in it; the rest as "?", and the sender
    // hears of it.
    alice->sendCommand({"cmdPM", "alice1", "carol3",
                        QStringLiteral("caf\u00e9%%\u20ac%%\u043f\u0440\u0438"), "Arial", "10",
                        ""});
    QVERIFY(carol->waitForBytes(" ## +PM /$/ alice1 /$/ caf\xE9%%\x80%%??? /$/ Arial /$/ 10 /$/ "));
    QVERIFY(alice->waitForRecord("+XL"));
    QCOMPARE(alice->recordsWith("+XL"), (QList<QStringList>{{"+XL", "carol3", ""}}));
    // The other way the plain client's bytes arrive in UTF-8.
    carol->sendBytes(" ## cmdPM /:/ carol3 /:/ alice1 /:/ gr\xFC\xDF /:/ Arial /:/ 10 /:/ ");
    QVERIFY(alice->waitForRecord("+PM", "carol3"));
    QCOMPARE(alice->recordsWith("+PM").value(0).value(2), QStringLiteral("gr\u00fc\u00df"));

    // In a room kept by whichever node, the keeper tells the sender of the plain member's "?".
    alice->sendCommand({"cmdCO", "alice1", "Mixed"});
    QVERIFY(alice->waitForRecord("+CDet"));
    carol->send(Command::CO("carol3", "Mixed"));
    QVERIFY(carol->waitForBytes(record("+CDet", {BuildNameList({"alice1", "carol3"})})));
    QVERIFY(alice->waitForRecord("+CO", "carol3"));
    alice->clear();
    alice->sendCommand(
        {"cmdCM", "alice1", "Mixed", QStringLiteral("\u043f\u0440\u0438"), "Arial", "10", ""});
    QVERIFY(carol->waitForBytes(record("+CM", {"alice1", "???", "Arial", "10", ""})));
    QVERIFY(alice->waitForRecord("+XL"));
    QCOMPARE(alice->recordsWith("+XL"), (QList<QStringList>{{"+XL", "carol3", "Mixed"}}));
    QCOMPARE(alice->recordsWith("+CM").value(0).value(2), QStringLiteral("\u043f\u0440\u0438"));
}

void tst_ServerCluster::acknowledgedOfflineMessagesAcrossNodes() {
    auto alice = extendedLogIn(0, "alice1");
    QVERIFY(alice);
    alice->sendCommand(
        {"cmdPM", "alice1", "liam12", QStringLiteral("kept%%until%%confirmed"), "Arial", "10", ""});
    QVERIFY(alice->waitForRecord("+UNO", "liam12"));

    // Delivered with its id on one node and confirmed there ...
    auto liam = extendedLogIn(2, "liam12");
    QVERIFY(liam);
    QVERIFY(liam->waitForRecord("+OE"));
    QStringList ids;
    for (const QStringList& r : liam->recordsWith("+OM"))
        for (const QString& entry : r.value(1).split(Wire::ListEntrySeparator).mid(1))
            if (entry.startsWith("kept%%until%%confirmed"))
                ids << entry.split(Wire::PartSeparator).value(3);
    QCOMPARE(ids.size(), 1);
    liam->sendCommand({"cmdOA", "liam12", ids.first()});
    liam->sendCommand({"cmdSU", "zzz"}); // answered once the confirmation is handled
    QVERIFY(liam->waitForRecord("+SU"));
    liam.reset();

    // ... and gone for the next login, on another node.
    auto again = extendedLogIn(1, "liam12");
    QVERIFY(again);
    QVERIFY(again->waitForRecord("+OE"));
    QVERIFY(again->recordsWith("+OM").isEmpty());
    QCOMPARE(again->recordsWith("+OE").value(0).value(1), QStringLiteral("0"));
}

void tst_ServerCluster::roomSpansNodesInOneOrder() {
    std::array<std::unique_ptr<ScriptedClient>, Nodes> members;
    const QStringList names = {"frank6", "gina7x", "hank8x"};
    for (int i = 0; i < Nodes; ++i) {
        members[i] = logIn(i, names[i]);
        QVERIFY(members[i]);
    }
    members[0]->send(Command::CO("frank6", "Lobby"));
    QVERIFY(members[0]->waitForBytes(record("+CDet", {BuildNameList({"frank6"})})));
    members[1]->send(Command::CO("gina7x", "lobby"));
    QVERIFY(members[1]->waitForBytes(record("+CDet", {BuildNameList({"frank6", "gina7x"})})));
    QVERIFY(members[0]->waitForBytes(record("+CO", {"gina7x"})));
    members[2]->send(Command::CO("hank8x", "LOBBY"));
    QVERIFY(
        members[2]->waitForBytes(record("+CDet", {BuildNameList({"frank6", "gina7x", "hank8x"})})));
    QVERIFY(members[0]->waitForBytes(record("+CO", {"hank8x"})));
    QVERIFY(members[1]->waitForBytes(record("+CO", {"hank8x"})));

    // Everybody sends at once; every member sees the same order.
    constexpr int PerMember = 20;
    for (int n = 0; n < PerMember; ++n)
        for (int i = 0; i < Nodes; ++i)
            members[i]->send(Command::CM(names[i], "Lobby", QStringLiteral("m%1-%2").arg(i).arg(n),
                                         "Arial", "10", ""));
    std::array<QList<QString>, Nodes> seen;
    for (int i = 0; i < Nodes; ++i) {
        QVERIFY(members[i]->waitForCount(" ## +CM ", Nodes * PerMember, 10000));
        for (const QStringList& r : members[i]->records())
            if (r.value(0) == "+CM")
                seen[i].append(r.value(2));
        QCOMPARE(seen[i].size(), Nodes * PerMember);
    }
    QCOMPARE(seen[1], seen[0]);
    QCOMPARE(seen[2], seen[0]);

    // Leaving reaches the members on the other nodes; a closed connection leaves too.
    members[1]->send(Command::CE("gina7x", "Lobby"));
    QVERIFY(members[0]->waitForBytes(record("+CE", {"gina7x"})));
    QVERIFY(members[2]->waitForBytes(record("+CE", {"gina7x"})));
    members[2]->disconnectFromServer();
    QVERIFY(members[0]->waitForBytes(record("+CE", {"hank8x"})));
    // Only members speak in a room.
    members[1]->clearReceived();
    members[0]->clearReceived();
    members[1]->send(Command::CM("gina7x", "Lobby", "not%%a%%member", "Arial", "10", ""));
    QCOMPARE(members[1]->sync(), QByteArray());
    QVERIFY(!members[0]->sync().contains("not%%a%%member"));
}

void tst_ServerCluster::roomLimitHoldsUnderSimultaneousEntry() {
    // The room holds RoomLimit members; three on three nodes are in, then two more enter at
    // the same time on two nodes and a third on the remaining one: one gets in.
    const QStringList names = {"ivan9x", "judy10", "kate11", "liam12", "bobby2", "carol3"};
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    for (int i = 0; i < names.size(); ++i) {
        clients.push_back(logIn(i % Nodes, names[i]));
        QVERIFY(clients.back());
    }
    for (int i = 0; i < 3; ++i) {
        clients[i]->send(Command::CO(names[i], "Crowded"));
        QVERIFY(clients[i]->waitForBytes(" ## +CDet /$/  :/ ivan9x"));
    }
    for (int i = 3; i < 6; ++i)
        clients[i]->send(Command::CO(names[i], "Crowded"));
    int admitted = 0;
    int refused = 0;
    for (int i = 3; i < 6; ++i) {
        QVERIFY(clients[i]->waitForBytes(" ## +CDet /$/ "));
        if (clients[i]->received().contains(record("+CDet", {"ConfFull"})))
            ++refused;
        else
            ++admitted;
    }
    QCOMPARE(admitted, RoomLimit - 3);
    QCOMPARE(refused, 6 - RoomLimit);
}

void tst_ServerCluster::natsServerKilledAndRestarted() {
    // node0 uses NATS server 0 first: it is killed, node0 moves to another server, and
    // messages go on both ways; then it comes back.
    auto alice = logIn(0, "alice1");
    auto bob = logIn(1, "bobby2");
    QVERIFY(alice && bob);
    QVERIFY(knownOnline(0, "bobby2"));
    QVERIFY(knownOnline(1, "alice1"));
    const qsizetype from = m_nodes[0].log().size();
    QVERIFY(m_nats.kill(0));
    QVERIFY2(m_nodes[0].waitForLog("bus: connected again", 10000, from),
             qPrintable(m_nodes[0].log().mid(from)));
    alice->send(Command::PM("alice1", "bobby2", "after%%the%%loss", "Arial", "10", ""));
    QVERIFY(bob->waitForBytes(record("+PM", {"alice1", "after%%the%%loss", "Arial", "10", ""})));
    bob->send(Command::PM("bobby2", "alice1", "and%%back", "Arial", "10", ""));
    QVERIFY(alice->waitForBytes(record("+PM", {"bobby2", "and%%back", "Arial", "10", ""})));
    QVERIFY2(m_nats.restart(0), qPrintable(m_nats.lastError()));
    auto carol = logIn(2, "carol3");
    QVERIFY(carol);
    carol->send(Command::PM("carol3", "alice1", "still%%here", "Arial", "10", ""));
    QVERIFY(alice->waitForBytes(record("+PM", {"carol3", "still%%here", "Arial", "10", ""})));
    QVERIFY(waitForNodes(Nodes, {0, 1, 2}));
}

void tst_ServerCluster::postgresRestarted() {
    auto alice = logIn(0, "alice1");
    QVERIFY(alice);
    QVERIFY2(m_postgres.stop(), qPrintable(m_postgres.lastError()));
    // While the store is down nothing is promised kept.
    alice->send(Command::PM("alice1", "kate11", "during%%the%%outage", "Arial", "10", ""));
    QVERIFY(!alice->sync(20000).contains("+UNO"));
    QVERIFY2(m_postgres.resume(), qPrintable(m_postgres.lastError()));
    // Once it is back, the nodes use it again: kept on one node, delivered on another, once.
    QElapsedTimer clock;
    clock.start();
    bool kept = false;
    while (!kept && clock.elapsed() < 20000) {
        alice->send(Command::PM("alice1", "kate11", "after%%the%%outage", "Arial", "10", ""));
        kept = alice->waitForBytes(record("+UNO", {"kate11"}), 2000);
    }
    QVERIFY(kept);
    auto kate = std::make_unique<ScriptedClient>();
    QVERIFY(kate->connectTo(m_nodes[1].port()));
    QVERIFY(kate->logIn("kate11", Scenario::password("kate11"), "1.0", 20000));
    QVERIFY(kate->waitForBytes("after%%the%%outage :/ alice1 :/ "));
    QCOMPARE(kate->received().count("after%%the%%outage"), 1);
    QVERIFY(!kate->received().contains("during%%the%%outage"));
}

void tst_ServerCluster::killedNodeLogsItsUsersOff() {
    auto watcher = logIn(0, "gina7x");
    QVERIFY(watcher);
    watcher->send(Command::AB("gina7x", "judy10"));
    QCOMPARE(watcher->sync(), QByteArray());
    auto judy = logIn(2, "judy10");
    QVERIFY(judy);
    QVERIFY(watcher->waitForBytes(record("+LOn", {"judy10"})));

    // A room with members on the killed node and on the others.
    auto hank = logIn(1, "hank8x");
    QVERIFY(hank);
    for (ScriptedClient* c : {watcher.get(), hank.get(), judy.get()}) {
        c->send(Command::CO(c->userName(), "Survivors"));
        QVERIFY(c->waitForBytes(" ## +CDet /$/ "));
    }
    QVERIFY(judy->received().contains(
        record("+CDet", {BuildNameList({"gina7x", "hank8x", "judy10"})})));
    QVERIFY(watcher->waitForBytes(record("+CO", {"judy10"})));
    QVERIFY(hank->waitForBytes(record("+CO", {"judy10"})));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_nodes[2].kill());
    QVERIFY(watcher->waitForBytes(record("+LOff", {"judy10"}), 8000));
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(watcher->waitForBytes(record("+CE", {"judy10"}), 5000));
    QVERIFY(hank->waitForBytes(record("+CE", {"judy10"}), 5000));
    // The room goes on with the two left, whichever node keeps it now.
    QVERIFY(waitForNodes(2, {0, 1}));
    hank->send(Command::CM("hank8x", "Survivors", "still%%two", "Arial", "10", ""));
    QVERIFY(watcher->waitForBytes(record("+CM", {"hank8x", "still%%two", "Arial", "10", ""})));
    // judy10 can log in again on a live node, and her watchers hear of it.
    auto judyAgain = logIn(1, "judy10");
    QVERIFY(judyAgain);
    QVERIFY(watcher->waitForCount(record("+LOn", {"judy10"}), 2));
}

QTEST_GUILESS_MAIN(tst_ServerCluster)
#include "tst_servercluster.moc"
