/*
 * Checks how a RecordStream cuts arriving bytes into records at " ## " and into fields at a
 * configurable separator, however the arrivals are split. A test feeds bytes, drains the queue
 * with takeAll() and compares the result with literal lists or with what Wire::splitArrival()
 * makes of the whole buffer. The piece after the last separator, the tail, is held until a
 * separator, the quiet time or finish() ends it, or until it is dropped for its size or its wait.
 * Timers fire only inside QSignalSpy::wait(), so feeds with no wait between them cannot be parted
 * by a timeout.
 */
#include "wire/recordstream.h"
#include "wire/wirecodec.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The field counts of the client's records that these tests use; anything else needs 1.
int testFieldsNeeded(QByteArrayView code) {
    // The count includes the code itself: "+LOn /$/ alice" is two fields, and a whole "+PM" is the
    // code and five values.
    if (code == "+LOn" || code == "+LOff")
        return 2;
    if (code == "+PM")
        return 6;
    return 1;
}

// Limits and times keep their defaults here; a test that depends on a certain limit or a short
// time sets it on its own copy.
RecordStream::Config testConfig() {
    RecordStream::Config config;
    config.fieldsNeeded = testFieldsNeeded;
    return config;
}

// Empties the queue, so a second call returns only what was queued since the first. The held tail
// is not touched.
QList<QStringList> takeAll(RecordStream& stream) {
    QList<QStringList> records;
    while (stream.hasRecord())
        records.append(stream.takeRecord().fields());
    return records;
}

// The expected result for a whole buffer. Unlike a stream that has not been finished, it includes
// the piece after the last separator, and like the stream it leaves out the text before the first
// one.
QList<QStringList> reference(const QByteArray& bytes) {
    QList<QStringList> records;
    for (const ServerMessage& m : Wire::splitArrival(bytes))
        records.append(m.fields());
    return records;
}

// A stream with a bit of everything: text in front, codes without fields, empty records and
// fields, a trailing empty field, every byte value, separator look-alikes.
QByteArray mixedStream() {
    // Eight records follow "junk #". "bob ##  ## +PM" has two separators back to back and so an
    // empty record between them, while "c## # ### /$" holds no full separator and must stay inside
    // one field.
    QByteArray bytes("junk # ## +LOn /$/ alice ## +LOff /$/ bob ##  ## +PM /$/ carol /$/ "
                     "hi%%there /$/ MS Sans Serif /$/ 8.25 /$/  ## +XYZ ## +FR /$/ a /$/ "
                     "/$/ c## # ### /$ /$/  ## +CO /$/ ");
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    bytes.append(" ## +LOn /$/ dave");
    return bytes;
}

} // namespace

class TestRecordStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneArrivalMatchesTheSplit();
    void splitAtEveryOffset();
    void splitAtEveryPairOfOffsets();
    void byteByByte();
    void recordsShareTheArrival();
    // Qt Test runs the slot with the _data suffix first and then calls its namesake once for each
    // row, so the two names must stay in step.
    void textBeforeTheFirstSeparator_data();
    void textBeforeTheFirstSeparator();
    void longPreambleIsNotHeld();

    // These depend on real time. A wait that should succeed gets up to 1000 ms and returns as soon
    // as the signal comes; a wait that should fail runs its full length.
    void completeTailWaitsForQuietTime();
    void tailLackingFieldsWaits();
    void emptyTailWaits();
    void newDataRestartsQuietTime();
    void afterQuietTimeTheRestIsDiscarded();
    void separatorCutAtQuietTime();

    void recordTooLargeInOneArrival();
    void recordTooLargeInPieces();
    void recordAtTheLimit();
    void tenMebibyteRecordStaysBounded();
    void tailWaitingTooLong();
    void timersWaitWhileTheReaderIsBehind();

    void finishQueuesTheTail();
    void resetForgetsEverything();
    void millionEmptyRecords();
    void commandSeparator();
};

void TestRecordStream::oneArrivalMatchesTheSplit() {
    RecordStream stream(testConfig());
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    const QByteArray bytes = mixedStream();
    stream.feed(bytes);
    // Seven records became complete in this one feed, but the signal comes once per arrival and
    // not once per record.
    QCOMPARE(ready.count(), 1);
    QList<QStringList> expected = reference(bytes);
    const QStringList last = expected.takeLast(); // held back: no separator after it yet
    QCOMPARE(takeAll(stream), expected);
    // The tail has no separator after it; finish() is what turns it into a record without waiting
    // for the quiet time.
    stream.finish();
    QCOMPARE(takeAll(stream), QList<QStringList>{last});
    QCOMPARE(stream.pendingBytes(), 0);
}

