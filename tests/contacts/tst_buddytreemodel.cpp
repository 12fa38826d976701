/*
 * Drives a BuddyTreeModel through its public calls and checks the tree it then shows. QtTest calls
 * init before a test function, or before one data row of it, and cleanup after, so tests share no
 * state and begin with two empty groups. Buddies usually go in through add, which takes the next
 * serial, and a group is read back in shown order through childTexts. The groups hold serials 1
 * and 2, so the first buddy gets 3; literal keys such as n5 or f6 are counted from there and
 * change if the adds before them are reordered.
 */
#include "contacts/buddytreemodel.h"
#include "wire/failure.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

// The buddy tree on its own: keys, groups, order, the name index and its limits. A model
// tester watches every change for broken model signals.
class TestBuddyTreeModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void resetLeavesTwoEmptyGroups();
    void keysFollowTheSerial();
    void groupsKeepTheirChildrenSorted_data();
    void groupsKeepTheirChildrenSorted();
    void anyNamesKeepTheSortRule();
    void batchSortsOnceAtItsEnd();
    void removeNamedTakesEveryNodeOfTheNameInAnyCase();
    void removeNamedNeverTakesAGroup();
    void removeNodeTakesOnlyBuddies();
    void unreadBuddiesHaveTheUnreadFont();
    void indexOfKeyFindsEveryNode();
    void countsAndNamesForTheAddBuddyChecks();
    void addingWithoutGroupsFails();
    void theTreeHasALimit();
    void aSerialIsUsedOnce();

private:
    QStringList childTexts(bool online) const;
    QModelIndex add(bool online, const QString& name);

    // Neither object gets a parent, so nothing else deletes them: init creates the pair and
    // cleanup has to free it.
    BuddyTreeModel* m_model = nullptr;
    QAbstractItemModelTester* m_tester = nullptr;
};

