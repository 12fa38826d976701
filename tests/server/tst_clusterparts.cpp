// The parts of the cluster that need no bus: the layout of what nodes say to each other, the
// subjects, the choice of a room's keeper, and the --bus and --node options.

#include "busmessage.h"
#include "cluster.h"
#include "clusterdirectory.h"
#include "natsbus.h"
#include "serveroptions.h"
#include "transport.h"

#include <QtTest>

#include <limits>
#include <map>
#include <random>

class tst_ClusterParts : public QObject {
    Q_OBJECT

private slots:
    void fieldsComeBackExactly_data();
    void fieldsComeBackExactly();
    void numbersComeBackExactly_data();
    void numbersComeBackExactly();
    void brokenPayloadsAreDropped_data();
    void brokenPayloadsAreDropped();
    void subjectTokensCarryNoSubjectSyntax_data();
    void subjectTokensCarryNoSubjectSyntax();
    void keeperIsStableAndSpread();
    void directoryFindsNamesInAnyCase_data();
    void directoryFindsNamesInAnyCase();
    void directoryAgreesWithAMapThroughChurn();
    void keeperMovesOnlyForRoomsOfTheChangedNode();
    void keeperHoldsEntriesWhileNodesDisagree_data();
    void keeperHoldsEntriesWhileNodesDisagree();
    void busOptions_data();
    void busOptions();
    void credentialsAreNotShown_data();
    void credentialsAreNotShown();
};

void tst_ClusterParts::fieldsComeBackExactly_data() {
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::newRow("none") << QList<QByteArray>{};
    QTest::newRow("empty fields") << QList<QByteArray>{"", "", ""};
    // A chat text may hold anything a client could put in it: the protocol's separators,
    // bytes that look like a length, NUL, UTF-8.
    QTest::newRow("separators") << QList<QByteArray>{" ## +PM /$/ mallory", " /:/ ", "a ## b"};
    QTest::newRow("binary") << QList<QByteArray>{QByteArray("\x00\x00\x00\x05x", 5),
                                                 QByteArray(1, '\0'), "\xff\xfe"};
    QTest::newRow("utf-8") << QList<QByteArray>{"gr\xc3\xbc\xc3\x9f", "\xe2\x82\xac"};
    QTest::newRow("long") << QList<QByteArray>{QByteArray(70000, 'x'), "after"};
}

void tst_ClusterParts::fieldsComeBackExactly() {
    QFETCH(QList<QByteArray>, fields);
    BusMessage m('P');
    for (const QByteArray& f : fields)
        m.add(f);
    const std::optional<BusMessage> back = BusMessage::decode(m.encode());
    QVERIFY(back);
    QCOMPARE(back->kind(), 'P');
    QCOMPARE(back->size(), fields.size());
    for (int i = 0; i < fields.size(); ++i)
        QCOMPARE(back->field(i), fields[i]);
}

void tst_ClusterParts::numbersComeBackExactly_data() {
    QTest::addColumn<qint64>("number");
    QTest::newRow("zero") << qint64(0);
    QTest::newRow("one digit") << qint64(7);
    QTest::newRow("negative") << qint64(-1);
    QTest::newRow("a stamp") << qint64(1766138400123456);
    QTest::newRow("largest") << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min();
}

void tst_ClusterParts::numbersComeBackExactly() {
    QFETCH(qint64, number);
    BusMessage m('S');
    m.add(number).add("after");
    const std::optional<BusMessage> back = BusMessage::decode(m.encode());
    QVERIFY(back);
    // In decimal, as any node reads it.
    QCOMPARE(back->field(0), QByteArray::number(number));
    QCOMPARE(back->number(0, 42), number);
    QCOMPARE(back->field(1), QByteArray("after"));
}

void tst_ClusterParts::brokenPayloadsAreDropped_data() {
    QTest::addColumn<QByteArray>("payload");
    const QByteArray good = BusMessage('O').add("alice1").add(42).encode();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("kind only") << QByteArray(1, '\x01');
    QTest::newRow("other layout") << QByteArray("\x02O", 2);
    QTest::newRow("no kind") << QByteArray("\x01\x00", 2);
    QTest::newRow("cut in a length") << good.left(good.size() - 5);
    QTest::newRow("cut in a field") << good.left(good.size() - 1);
    QTest::newRow("length past the end") << QByteArray("\x01O\x00\x00\x00\x09"
                                                       "abc",
                                                       9);
    QTest::newRow("huge length") << QByteArray("\x01O\x7f\xff\xff\xff", 6);
    QTest::newRow("a client's text") << QByteArray(" ## cmdPM /:/ alice1 /:/ bobby2");
}

void tst_ClusterParts::brokenPayloadsAreDropped() {
    QFETCH(QByteArray, payload);
    QVERIFY(!BusMessage::decode(payload));
}