void TestRecordStream::splitAtEveryOffset() {
    const QByteArray bytes = mixedStream();
    const QList<QStringList> expected = reference(bytes);
    // Guards the test data: if splitAtEveryOffset() compared two short or empty lists, it would
    // prove little.
    QCOMPARE(expected.size(), 8);
    // Both ends are included, so the first or the second arrival is empty at cut 0 and at the full
    // size. An empty arrival must change nothing.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        RecordStream stream(testConfig());
        QList<QStringList> got;
        stream.feed(QByteArrayView(bytes).first(cut));
        got += takeAll(stream);
        stream.feed(QByteArrayView(bytes).sliced(cut));
        got += takeAll(stream);
        stream.finish();
        got += takeAll(stream);
        QVERIFY2(got == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void TestRecordStream::splitAtEveryPairOfOffsets() {
    // Records not taken between arrivals, and three pieces.
    const QByteArray bytes("x ## +LOn /$/ a ## +PM /$/ b /$/ c /$/ d /$/ e /$/ f ##  ## +LOff");
    const QList<QStringList> expected = reference(bytes);
    // The 65 bytes give 66 cut positions and 2211 pairs with i <= j. Where i equals j the middle
    // piece is empty.
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        for (qsizetype j = i; j <= bytes.size(); ++j) {
            RecordStream stream(testConfig());
            stream.feed(QByteArrayView(bytes).first(i));
            stream.feed(QByteArrayView(bytes).sliced(i, j - i));
            stream.feed(QByteArrayView(bytes).sliced(j));
            // The last record is a bare "+LOff", one field short of what testFieldsNeeded() asks
            // for. finish() queues it all the same.
            stream.finish();
            QVERIFY2(takeAll(stream) == expected,
                     qPrintable(QStringLiteral("%1 %2").arg(i).arg(j)));
        }
    }
}

void TestRecordStream::byteByByte() {
    const QByteArray bytes = mixedStream();
    RecordStream stream(testConfig());
    QList<QStringList> got;
    for (const char b : bytes) {
        // The view points at a loop variable that is gone after this pass, so the stream has to
        // copy whatever it keeps from it.
        stream.feed(QByteArrayView(&b, 1));
        got += takeAll(stream);
    }
    stream.finish();
    got += takeAll(stream);
    QCOMPARE(got, reference(bytes));
}

void TestRecordStream::recordsShareTheArrival() {
    RecordStream stream(testConfig());
    const QByteArray arrival(" ## +LOn /$/ alice ## +LOff /$/ bobby ## ");
    stream.feed(arrival);
    // The closing " ## " completes the second record, so both are queued without any timer.
    QCOMPARE(stream.queuedRecords(), 2);
    const ServerMessage first = stream.takeRecord();
    QCOMPARE(first.fieldBytes(1).data(), arrival.constData() + arrival.indexOf("alice"));
    QCOMPARE(stream.takeRecord().field(1), QStringLiteral("bobby"));
    QVERIFY(!stream.hasRecord());
    // Taking from an empty queue is allowed and gives an empty message.
    QVERIFY(stream.takeRecord().isEmpty());
}

void TestRecordStream::textBeforeTheFirstSeparator_data() {
    QTest::addColumn<QByteArrayList>("arrivals");
    QTest::addColumn<QList<QStringList>>("records");
    const QList<QStringList> one{{"+LOn", "a"}};
    // The text in front looks like a record, but its beginning may have been missed, so nothing
    // before the first separator counts.
    QTest::newRow("text in front") << QByteArrayList{"+LI /$/ Login=True ## +LOn /$/ a ## "} << one;
    // The " #" at the end of the first arrival has to be remembered, or the "# " that follows
    // would not complete a separator and the record would be lost as more text in front.
    QTest::newRow("separator cut in the text in front")
        << QByteArrayList{"abc #", "# +LOn /$/ a ## "} << one;
    QTest::newRow("separator cut after its first byte")
        << QByteArrayList{"abc ", "## +LOn /$/ a ## "} << one;
    QTest::newRow("in three arrivals") << QByteArrayList{"abc", " #", "# +LOn /$/ a ## "} << one;
    // Only the first separator has discarded text before it: "x" is gone, while "y" is a record.
    QTest::newRow("only the very first")
        << QByteArrayList{"x ## +LOn /$/ a ## y ## "} << QList<QStringList>{{"+LOn", "a"}, {"y"}};
    // Without a separator both arrivals are text in front, even though each looks like a whole
    // record.
    QTest::newRow("no separator at all")
        << QByteArrayList{"+LOn /$/ a", "+LOn /$/ b"} << QList<QStringList>{};
}

void TestRecordStream::textBeforeTheFirstSeparator() {
    QFETCH(QByteArrayList, arrivals);
    QFETCH(QList<QStringList>, records);
    RecordStream stream(testConfig());
    for (const QByteArray& arrival : arrivals)
        stream.feed(arrival);
    QCOMPARE(takeAll(stream), records);
}

void TestRecordStream::longPreambleIsNotHeld() {
    RecordStream stream(testConfig());
    QSignalSpy dropped(&stream, &RecordStream::tailDropped);
    const QByteArray chunk(64 * 1024, 'x');
    // 80 chunks of 64 KiB make 5 MiB. At most the three bytes " ##" could be the start of a
    // separator, so fewer than four need to be held at any time.
    for (int i = 0; i < 80; ++i) {
        stream.feed(chunk);
        QVERIFY(stream.pendingBytes() < 4);
    }
    stream.feed(QByteArray(" ## +LOn /$/ a ## "));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "a"}}));
    // Discarding text in front is normal and is not reported as a dropped tail.
    QCOMPARE(dropped.count(), 0);
}