// The tester is attached before the first reset, so the signals of that reset are watched too. The
// reset is what creates the groups; without it add would throw, as addingWithoutGroupsFails shows.
void TestBuddyTreeModel::init() {
    m_model = new BuddyTreeModel;
    m_tester = new QAbstractItemModelTester(m_model,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_model->ResetBuddyTree();
}

// The tester goes first, so it never outlives the model it is connected to.
void TestBuddyTreeModel::cleanup() {
    delete m_tester;
    delete m_model;
}

// Walks the rows by index, as a view would, so the list shows the order the model presents and not
// the order of insertion.
QStringList TestBuddyTreeModel::childTexts(bool online) const {
    QStringList texts;
    const QModelIndex group = m_model->groupIndex(online);
    for (int row = 0; row < m_model->rowCount(group); ++row)
        texts << BuddyTreeModel::text(m_model->index(row, 0, group));
    return texts;
}

QModelIndex TestBuddyTreeModel::add(bool online, const QString& name) {
    return m_model->addBuddy(online, name, m_model->nextNodeKeySerial());
}

void TestBuddyTreeModel::resetLeavesTwoEmptyGroups() {
    add(true, QStringLiteral("alice"));
    add(false, QStringLiteral("bobby"));
    m_model->ResetBuddyTree();

    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(m_model->nodeCount(), 2);
    QCOMPARE(m_model->buddyCount(), 0);
    // Two buddies had moved the serial on to 4; the reset takes it back to 2, the serial of the
    // second group.
    QCOMPARE(m_model->NodeKeySerial(), 2);
    const QModelIndex online = m_model->index(0, 0);
    const QModelIndex offline = m_model->index(1, 0);
    // Both groups have an "f" key, the online one included, so the letter tells presence for
    // buddies but not for groups.
    QCOMPARE(BuddyTreeModel::key(online), QStringLiteral("f1"));
    QCOMPARE(BuddyTreeModel::text(online), QStringLiteral("Online Buddies"));
    QCOMPARE(online.data(BuddyTreeModel::ImageRole).toInt(), 1);
    QCOMPARE(BuddyTreeModel::key(offline), QStringLiteral("f2"));
    QCOMPARE(BuddyTreeModel::text(offline), QStringLiteral("Offline Buddies"));
    QCOMPARE(offline.data(BuddyTreeModel::ImageRole).toInt(), 2);
    QVERIFY(!BuddyTreeModel::isBuddy(online));
    QCOMPARE(m_model->rowCount(online), 0);
    QCOMPARE(m_model->rowCount(offline), 0);
}

// A buddy's key is a letter, n for online and f for offline, followed by its serial. The pictures
// 3 and 4 equal the serials here by coincidence: they stand for online and offline buddies, as 1
// and 2 do for the groups.
void TestBuddyTreeModel::keysFollowTheSerial() {
    const QModelIndex alice = add(true, QStringLiteral("alice"));
    const QModelIndex bobby = add(false, QStringLiteral("bobby"));
    QCOMPARE(BuddyTreeModel::key(alice), QStringLiteral("n3"));
    QCOMPARE(alice.data(BuddyTreeModel::ImageRole).toInt(), 3);
    QVERIFY(BuddyTreeModel::isOnline(alice));
    QCOMPARE(alice.parent(), m_model->groupIndex(true));
    QCOMPARE(BuddyTreeModel::key(bobby), QStringLiteral("f4"));
    QCOMPARE(bobby.data(BuddyTreeModel::ImageRole).toInt(), 4);
    QVERIFY(!BuddyTreeModel::isOnline(bobby));
    QVERIFY(BuddyTreeModel::isBuddy(bobby));
    QCOMPARE(bobby.parent(), m_model->groupIndex(false));
}

// The rows spell out the sort rule: names compare without regard to case first, and spelling
// decides between names that are then equal.
void TestBuddyTreeModel::groupsKeepTheirChildrenSorted_data() {
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("letters") << QStringList{"carol", "alice", "bobby"}
                             << QStringList{"alice", "bobby", "carol"};
    QTest::newRow("case does not split the alphabet")
        << QStringList{"bobby", "Carol", "alice", "Alfie"}
        << QStringList{"Alfie", "alice", "bobby", "Carol"};
    QTest::newRow("same name in two spellings: capitals first")
        << QStringList{"alice", "ALICE", "Alice"} << QStringList{"ALICE", "Alice", "alice"};
    QTest::newRow("same spelling twice: both kept")
        << QStringList{"alice", "alice"} << QStringList{"alice", "alice"};
    // The underscore sorts before "a" because the comparison is on small letters: "_" is 0x5F and
    // "a" is 0x61. Folding to capitals would put it behind "Z" (0x5A) and so after "a-b".
    QTest::newRow("digits and marks") << QStringList{"zed_1", "_under", "9lives", "a-b"}
                                      << QStringList{"9lives", "_under", "a-b", "zed_1"};
    // A name sorts before a longer one that begins with it. "abcD1" lies between "abcd" and
    // "abcde" because D counts as d and "1" comes before "e".
    QTest::newRow("shared and short beginnings")
        << QStringList{"abcde", "ab", "abcD1", "a", "abcd", "abc"}
        << QStringList{"a", "ab", "abc", "abcd", "abcD1", "abcde"};
    // Code order rules here, not the alphabet of a language, so é follows z. Case is still
    // ignored: by plain code É (0xC9) would come before é (0xE9) and "Éb" before "éa".
    QTest::newRow("letters beyond ASCII")
        << QStringList{QString::fromUtf8("Éb"), "zz", QString::fromUtf8("éa")}
        << QStringList{"zz", QString::fromUtf8("éa"), QString::fromUtf8("Éb")};
}

void TestBuddyTreeModel::groupsKeepTheirChildrenSorted() {
    QFETCH(QStringList, added);
    QFETCH(QStringList, shown);
    for (const QString& name : added)
        add(true, name);
    QCOMPARE(childTexts(true), shown);
    // The same names through a batch land in the same order.
    m_model->ResetBuddyTree();
    {
        // The inner block matters: the batch ends when this object is destroyed, and the order is
        // read after that.
        BuddyTreeModel::Batch batch(*m_model);
        for (const QString& name : added)
            add(false, name);
    }
    QCOMPARE(childTexts(false), shown);
}

void TestBuddyTreeModel::anyNamesKeepTheSortRule() {
    // Random names from a small alphabet, so that beginnings, letter case and whole names
    // repeat; the shown order must be the sort rule's, however the names came in.
    QRandomGenerator random(7);
    const QString alphabet = QStringLiteral("aAbB\u00e9\u00c9_1");
    QList<QPair<QString, qint32>> added;
    for (int i = 0; i < 400; ++i) {
        QString name;
        const int length = 1 + int(random.bounded(6));
        for (int c = 0; c < length; ++c)
            name += alphabet[int(random.bounded(alphabet.size()))];
        const qint32 serial = m_model->nextNodeKeySerial();
        m_model->addBuddy(true, name, serial);
        added.append({name, serial});
        // Each fifth round also removes a name, so that insertion meets a list with gaps closed
        // up. Names stay in added after removal, so the pick may already be gone and the call then
        // takes nothing; a repeated name may lose several nodes at once.
        if (i % 5 == 0)
            m_model->removeNamed(added[int(random.bounded(added.size()))].first);
    }
    const QModelIndex group = m_model->groupIndex(true);
    for (int row = 1; row < m_model->rowCount(group); ++row) {
        const QModelIndex before = m_model->index(row - 1, 0, group);
        const QModelIndex after = m_model->index(row, 0, group);
        // Dropping the letter of the key leaves the serial, for example 12 from "n12". It settles
        // the order of two nodes with the same spelling; without it neither would sort before the
        // other and the check would fail on repeats.
        QVERIFY(BuddyTreeModel::sortsBefore(
            BuddyTreeModel::text(before), BuddyTreeModel::key(before).mid(1).toInt(),
            BuddyTreeModel::text(after), BuddyTreeModel::key(after).mid(1).toInt()));
        // Every node is found again from its key.
        QCOMPARE(m_model->indexOfKey(BuddyTreeModel::key(after)), after);
    }
}

void TestBuddyTreeModel::batchSortsOnceAtItsEnd() {
    // The spies start after the reset in init, so they count just what the batches below cause.
    QSignalSpy resets(m_model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(m_model, &QAbstractItemModel::rowsInserted);
    {
        BuddyTreeModel::Batch batch(*m_model);
        add(false, QStringLiteral("zulu1"));
        add(false, QStringLiteral("alpha"));
        add(true, QStringLiteral("mike1"));
    }
    // Three additions in two groups are told as one reset and no row insertions. A model reset
    // invalidates indexes, so one taken before the end of a batch must not be used after it.
    QCOMPARE(resets.size(), 1);
    QCOMPARE(inserts.size(), 0);
    QCOMPARE(childTexts(false), (QStringList{"alpha", "zulu1"}));
    QCOMPARE(childTexts(true), QStringList{"mike1"});
    // An addition that fails inside a batch still ends it with what was added.
    try {
        // The throw unwinds the block, which destroys the batch before the handler runs. That
        // gives the second reset, and kilo1 is already in its sorted place.
        BuddyTreeModel::Batch batch(*m_model);
        add(true, QStringLiteral("kilo1"));
        throw Failure::subscriptOutOfRange();
    } catch (const Failure&) {
    }
    QCOMPARE(childTexts(true), (QStringList{"kilo1", "mike1"}));
    QCOMPARE(resets.size(), 2);
}

void TestBuddyTreeModel::removeNamedTakesEveryNodeOfTheNameInAnyCase() {
    add(true, QStringLiteral("alice"));
    add(false, QStringLiteral("ALICE"));
    add(false, QStringLiteral("Alice"));
    add(false, QStringLiteral("bobby"));
    // A longer name with the same beginning, to show that whole names are compared.
    add(true, QStringLiteral("alicea"));

    QCOMPARE(m_model->removeNamed(QStringLiteral("aLiCe")), 3);
    QCOMPARE(childTexts(true), QStringList{"alicea"});
    QCOMPARE(childTexts(false), QStringList{"bobby"});
    QCOMPARE(m_model->buddyCount(), 2);
    QVERIFY(m_model->indexesNamed(QStringLiteral("alice")).isEmpty());
    QCOMPARE(m_model->removeNamed(QStringLiteral("alice")), 0);
    // Removal keeps the other nodes findable at their new rows.
    const QModelIndex bobby = m_model->indexesNamed(QStringLiteral("BOBBY")).value(0);
    QCOMPARE(BuddyTreeModel::text(bobby), QStringLiteral("bobby"));
    QCOMPARE(m_model->indexOfKey(QStringLiteral("f6")), bobby);
}

// The group captions can be found by name, as hasNodeNamed shows further down, so removal by name
// has to pass over them itself.
void TestBuddyTreeModel::removeNamedNeverTakesAGroup() {
    add(true, QStringLiteral("alice"));
    QCOMPARE(m_model->removeNamed(QStringLiteral("online buddies")), 0);
    QCOMPARE(m_model->removeNamed(QStringLiteral("Offline Buddies")), 0);
    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(childTexts(true), QStringList{"alice"});
}

void TestBuddyTreeModel::unreadBuddiesHaveTheUnreadFont() {
    // The windows layer hands the model a bold font; any value stands for it here.
    const QVariant unreadFont(QStringLiteral("bold"));
    m_model->setUnreadFont(unreadFont);
    const QModelIndex online = add(true, QStringLiteral("Alice"));
    add(false, QStringLiteral("bobby"));
    QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);

    m_model->setUnread(QStringLiteral("ALICE"), true);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), online);
    // Argument 2 of dataChanged is the list of changed roles; naming the font alone tells views
    // that text and picture stayed as they were.
    QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{Qt::FontRole});
    QCOMPARE(online.data(Qt::FontRole), unreadFont);
    // The text stays the name: lookups go by it.
    QCOMPARE(BuddyTreeModel::text(online), QStringLiteral("Alice"));
    QVERIFY(!m_model->indexesNamed(QStringLiteral("bobby")).first().data(Qt::FontRole).isValid());
    QVERIFY(!m_model->groupIndex(true).data(Qt::FontRole).isValid());
    // Set again: no change to tell of.
    m_model->setUnread(QStringLiteral("alice"), true);
    QCOMPARE(changed.size(), 1);

    // A node added later for the name (the buddy going offline) has it too, until read.
    QCOMPARE(m_model->removeNamed(QStringLiteral("alice")), 1);
    const QModelIndex offline = add(false, QStringLiteral("alice"));
    QCOMPARE(offline.data(Qt::FontRole), unreadFont);
    m_model->setUnread(QStringLiteral("Alice"), false);
    QVERIFY(!offline.data(Qt::FontRole).isValid());
    QVERIFY(!m_model->isUnread(QStringLiteral("alice")));
}