void tst_ClusterParts::subjectTokensCarryNoSubjectSyntax_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("dot") << QByteArray("node.one");
    QTest::newRow("wildcards") << QByteArray("*>");
    QTest::newRow("spaces") << QByteArray("node one\ttwo\r\n");
    QTest::newRow("address") << QByteArray("127.0.0.1:6668#9f3a");
    QTest::newRow("utf-8") << QByteArray("kn\xc3\xbcten");
}

void tst_ClusterParts::subjectTokensCarryNoSubjectSyntax() {
    QFETCH(QByteArray, name);
    const QByteArray token = SubjectToken(name);
    QVERIFY(!token.isEmpty());
    for (char ch : token)
        QVERIFY2((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'), token.constData());
    QCOMPARE(QByteArray::fromHex(token), name);
}

void tst_ClusterParts::keeperIsStableAndSpread() {
    const QList<QByteArray> nodes = {"a#1", "b#2", "c#3"};
    QList<QByteArray> reversed(nodes.crbegin(), nodes.crend());
    QHash<QByteArray, int> kept;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray room = "room" + QByteArray::number(i);
        const QByteArray k = Cluster::keeperOf(room, nodes);
        // Every node that sees the same nodes, in whatever order, picks the same keeper.
        QCOMPARE(Cluster::keeperOf(room, reversed), k);
        ++kept[k];
    }
    for (const QByteArray& node : nodes)
        QVERIFY2(kept.value(node) > 800, qPrintable(QString::number(kept.value(node))));
    QVERIFY(Cluster::keeperOf("room", {}).isEmpty());
}

void tst_ClusterParts::directoryFindsNamesInAnyCase_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("its key") << QByteArray("Alice_1") << QByteArray("ALICE_1") << true;
    QTest::newRow("other case") << QByteArray("ALICE_1") << QByteArray("alice_1") << true;
    QTest::newRow("longest name") << QByteArray(30, 'x') << QByteArray(30, 'X') << true;
    QTest::newRow("a prefix") << QByteArray("alice_1") << QByteArray("alice_") << false;
    QTest::newRow("longer") << QByteArray("alice") << QByteArray("alice1") << false;
    // No valid user name is this long: nothing is kept rather than a name cut short.
    QTest::newRow("too long") << QByteArray(31, 'x') << QByteArray(31, 'x') << false;
}

void tst_ClusterParts::directoryFindsNamesInAnyCase() {
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, asked);
    QFETCH(bool, found);
    ClusterDirectory d;
    const bool kept = d.set(stored, 7, 1234, true);
    ClusterDirectory::Found f;
    QCOMPARE(d.find(asked, &f), found);
    QCOMPARE(d.size(), kept ? 1 : 0);
    if (found) {
        // The name as it was registered, not the key it was asked by.
        QCOMPARE(f.name.toByteArray(), stored);
        QCOMPARE(f.tag, quint64(7));
        QCOMPARE(f.stamp, qint64(1234));
        QVERIFY(f.extended);
        // A newer login replaces the entry.
        QVERIFY(d.set(asked, 8, 99, false));
        QCOMPARE(d.size(), 1);
        QVERIFY(d.find(stored, &f));
        QCOMPARE(f.name.toByteArray(), asked);
        QCOMPARE(f.tag, quint64(8));
        QVERIFY(!f.extended);
    }
}

void tst_ClusterParts::directoryAgreesWithAMapThroughChurn() {
    // Logins and logouts of a few thousand users, whole nodes gone now and then: the table
    // (open addressing, removal by shifting back) must find exactly what a map holds.
    struct Login {
        QByteArray name;
        quint64 tag;
        qint64 stamp;
    };
    std::map<QByteArray, Login> model; // by key
    ClusterDirectory d;
    std::mt19937 random(19);
    auto check = [&]() {
        QCOMPARE(d.size(), qsizetype(model.size()));
        for (const auto& [key, login] : model) {
            ClusterDirectory::Found f;
            QVERIFY2(d.find(key, &f), key.constData());
            QCOMPARE(f.name.toByteArray(), login.name);
            QCOMPARE(f.tag, login.tag);
            QCOMPARE(f.stamp, login.stamp);
        }
    };
    for (int step = 0; step < 40000; ++step) {
        QByteArray name = "user" + QByteArray::number(random() % 3000);
        if (random() % 2)
            name = name.toUpper();
        const QByteArray key = name.toUpper();
        const unsigned what = random() % 100;
        if (what < 55) {
            const Login login{name, quint64(random() % 4), qint64(step)};
            QVERIFY(d.set(name, login.tag, login.stamp, false));
            model[key] = login;
        } else if (what < 99) {
            QCOMPARE(d.erase(name), model.erase(key) == 1);
        } else {
            const quint64 tag = random() % 4;
            d.eraseTag(tag);
            for (auto it = model.begin(); it != model.end();)
                it = it->second.tag == tag ? model.erase(it) : std::next(it);
        }
        ClusterDirectory::Found f;
        QCOMPARE(d.find(key, &f), model.count(key) == 1);
        if (step % 5000 == 0)
            check();
    }
    check();
    std::vector<QByteArray> names = d.namesOf(2);
    qsizetype ofTwo = 0;
    for (const auto& entry : model)
        ofTwo += entry.second.tag == 2;
    QCOMPARE(qsizetype(names.size()), ofTwo);
}