void TestRecordStream::completeTailWaitsForQuietTime() {
    RecordStream stream(testConfig());
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    stream.feed(QByteArray(" ## +LOn /$/ alice"));
    // Both fields are there, but "alice" may still be growing, so nothing is handed out during the
    // feed itself.
    QCOMPARE(ready.count(), 0);
    QVERIFY(!stream.hasRecord());
    QVERIFY(ready.wait(1000));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "alice"}}));
    // An unknown code needs only itself.
    stream.feed(QByteArray(" ## +XYZ"));
    // The leading " ## " of this arrival ends the record that was taken on quiet time; without it
    // "+XYZ" would be discarded as the rest of that record.
    QVERIFY(ready.wait(1000));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+XYZ"}}));
}

void TestRecordStream::tailLackingFieldsWaits() {
    RecordStream::Config config = testConfig();
    config.quietTimeMs = 1;
    RecordStream stream(config);
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    stream.feed(QByteArray(" ## +PM /$/ bob /$/ hi"));
    // Three of six fields are present. 100 ms is far beyond the quiet time of 1 ms, so it is the
    // missing fields that hold the record back.
    QVERIFY(!ready.wait(100));
    QVERIFY(!stream.hasRecord());
    // The code itself may still be growing: "+LO" needs one field, "+LOn" two.
    stream.feed(QByteArray(" /$/ Arial /$/ 10 /$/ B ## +LO"));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+PM", "bob", "hi", "Arial", "10", "B"}}));
    // No event loop has run since "+LO" arrived, so its quiet time cannot have ended. From here on
    // the code is "+LOn" and needs a second field.
    stream.feed(QByteArray("n"));
    QVERIFY(!ready.wait(50));
    // A field separator that is cut short does not yet begin a field, so the count stays at one.
    stream.feed(QByteArray(" /$"));
    QVERIFY(!ready.wait(50));
    stream.feed(QByteArray("/ "));
    QVERIFY(ready.wait(1000)); // an empty last field is a field
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", ""}}));
}

void TestRecordStream::emptyTailWaits() {
    RecordStream::Config config = testConfig();
    config.quietTimeMs = 1;
    RecordStream stream(config);
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    stream.feed(QByteArray(" ## +FR ## "));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+FR"}}));
    // The feed above has already signalled once, but wait() reports only signals that come while
    // it runs. An empty tail after a separator means that nothing has begun yet, so no quiet time
    // turns it into a record.
    QVERIFY(!ready.wait(50));
    stream.feed(QByteArray("+FR"));
    QVERIFY(ready.wait(1000));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+FR"}}));
}

