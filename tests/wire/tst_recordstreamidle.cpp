// RecordStream::isIdle(), which lets kelvo-server drop the command stream of a quiet
// connection: whenever a stream says it is idle, a new stream must read any continuation
// exactly as the old one would.

#include "wire/recordstream.h"

#include <QSignalSpy>
#include <QtTest>

class TestRecordStreamIdle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void idleOnlyWhenNothingIsHeld_data();
    void idleOnlyWhenNothingIsHeld();
    void idleStreamReadsLikeANewOne_data();
    void idleStreamReadsLikeANewOne();
};

namespace {

// Client commands, as the server reads them (cmdSU takes one field, cmdPM six).
RecordStream::Config config() {
    RecordStream::Config c;
    c.fieldSeparator = " /:/ ";
    // The word counts as a field, so one argument gives 2 and six give 7.
    c.fieldsNeeded = [](QByteArrayView word) {
        return word == "cmdSU" ? 2 : word == "cmdPM" ? 7 : 1;
    };
    c.quietTimeMs = 1;
    return c;
}

// Feeds `bytes`, lets the quiet time pass when a tail waits for it, and takes every record.
QStringList feedAndTake(RecordStream& stream, const QByteArray& bytes, bool waitQuiet) {
    QStringList records;
    if (!bytes.isEmpty())
        stream.feed(QByteArrayView(bytes));
    if (waitQuiet) {
        QSignalSpy ready(&stream, &RecordStream::recordsReady);
        // The result is ignored on purpose: a tail that lacks fields never signals, and the wait
        // then simply runs out after 30 ms, long past the quiet time of 1 ms.
        ready.wait(30);
    }
    while (stream.hasRecord())
        records << stream.takeRecord().fields().join(QLatin1Char('|'));
    return records;
}

} // namespace

void TestRecordStreamIdle::idleOnlyWhenNothingIsHeld_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("waitQuiet");
    QTest::addColumn<bool>("idle");
    QTest::newRow("new stream") << QByteArray() << false << true;
    // Nothing in "xyz" can begin a separator, so there is nothing to remember.
    QTest::newRow("bytes before any separator") << QByteArray("xyz") << false << true;
    // The space may begin " ## ". A new stream would not know of it and would miss the separator
    // if "## " came next.
    QTest::newRow("preamble ending in a space") << QByteArray("xy ") << false << false;
    QTest::newRow("preamble ending in \" ##\"") << QByteArray("x ##") << false << false;
    QTest::newRow("command waiting for fields") << QByteArray(" ## cmdPM /:/ a") << true << false;
    QTest::newRow("command waiting for its quiet time")
        << QByteArray(" ## cmdSU /:/ ab") << false << false;
    // After a timed take the stream skips to the next separator, which is just what a new stream
    // does with text in front.
    QTest::newRow("command taken after its quiet time")
        << QByteArray(" ## cmdSU /:/ ab") << true << true;
    // The record is gone, but its " #" may still be the first half of a separator.
    QTest::newRow("taken, but ending in \" #\"")
        << QByteArray(" ## cmdSU /:/ a #") << true << false;
    // Nothing is held, yet the stream is not idle: it would read the next bytes as a command, and
    // a new stream would discard them as text in front.
    QTest::newRow("separator just received") << QByteArray(" ## cmdSU /:/ a ## ") << true << false;
    QTest::newRow("complete commands taken, next begun")
        << QByteArray(" ## cmdSU /:/ a ## cmdS") << false << false;
}

void TestRecordStreamIdle::idleOnlyWhenNothingIsHeld() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, waitQuiet);
    QFETCH(bool, idle);
    RecordStream stream(config());
    feedAndTake(stream, bytes, waitQuiet);
    QCOMPARE(stream.isIdle(), idle);
}

void TestRecordStreamIdle::idleStreamReadsLikeANewOne_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("new stream") << QByteArray();
    QTest::newRow("preamble") << QByteArray("hello");
    QTest::newRow("command taken after its quiet time") << QByteArray(" ## cmdSU /:/ ab");
    QTest::newRow("two commands taken") << QByteArray(" ## cmdSU /:/ a ## cmdSU /:/ bc");
    QTest::newRow("unknown word taken") << QByteArray(" ## cmdXY");
}

void TestRecordStreamIdle::idleStreamReadsLikeANewOne() {
    QFETCH(QByteArray, before);
    // Some of these begin in the middle of a separator. Those give no record in either stream, and
    // a leftover byte in the old one would show up as an extra record.
    const QList<QByteArray> continuations = {
        " ## cmdSU /:/ next",
        "## cmdSU /:/ next",
        "# cmdSU /:/ next",
        "  ## cmdSU /:/ next",
        "junk ## cmdSU /:/ n",
        " ## cmdPM /:/ a /:/ b /:/ t /:/ f /:/ 1 /:/ B",
        " ## cmdSU /:/ x ## cmdSU /:/ y",
    };
    for (const QByteArray& next : continuations) {
        RecordStream old(config());
        feedAndTake(old, before, true);
        // Checked first, since the comparison below only has to hold for a stream that is idle.
        QVERIFY2(old.isIdle(), before.constData());
        RecordStream fresh(config());
        // Both sides wait, because the last command of a continuation has no separator after it
        // and comes out only on quiet time.
        QCOMPARE(feedAndTake(old, next, true), feedAndTake(fresh, next, true));
    }
}

QTEST_GUILESS_MAIN(TestRecordStreamIdle)
#include "tst_recordstreamidle.moc"