void TestBuddyTreeModel::removeNodeTakesOnlyBuddies() {
    const QModelIndex alice = add(true, QStringLiteral("alice"));
    QVERIFY(!m_model->removeNode(m_model->groupIndex(true)));
    QVERIFY(!m_model->removeNode(QModelIndex()));
    // nodeCount includes the groups: two of them and alice make 3.
    QCOMPARE(m_model->nodeCount(), 3);
    QVERIFY(m_model->removeNode(alice));
    QCOMPARE(m_model->nodeCount(), 2);
    QVERIFY(!m_model->hasNodeNamed(QStringLiteral("alice")));
}

void TestBuddyTreeModel::indexOfKeyFindsEveryNode() {
    add(true, QStringLiteral("carol"));
    add(false, QStringLiteral("alice"));
    add(true, QStringLiteral("bobby"));
    QCOMPARE(m_model->indexOfKey(QStringLiteral("f1")), m_model->groupIndex(true));
    QCOMPARE(m_model->indexOfKey(QStringLiteral("f2")), m_model->groupIndex(false));
    for (const BuddyTreeModel::Buddy& buddy : m_model->buddies()) {
        const QModelIndex index = m_model->indexOfKey(buddy.key);
        QCOMPARE(BuddyTreeModel::text(index), buddy.text);
        QCOMPARE(BuddyTreeModel::key(index), buddy.key);
    }
    QCOMPARE(BuddyTreeModel::text(m_model->indexOfKey(QStringLiteral("n5"))),
             QStringLiteral("bobby"));
    // The letter must match the group.
    QVERIFY(!m_model->indexOfKey(QStringLiteral("f5")).isValid());
    QVERIFY(!m_model->indexOfKey(QStringLiteral("n99")).isValid());
    QVERIFY(!m_model->indexOfKey(QStringLiteral("x3")).isValid());
    QVERIFY(!m_model->indexOfKey(QString()).isValid());
}