void TestRecordStream::newDataRestartsQuietTime() {
    RecordStream stream(testConfig());
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    // "+LOn /$/ ali" already has its two fields and could be taken as it stands. One signal and
    // "alice" show that the two pieces became one record.
    stream.feed(QByteArray(" ## +LOn /$/ ali"));
    stream.feed(QByteArray("ce"));
    QVERIFY(ready.wait(1000));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "alice"}}));
}

void TestRecordStream::afterQuietTimeTheRestIsDiscarded() {
    RecordStream stream(testConfig());
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    stream.feed(QByteArray(" ## +LOn /$/ alice"));
    QVERIFY(ready.wait(1000));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "alice"}}));
    // The rest of a record that was taken as it stood belongs to no record.
    stream.feed(QByteArray("smith ## +LOff /$/ bob ## "));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOff", "bob"}}));
}

void TestRecordStream::separatorCutAtQuietTime() {
    RecordStream stream(testConfig());
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    stream.feed(QByteArray(" ## +LOn /$/ alice #"));
    QVERIFY(ready.wait(1000));
    // By the end of the quiet time the " #" counts as text of the field, because nothing followed
    // to make it a separator.
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "alice #"}}));
    // The " #" handed out above still counts towards a separator. Were it forgotten, "# +LOff /$/
    // bob" would be skipped as the rest of the first record, as there is no other " ## " before
    // it.
    stream.feed(QByteArray("# +LOff /$/ bob ## "));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOff", "bob"}}));
}

void TestRecordStream::recordTooLargeInOneArrival() {
    RecordStream::Config config = testConfig();
    config.maxTailBytes = 64;
    RecordStream stream(config);
    QSignalSpy dropped(&stream, &RecordStream::tailDropped);
    // 8 bytes of code and field separator plus 100 make 108, over the limit of 64. The 64 bytes of
    // 'y' further on are exactly at the limit and are kept.
    const QByteArray big = "+PM /$/ " + QByteArray(100, 'x');
    stream.feed(" ## +LOn /$/ a ## " + big + " ## +LOff /$/ b ## " + QByteArray(64, 'y') + " ## ");
    QCOMPARE(dropped.count(), 1);
    // The signal carries the size of what was dropped, and then true when the size was the reason;
    // tailWaitingTooLong() sees false there.
    QCOMPARE(dropped.at(0).at(0).value<qsizetype>(), big.size());
    QCOMPARE(dropped.at(0).at(1).toBool(), true);
    QCOMPARE(takeAll(stream),
             (QList<QStringList>{{"+LOn", "a"}, {"+LOff", "b"}, {QString(64, 'y')}}));
    // A tail that is too large already is not held.
    stream.feed(big);
    QCOMPARE(dropped.count(), 2);
    QVERIFY(stream.pendingBytes() < 4);
    stream.feed(QByteArray("more of it ## +LOn /$/ c ## "));
    // The rest of a dropped record is skipped up to the next separator and is not reported a
    // second time.
    QCOMPARE(dropped.count(), 2);
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "c"}}));
}

void TestRecordStream::recordTooLargeInPieces() {
    RecordStream::Config config = testConfig();
    config.maxTailBytes = 64;
    RecordStream stream(config);
    QSignalSpy dropped(&stream, &RecordStream::tailDropped);
    const QByteArray bytes =
        " ## +LOn /$/ a ## +PM /$/ " + QByteArray(200, 'x') + " ## +LOff /$/ b ## ";
    QList<QStringList> got;
    for (const char b : bytes) {
        stream.feed(QByteArrayView(&b, 1));
        got += takeAll(stream);
        // Queued records count as pending too, so the check comes after takeAll() and measures the
        // held tail alone.
        QVERIFY(stream.pendingBytes() <= 64);
    }
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(1).toBool(), true);
    QCOMPARE(got, (QList<QStringList>{{"+LOn", "a"}, {"+LOff", "b"}}));
}

