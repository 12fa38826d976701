/*
 * Checks the member list as a plain model, without a window or a connection. Short scripts of
 * steps state the rules, and random lists then show that adding a whole list gives the same result
 * as adding its names one by one. The other tests cover what views depend on: a big list arrives
 * as a single reset, lookups by name agree with the rows, and a full list takes no new names. The
 * model tester, where attached, checks the model's consistency each time it signals a change.
 */
#include "conference/conferencemembers.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

// The member list rules: one entry per name without regard to letter case, adding moves the
// name to the end with the new spelling, removing takes the first match.
class TestConferenceMembers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data();
    void rules();
    void wholeListMatchesOneByOne();
    void wholeListIsOneChange();
    void lookupsIgnoreLetterCase();
    void viewsFollowEveryChange();
    void fullListRefusesNewNames();
};

// Each step: "+name" adds, "-name" removes, "*a,b,c" adds a whole list.
void TestConferenceMembers::rules_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("added in order")
        << QStringList{"+alice", "+bobby", "+carol"} << QStringList{"alice", "bobby", "carol"};
    QTest::newRow("other letter case replaces and moves to the end")
        << QStringList{"+alice", "+bobby", "+ALICE"} << QStringList{"bobby", "ALICE"};
    QTest::newRow("same name again moves it to the end")
        << QStringList{"+alice", "+bobby", "+alice"} << QStringList{"bobby", "alice"};
    QTest::newRow("remove ignores letter case")
        << QStringList{"+alice", "+Bobby", "-BOBBY"} << QStringList{"alice"};
    QTest::newRow("remove of an absent name changes nothing")
        << QStringList{"+alice", "-zed"} << QStringList{"alice"};
    QTest::newRow("remove then add again")
        << QStringList{"+alice", "-alice", "+Alice"} << QStringList{"Alice"};
    // ALICE removes alice and goes to the end, giving bobby, ALICE; Bobby then does the same to
    // bobby, giving ALICE, Bobby.
    QTest::newRow("list with case twins keeps the last spelling")
        << QStringList{"*alice,bobby,ALICE,Bobby"} << QStringList{"ALICE", "Bobby"};
    // ALICE takes alice out from between carol and dave, who keep their order, and the names of
    // the list follow them.
    QTest::newRow("list onto members: untouched ones stay first")
        << QStringList{"+carol", "+alice", "+dave", "*ALICE,erin"}
        << QStringList{"carol", "dave", "ALICE", "erin"};
    // The text splits into "", "alice" and "". The second empty name replaces the first and moves
    // to the end, so one remains, after alice.
    QTest::newRow("empty names are members like any other")
        << QStringList{"*,alice,"} << QStringList{"alice", ""};
}

namespace {

// Anything that starts with neither "+" nor "-" is taken as a list, so a step must carry one of
// the three signs. The split keeps empty parts, which the row with empty names relies on.
void apply(ConferenceMembers& members, const QString& step) {
    const QString arg = step.mid(1);
    if (step.startsWith(u'+'))
        members.addMember(arg);
    else if (step.startsWith(u'-'))
        members.removeMember(arg);
    else
        members.addMembers(arg.split(u','));
}

// Draws a number below "distinct" and one of four spellings that differ only in letter case. With
// 40 numbers and up to 59 names, repeats and case twins are common, and those are the cases where
// the order is easy to get wrong.
QStringList randomNames(QRandomGenerator& random, int count, int distinct) {
    static const char* spellings[] = {"user", "USER", "User", "uSer"};
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << QString::fromLatin1(spellings[random.bounded(4)]) +
                     QString::number(random.bounded(distinct));
    }
    return names;
}

} // namespace

void TestConferenceMembers::rules() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    ConferenceMembers members;
    // Attached before the first step, so it follows every change the script makes.
    QAbstractItemModelTester tester(&members,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const QString& step : steps)
        apply(members, step);
    QCOMPARE(members.names(), expected);
    QCOMPARE(members.count(), expected.size());
}