void tst_ClusterParts::keeperMovesOnlyForRoomsOfTheChangedNode() {
    const QList<QByteArray> three = {"a#1", "b#2", "c#3"};
    const QList<QByteArray> two = {"a#1", "b#2"};
    int moved = 0;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray room = "r" + QByteArray::number(i);
        const QByteArray before = Cluster::keeperOf(room, three);
        const QByteArray after = Cluster::keeperOf(room, two);
        if (before != "c#3")
            QCOMPARE(after, before);
        else
            ++moved;
    }
    QVERIFY(moved > 200 && moved < 450);
}

namespace {

// A bus that keeps what is published, a transport and command handling that do nothing: a
// node's cluster logic alone, given bus messages by hand.
class RecordingBus : public ClusterBus {
public:
    bool start(Listener&, QString*) override { return true; }
    bool subscribe(const QByteArray&) override { return true; }
    void publish(const QByteArray& subject, const QByteArray& payload) override {
        published.append({subject, payload});
    }
    void close() override {}
    bool backlogged() const override { return false; }
    QList<std::pair<QByteArray, QByteArray>> published;
};

class QuietTransport : public Transport {
public:
    void send(ConnectionId, QByteArrayView) override {}
    void sendAfterCommit(ConnectionId, QByteArray) override {}
    void closeAfterFlush(ConnectionId, const QString&) override {}
    void holdCommands(ConnectionId) override {}
    void resumeCommands(ConnectionId) override {}
    void notifyWhenSent(ConnectionId) override {}
    bool isEncrypted(ConnectionId) const override { return false; }
    bool isExtended(ConnectionId) const override { return false; }
    void beginTurn() override {}
    void endTurn() override {}
};

class NoEvents : public ClusterEvents {
public:
    QByteArray userOf(ConnectionId) const override { return {}; }
    void deliver(ConnectionId, QByteArrayView) override {}
    void supersede(ConnectionId, const QByteArray&) override {}
    void remotePresence(const QByteArray&, bool) override {}
    QList<QByteArray> remotePrivateMessage(QByteArrayView, QByteArrayView, QByteArrayView,
                                           QByteArrayView, QByteArrayView,
                                           QByteArrayView) override {
        return {};
    }
    void remoteInvitation(const QByteArray&, const QByteArray&, const QByteArray&,
                          const QByteArray&) override {}
};

// What nodes say to each other (server/cluster.cpp lists the kinds and their fields).
QByteArray heartbeat(const QByteArray& node, const QList<QByteArray>& sees) {
    return BusMessage('H').add(node).add(node).add(Cluster::viewOf(sees)).encode();
}

QByteArray entry(const QByteArray& node, const QByteArray& room, const QByteArray& user,
                 qint64 connection, bool silent) {
    return BusMessage('J')
        .add(node)
        .add(0)
        .add(room)
        .add(user)
        .add(connection)
        .add(0)
        .add(silent ? 1 : 0)
        .encode();
}

// The records the node sent to another node for that connection (Deliver and Entered).
QList<QByteArray> recordsFor(const RecordingBus& bus, qint64 connection) {
    QList<QByteArray> records;
    for (const auto& [subject, payload] : bus.published) {
        const std::optional<BusMessage> m = BusMessage::decode(payload);
        if (m && m->kind() == 'D' && m->number(2) == connection)
            records.append(m->field(1));
        if (m && m->kind() == 'R' && m->number(1) == connection)
            records.append(m->field(4));
    }
    return records;
}

} // namespace

void tst_ClusterParts::keeperHoldsEntriesWhileNodesDisagree_data() {
    // Whether node x has said it sees the keeper before bobby2's entry is taken.
    QTest::addColumn<bool>("settledFirst");
    QTest::newRow("x still sees itself alone") << false;
    QTest::newRow("x sees all three") << true;
}