void TestBuddyTreeModel::countsAndNamesForTheAddBuddyChecks() {
    // Even numbers go online and odd ones offline, 37 each. With the groups that is 76 nodes, one
    // short of the limit; the next buddy makes 77 nodes and reaches it.
    for (int i = 0; i < 74; ++i)
        add(i % 2 == 0, QStringLiteral("user%1").arg(i, 3, 10, QLatin1Char('0')));
    QCOMPARE(m_model->nodeCount(), 76);
    QVERIFY(!m_model->buddyLimitReached());
    add(false, QStringLiteral("last1"));
    QCOMPARE(m_model->nodeCount(), 77);
    QVERIFY(m_model->buddyLimitReached());

    QVERIFY(m_model->hasNodeNamed(QStringLiteral("USER003")));
    // Group captions count as names in use here, unlike in removeNamed.
    QVERIFY(m_model->hasNodeNamed(QStringLiteral("online BUDDIES")));
    QVERIFY(!m_model->hasNodeNamed(QStringLiteral("user999")));

    const QList<BuddyTreeModel::Buddy> all = m_model->buddies();
    QCOMPARE(all.size(), 75);
    // buddies() lists the online group before the offline one, and leaves the groups themselves
    // out: 75 entries for 77 nodes.
    QVERIFY(all.first().online);
    QVERIFY(!all.last().online);
    QCOMPARE(all.first().text, QStringLiteral("user000"));
}