void TestConferenceMembers::wholeListMatchesOneByOne() {
    // The whole-list path builds its result directly; it must agree with adding the names one
    // after the other, whatever the mix of repeats, spellings and members already present.
    QRandomGenerator random(20240102);
    for (int round = 0; round < 200; ++round) {
        const QStringList before = randomNames(random, random.bounded(30), 40);
        const QStringList list = randomNames(random, random.bounded(60), 40);
        ConferenceMembers oneByOne;
        ConferenceMembers whole;
        // Both lists start from the same members, so a difference afterwards can only come from
        // the way the second list was added.
        for (const QString& name : before) {
            oneByOne.addMember(name);
            whole.addMember(name);
        }
        for (const QString& name : list)
            oneByOne.addMember(name);
        whole.addMembers(list);
        QCOMPARE(whole.names(), oneByOne.names());
        // The index agrees with the entries afterwards.
        for (int row = 0; row < whole.count(); ++row)
            QCOMPARE(whole.rowOf(whole.name(row).toLower()), row);
        // Removing a name right after the whole-list path shows that the index it left still works
        // for changes. An empty list has no first name, so "user1" is tried instead, present or
        // not; both sides must give the same answer.
        QVERIFY(whole.removeMember(list.value(0, QStringLiteral("user1"))) ==
                oneByOne.removeMember(list.value(0, QStringLiteral("user1"))));
        QCOMPARE(whole.names(), oneByOne.names());
    }
}

// Views are told once, by a reset, and not 5000 times. Should the whole-list path fall back to
// adding names singly, the insert count would give it away.
void TestConferenceMembers::wholeListIsOneChange() {
    ConferenceMembers members;
    QSignalSpy resets(&members, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&members, &QAbstractItemModel::rowsInserted);
    QStringList names;
    for (int i = 0; i < 5000; ++i)
        names << QStringLiteral("member%1").arg(i);
    members.addMembers(names);
    QCOMPARE(members.count(), 5000);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserts.count(), 0);
    QCOMPARE(members.name(4999), QStringLiteral("member4999"));
    // The index is complete after the reset and finds a name in any letter case.
    QCOMPARE(members.rowOf(QStringLiteral("MEMBER2500")), 2500);
}

void TestConferenceMembers::lookupsIgnoreLetterCase() {
    ConferenceMembers members;
    members.addMembers({"Alice", "bobby"});
    QVERIFY(members.contains("ALICE"));
    QVERIFY(members.contains("Bobby"));
    QVERIFY(!members.contains("carol"));
    QCOMPARE(members.rowOf("alice"), 0);
    QCOMPARE(members.rowOf("BOBBY"), 1);
    // An absent name gives -1, which is not a valid row.
    QCOMPARE(members.rowOf("nobody"), -1);
}

void TestConferenceMembers::viewsFollowEveryChange() {
    ConferenceMembers members;
    QAbstractItemModelTester tester(&members,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    members.setDecoration(QStringLiteral("picture"));
    members.addMember("alice");
    members.addMember("bobby");
    QCOMPARE(members.index(1).data().toString(), QStringLiteral("bobby"));
    // The decoration belongs to the list and not to a member: bobby was added after it was set and
    // still shows it.
    QCOMPARE(members.index(1).data(Qt::DecorationRole).toString(), QStringLiteral("picture"));
    // The name leaves row 0 and comes back at the end, so the count stays 2 and bobby moves up to
    // row 0.
    members.addMember("ALICE");
    QCOMPARE(members.rowCount(), 2);
    QCOMPARE(members.index(0).data().toString(), QStringLiteral("bobby"));
    QCOMPARE(members.index(1).data().toString(), QStringLiteral("ALICE"));
    // An invalid value takes the decoration away from the rows already there.
    members.setDecoration(QVariant());
    QVERIFY(!members.index(0).data(Qt::DecorationRole).isValid());
    members.clear();
    QCOMPARE(members.rowCount(), 0);
    // Clearing must empty the lookup by name as well as the rows.
    QVERIFY(!members.contains("alice"));
}

void TestConferenceMembers::fullListRefusesNewNames() {
    ConferenceMembers members;
    QStringList names;
    // Ten names more than fit: the whole-list path has to stop at the limit just as single adding
    // does.
    for (int i = 0; i < ConferenceMembers::MaxMembers + 10; ++i)
        names << QStringLiteral("m%1").arg(i);
    members.addMembers(names);
    QCOMPARE(members.count(), ConferenceMembers::MaxMembers);
    // The result tells the caller whether the name is in the list afterwards.
    QVERIFY(!members.addMember("newcomer"));
    QCOMPARE(members.count(), ConferenceMembers::MaxMembers);
    // A member already listed can still be re-spelled.
    QVERIFY(members.addMember("M0"));
    QCOMPARE(members.name(members.count() - 1), QStringLiteral("M0"));
}

// The model needs no widgets, so the test runs without a graphical application.
QTEST_GUILESS_MAIN(TestConferenceMembers)
#include "tst_conferencemembers.moc"