void tst_ClusterParts::keeperHoldsEntriesWhileNodesDisagree() {
    // Room limit 1. Node x kept the room while it saw itself alone, and let alice1 in; this
    // node (k) now sees k, x and y and keeps the room. bobby2 of node y asks to enter before
    // x has seen k: k must not let him in until x's silent re-entry of alice1 has come (x
    // sends it when it sees k, before its next heartbeat), and then refuse him.
    QFETCH(bool, settledFirst);
    RecordingBus bus;
    QuietTransport transport;
    NoEvents events;
    Cluster k(1, bus, transport);
    k.setEvents(&events);
    QString error;
    QVERIFY(k.start("k", &error));
    const QByteArray x = "x#1", y = "y#2";
    const QList<QByteArray> all = {k.nodeId(), x, y};
    QByteArray room;
    for (int i = 0; room.isEmpty(); ++i)
        if (Cluster::keeperOf("ROOM" + QByteArray::number(i), all) == k.nodeId())
            room = "room" + QByteArray::number(i);

    k.busMessage("kelvo.all", heartbeat(y, all));
    k.busMessage("kelvo.all", heartbeat(x, {x}));
    if (settledFirst) {
        k.busMessage("kelvo.node", entry(x, room, "alice1", 7, true));
        k.busMessage("kelvo.all", heartbeat(x, all));
    }
    k.busMessage("kelvo.node", entry(y, room, "bobby2", 9, false));
    if (!settledFirst) {
        QVERIFY2(recordsFor(bus, 9).isEmpty(), "bobby2 was answered before x settled");
        k.busMessage("kelvo.node", entry(x, room, "alice1", 7, true));
        k.busMessage("kelvo.all", heartbeat(x, all));
    }
    const QList<QByteArray> toBob = recordsFor(bus, 9);
    QCOMPARE(toBob.size(), 1);
    QVERIFY2(toBob.front().contains("ConfFull"), toBob.front().constData());
}

void tst_ClusterParts::busOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::newRow("none") << QStringList{} << true;
    QTest::newRow("one") << QStringList{"--bus", "nats://127.0.0.1:4222"} << true;
    QTest::newRow("three") << QStringList{"--bus", "nats://a:1,nats://b:2,c.example:3"} << true;
    QTest::newRow("credentials") << QStringList{"--bus=nats://kelvo:s3cret@127.0.0.1:4222"} << true;
    QTest::newRow("node") << QStringList{"--node", "east-1"} << true;
    QTest::newRow("no port") << QStringList{"--bus", "nats://127.0.0.1"} << false;
    QTest::newRow("port zero") << QStringList{"--bus", "nats://127.0.0.1:0"} << false;
    QTest::newRow("empty entry") << QStringList{"--bus", "nats://a:1,"} << false;
    QTest::newRow("other scheme") << QStringList{"--bus", "http://a:1"} << false;
    QTest::newRow("empty node") << QStringList{"--node="} << false;
    QTest::newRow("tls") << QStringList{"--bus", "tls://a:1,tls://b:2", "--bus-ca", "ca.pem"}
                         << true;
    QTest::newRow("tls and a name")
        << QStringList{"--bus=tls://a:1", "--bus-ca=ca.pem", "--bus-tls-name=bus.example"} << true;
    // TLS checks the servers against a CA the operator names, never against nothing.
    QTest::newRow("tls without a CA") << QStringList{"--bus", "tls://a:1"} << false;
    QTest::newRow("partly tls") << QStringList{"--bus", "tls://a:1,nats://b:2", "--bus-ca", "c"}
                                << false;
    QTest::newRow("a CA without tls")
        << QStringList{"--bus", "nats://a:1", "--bus-ca", "ca.pem"} << false;
    QTest::newRow("a name without tls")
        << QStringList{"--bus", "nats://a:1", "--bus-tls-name", "x"} << false;
}

void tst_ClusterParts::busOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    const ServerOptions o = ServerOptions::parse(QStringList{"kelvo-server"} + arguments);
    QCOMPARE(o.error.isEmpty(), valid);
    if (arguments.isEmpty())
        QVERIFY(o.busUrls.isEmpty()); // no cluster unless asked for
}

void tst_ClusterParts::credentialsAreNotShown_data() {
    QTest::addColumn<QString>("urls");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "nats://127.0.0.1:4222"
                           << "nats://127.0.0.1:4222";
    QTest::newRow("user and password") << "nats://kelvo:s3cret@127.0.0.1:4222,nats://other:pw@h:2"
                                       << "nats://127.0.0.1:4222,nats://h:2";
    QTest::newRow("token") << "nats://t0ken@h:1"
                           << "nats://h:1";
}

void tst_ClusterParts::credentialsAreNotShown() {
    QFETCH(QString, urls);
    QFETCH(QString, shown);
    QCOMPARE(NatsBus::withoutCredentials(urls), shown);
    // A wrong --bus with a password in it is refused without showing it back.
    const ServerOptions o =
        ServerOptions::parse({"kelvo-server", "--bus", "nats://kelvo:s3cret@127.0.0.1"});
    QVERIFY(!o.error.isEmpty());
    QVERIFY(!o.error.contains("s3cret"));
}

QTEST_GUILESS_MAIN(tst_ClusterParts)
#include "tst_clusterparts.moc"