void TestBuddyTreeModel::addingWithoutGroupsFails() {
    add(true, QStringLiteral("alice"));
    // clear takes the groups as well, where ResetBuddyTree would put them back.
    m_model->clear();
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_model->nodeCount(), 0);
    try {
        add(true, QStringLiteral("bobby"));
        // Reached if add did not throw; QFAIL then ends the test.
        QFAIL("a buddy was added to a tree without groups");
    } catch (const Failure& failure) {
        QCOMPARE(failure.number(), int(Failure::ObjectNotSet));
    }
    QCOMPARE(m_model->rowCount(), 0);
}

void TestBuddyTreeModel::theTreeHasALimit() {
    {
        BuddyTreeModel::Batch batch(*m_model);
        for (int i = 0; i < BuddyTreeModel::MaxBuddyNodes; ++i)
            add(i % 2 == 0, QStringLiteral("u%1").arg(i));
    }
    QCOMPARE(m_model->buddyCount(), BuddyTreeModel::MaxBuddyNodes);
    // The refused add leaves the count as it was, so the exception comes without a half-added
    // node.
    QVERIFY_THROWS_EXCEPTION(Failure, add(true, QStringLiteral("onemore")));
    QCOMPARE(m_model->buddyCount(), BuddyTreeModel::MaxBuddyNodes);
    // Presence removal still works at the limit, and frees room.
    QCOMPARE(m_model->removeNamed(QStringLiteral("U7")), 1);
    QVERIFY(add(true, QStringLiteral("onemore")).isValid());
}

// The serial alone must be unique. The second add would have the key f3 beside n3, a different
// text, and is refused all the same.
void TestBuddyTreeModel::aSerialIsUsedOnce() {
    const qint32 serial = m_model->nextNodeKeySerial();
    m_model->addBuddy(true, QStringLiteral("alice"), serial);
    QVERIFY_THROWS_EXCEPTION(Failure, m_model->addBuddy(false, QStringLiteral("bobby"), serial));
    QCOMPARE(m_model->buddyCount(), 1);
}

// The guiless main makes a QCoreApplication, so these tests can't use widgets or build a real
// QFont. The moc include after it is needed because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestBuddyTreeModel)
#include "tst_buddytreemodel.moc"