void TestRecordStream::recordAtTheLimit() {
    RecordStream::Config config = testConfig();
    config.maxTailBytes = 64;
    RecordStream stream(config);
    QSignalSpy dropped(&stream, &RecordStream::tailDropped);
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    // Exactly at the limit, with the separator after it arriving byte by byte: kept.
    const QByteArray record = "+PM /$/ " + QByteArray(56, 'x');
    QCOMPARE(record.size(), 64);
    for (const char b : " ## " + record + " ## ")
        stream.feed(QByteArrayView(&b, 1));
    // With " ##" behind it the tail held 67 bytes for a moment. Bytes that may begin a separator
    // do not count against the limit until it is clear that they do not.
    QCOMPARE(dropped.count(), 0);
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+PM", QString(56, 'x')}}));
    // One byte over: dropped at once.
    stream.feed(record + "y");
    QCOMPARE(dropped.count(), 1);
    stream.feed(QByteArray(" ## "));
    // This separator only ends the skipping; the dropped record leaves no empty one behind.
    QVERIFY(!stream.hasRecord());
    // Over the limit only with what may begin a separator, and the connection ends: the
    // record as it stands is too large, dropped and not handed on.
    stream.feed(record.left(63) + " #");
    // 63 bytes and " #" make 65, but the last two may still open a separator. Only finish()
    // settles that they belong to the record.
    QCOMPARE(dropped.count(), 1);
    stream.finish();
    QCOMPARE(dropped.count(), 2);
    QVERIFY(!stream.hasRecord());
    // Over the limit only with the beginning of a separator, taken after the quiet time: the
    // record as it stands is too large.
    stream.feed(" ## +LOn /$/ " + QByteArray(55, 'z') + " #");
    // finish() began a new stream, hence the leading " ## ". The record is 9 + 55 = 64 bytes
    // without the " #" and 66 with it, and those two count once the quiet time ends.
    QCOMPARE(dropped.count(), 2);
    QVERIFY(dropped.wait(1000));
    QCOMPARE(dropped.count(), 3);
    QVERIFY(!stream.hasRecord());
}

void TestRecordStream::tenMebibyteRecordStaysBounded() {
    RecordStream stream(testConfig());
    QSignalSpy dropped(&stream, &RecordStream::tailDropped);
    stream.feed(QByteArray(" ## +LOn /$/ a ## +PM /$/ "));
    const QByteArray chunk(64 * 1024, 'z');
    // 160 chunks of 64 KiB make 10 MiB for a single record.
    for (int i = 0; i < 160; ++i) {
        stream.feed(chunk);
        // The "+LOn" record stays queued during the loop and counts as pending; the 32 spare bytes
        // leave room for it.
        QVERIFY(stream.pendingBytes() <= RecordStream::MaxTailBytes + 32);
    }
    stream.feed(QByteArray(" ## +LOff /$/ b ## "));
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "a"}, {"+LOff", "b"}}));
    QVERIFY(stream.pendingBytes() < 4);
}

void TestRecordStream::tailWaitingTooLong() {
    RecordStream::Config config = testConfig();
    config.maxTailWaitMs = 30;
    RecordStream stream(config);
    QSignalSpy dropped(&stream, &RecordStream::tailDropped);
    stream.feed(QByteArray(" ## +PM /$/ bob"));
    QVERIFY(dropped.wait(1000));
    QCOMPARE(dropped.count(), 1);
    // "+PM /$/ bob" is 3 + 5 + 3 bytes; the separator in front of it is not counted.
    QCOMPARE(dropped.at(0).at(0).value<qsizetype>(), qsizetype(11));
    QCOMPARE(dropped.at(0).at(1).toBool(), false);
    QVERIFY(!dropped.wait(100)); // once
    // Its late rest is no record of its own.
    stream.feed(QByteArray(" /$/ hi /$/ f /$/ 9 /$/  ## +LOn /$/ a ## "));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "a"}}));
}

// A reader that is behind (records queued, a modal box open) does not read the rest of a held
// tail: that time is neither quiet nor waiting for the server.
void TestRecordStream::timersWaitWhileTheReaderIsBehind() {
    bool busy = true;
    RecordStream::Config config = testConfig();
    config.maxTailWaitMs = 30;
    // The stream asks through this callback, which refers to a local variable, so busy has to be
    // declared before the stream and outlive it.
    config.readerBusy = [&busy] { return busy; };
    RecordStream stream(config);
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    QSignalSpy dropped(&stream, &RecordStream::tailDropped);

    // Cut inside its last field: it must not be taken as whole while the rest lies unread.
    stream.feed(QByteArray(" ## +LOn /$/ bo"));
    // The 100 ms are also well past the 30 ms limit on waiting, so this shows that neither timer
    // acts while the reader is busy.
    QVERIFY(!ready.wait(100));
    QCOMPARE(dropped.count(), 0);
    busy = false;
    stream.feed(QByteArray("bby1 ## "));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "bobby1"}}));

    // Lacking fields: kept past its wait while the reader is behind, dropped once it reads.
    busy = true;
    stream.feed(QByteArray("+PM /$/ bob"));
    QVERIFY(!dropped.wait(100));
    busy = false;
    // Clearing the flag sends the stream nothing. After this call the drop follows although no new
    // bytes arrive.
    stream.restartTailWait();
    QVERIFY(dropped.wait(1000));
    QCOMPARE(dropped.count(), 1);
    // The one signal is from "bobby1"; the incomplete "+PM" was never announced.
    QCOMPARE(ready.count(), 1);
}

