// A record stream timed by its owner (kelvo-server times all its command streams with one
// timer): it must end quiet times and waits exactly when a self-timed stream would, never
// earlier, and never on its own.

#include "wire/recordstream.h"

#include <QSignalSpy>
#include <QtTest>

class TestRecordStreamOwnerTimed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quietTimeEndsAtItsDeadline_data();
    void quietTimeEndsAtItsDeadline();
    void newBytesMoveTheQuietTime();
    void unfinishedTailIsDroppedAtItsWait();
    void resetStopsTheDeadlines();
};

namespace {

constexpr int QuietMs = 5;
constexpr int WaitMs = 200;

RecordStream::Config config() {
    RecordStream::Config c;
    c.fieldSeparator = " /:/ ";
    c.fieldsNeeded = [](QByteArrayView word) {
        return word == "cmdSU" ? 2 : word == "cmdPM" ? 7 : 1;
    };
    c.quietTimeMs = QuietMs;
    c.maxTailWaitMs = WaitMs;
    c.ownerTimed = true;
    return c;
}

QStringList takeAll(RecordStream& stream) {
    QStringList records;
    while (stream.hasRecord())
        records << stream.takeRecord().fields().join(QLatin1Char('|'));
    return records;
}

} // namespace

void TestRecordStreamOwnerTimed::quietTimeEndsAtItsDeadline_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("atOnce");
    QTest::addColumn<QStringList>("afterQuiet");
    QTest::newRow("command alone")
        << QByteArray(" ## cmdSU /:/ ab") << QStringList() << QStringList{"cmdSU|ab"};
    QTest::newRow("complete one, then one alone")
        << QByteArray(" ## cmdSU /:/ a ## cmdSU /:/ b") << QStringList{"cmdSU|a"}
        << QStringList{"cmdSU|b"};
    QTest::newRow("unknown word alone")
        << QByteArray(" ## cmdXX") << QStringList() << QStringList{"cmdXX"};
}

void TestRecordStreamOwnerTimed::quietTimeEndsAtItsDeadline() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, atOnce);
    QFETCH(QStringList, afterQuiet);
    RecordStream stream(config());
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    const qint64 before = RecordStream::clockUs();
    stream.feed(QByteArrayView(bytes));
    const qint64 after = RecordStream::clockUs();
    QCOMPARE(takeAll(stream), atOnce);

    const qint64 deadline = stream.nextDeadlineUs();
    QVERIFY(deadline >= before + QuietMs * 1000);
    QVERIFY(deadline <= after + QuietMs * 1000);
    // Not a microsecond early, and nothing on its own however long the owner waits.
    stream.deadlinesReached(deadline - 1);
    QCOMPARE(takeAll(stream), QStringList());
    const int signalled = ready.count();
    QTest::qWait(3 * QuietMs);
    QCOMPARE(ready.count(), signalled);
    QVERIFY(!stream.hasRecord());

    stream.deadlinesReached(deadline);
    QCOMPARE(takeAll(stream), afterQuiet);
    QCOMPARE(ready.count(), signalled); // the owner takes them after the call
    QCOMPARE(stream.nextDeadlineUs(), qint64(-1));
    QVERIFY(stream.isIdle());
}

void TestRecordStreamOwnerTimed::newBytesMoveTheQuietTime() {
    RecordStream stream(config());
    stream.feed(QByteArrayView(" ## cmdSU /:/ a"));
    const qint64 first = stream.nextDeadlineUs();
    QTest::qWait(2);
    stream.feed(QByteArrayView("bc"));
    const qint64 second = stream.nextDeadlineUs();
    QVERIFY(second > first);
    stream.deadlinesReached(first);
    QCOMPARE(takeAll(stream), QStringList());
    stream.deadlinesReached(second);
    QCOMPARE(takeAll(stream), QStringList{"cmdSU|abc"});
}

void TestRecordStreamOwnerTimed::unfinishedTailIsDroppedAtItsWait() {
    RecordStream stream(config());
    QSignalSpy dropped(&stream, &RecordStream::tailDropped);
    const qint64 before = RecordStream::clockUs();
    stream.feed(QByteArrayView(" ## cmdPM /:/ a /:/ b"));
    // Fields missing: no quiet time, only the wait for the rest.
    const qint64 deadline = stream.nextDeadlineUs();
    QVERIFY(deadline >= before + WaitMs * 1000);
    stream.deadlinesReached(deadline - 1);
    QCOMPARE(dropped.count(), 0);
    stream.deadlinesReached(deadline);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.first().at(1).toBool(), false); // not too large: waited too long
    QVERIFY(!stream.hasRecord());
    QCOMPARE(stream.nextDeadlineUs(), qint64(-1));
    // What follows belongs to the dropped command until the next separator.
    stream.feed(QByteArrayView(" /:/ c ## cmdSU /:/ d ## "));
    QCOMPARE(takeAll(stream), QStringList{"cmdSU|d"});
}

void TestRecordStreamOwnerTimed::resetStopsTheDeadlines() {
    RecordStream stream(config());
    stream.feed(QByteArrayView(" ## cmdSU /:/ a"));
    QVERIFY(stream.nextDeadlineUs() > 0);
    stream.reset();
    QCOMPARE(stream.nextDeadlineUs(), qint64(-1));
    stream.deadlinesReached(RecordStream::clockUs() + qint64(WaitMs) * 2000);
    QVERIFY(!stream.hasRecord());
}

QTEST_GUILESS_MAIN(TestRecordStreamOwnerTimed)
#include "tst_recordstreamownertimed.moc"
