// The parts of the cluster that need no bus: the layout of what nodes say to each other, the
// subjects, the choice of a room's keeper, and the --bus and --node options.

#include "busmessage.h"
#include "cluster.h"
#include "natsbus.h"
#include "serveroptions.h"

#include <QtTest>

class tst_ClusterParts : public QObject {
    Q_OBJECT

private slots:
    void fieldsComeBackExactly_data();
    void fieldsComeBackExactly();
    void brokenPayloadsAreDropped_data();
    void brokenPayloadsAreDropped();
    void subjectTokensCarryNoSubjectSyntax_data();
    void subjectTokensCarryNoSubjectSyntax();
    void keeperIsStableAndSpread();
    void keeperMovesOnlyForRoomsOfTheChangedNode();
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