void TestRecordStream::finishQueuesTheTail() {
    RecordStream stream(testConfig());
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    stream.feed(QByteArray(" ## +LOn /$/ a ## +PM /$/ cut"));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "a"}}));
    stream.finish();
    // One signal came from the feed and one from finish(), which queues "+PM" although it has only
    // two of its six fields.
    QCOMPARE(ready.count(), 2);
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+PM", "cut"}}));
    // A new stream: its text before the first separator is discarded again.
    stream.feed(QByteArray("+LOn /$/ b ## +LOn /$/ c ## "));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "c"}}));
    stream.finish();
    // The separator after "c" had opened a new, empty tail. finish() queues that as an empty
    // record, whose field list is one empty string and not an empty list.
    QCOMPARE(takeAll(stream), (QList<QStringList>{{""}}));
    stream.finish(); // nothing held: nothing queued
    QVERIFY(!stream.hasRecord());
}

void TestRecordStream::resetForgetsEverything() {
    RecordStream stream(testConfig());
    QSignalSpy ready(&stream, &RecordStream::recordsReady);
    stream.feed(QByteArray(" ## +LOn /$/ a ## +LOn /$/ b"));
    QVERIFY(stream.pendingBytes() > 0);
    stream.reset();
    // reset() removes queued records as well as the held tail, whereas finish() queues the tail.
    QVERIFY(!stream.hasRecord());
    QCOMPARE(stream.pendingBytes(), 0);
    QVERIFY(!ready.wait(50)); // the held tail's quiet time does not fire any more
    // The stream is back before its first separator, so "+LOn /$/ x" is text in front and is
    // discarded.
    stream.feed(QByteArray("+LOn /$/ x ## +LOn /$/ y ## "));
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"+LOn", "y"}}));
}

void TestRecordStream::millionEmptyRecords() {
    RecordStream stream(testConfig());
    QByteArray bytes;
    bytes.reserve(4 * 1000000);
    for (int i = 0; i < 1000000; ++i)
        bytes.append(" ## ");
    stream.feed(bytes);
    // A million separators enclose 999999 empty records; what follows the last separator is the
    // held tail, which is empty.
    QCOMPARE(stream.queuedRecords(), 999999);
    // Empty records still count, so a reader that watches pendingBytes() stops reading.
    QCOMPARE(stream.pendingBytes(), 4 * 999999);
    qsizetype n = 0;
    // An empty record and an empty queue both give a message for which isEmpty() is true, so only
    // hasRecord() can end this loop.
    while (stream.hasRecord()) {
        QVERIFY(stream.takeRecord().isEmpty());
        ++n;
    }
    QCOMPARE(n, 999999);
    QCOMPARE(stream.pendingBytes(), 0);
}

void TestRecordStream::commandSeparator() {
    // No fieldsNeeded is set: the records here are completed by separators and by finish(), not by
    // a quiet time.
    RecordStream::Config config;
    config.fieldSeparator = " /:/ ";
    config.maxTailBytes = 64 * 1024;
    RecordStream stream(config);
    stream.feed(Wire::toWire(Command::CO("alice", "lobby1") +
                             Command::PM("a", "b", "c /$/ d", "f", "9", "") + Command::SU("x")));
    stream.finish();
    // " /$/ " is ordinary text when the field separator is " /:/ ", so "c /$/ d" stays whole. The
    // empty last field of cmdPM is kept, which makes seven fields with the word.
    QCOMPARE(takeAll(stream), (QList<QStringList>{{"cmdCO", "alice", "lobby1"},
                                                  {"cmdPM", "a", "b", "c /$/ d", "f", "9", ""},
                                                  {"cmdSU", "x"}}));
}

// The timers need an event loop, which a QCoreApplication provides; no GUI is involved.
QTEST_GUILESS_MAIN(TestRecordStream)
#include "tst_recordstream.moc"
