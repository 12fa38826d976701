/*
 * Checks both directions of the frame format: a body length in four bytes, highest byte first,
 * then the body, with length zero standing for a keep-alive. Encoding is compared with bytes
 * written out by hand. Decoding feeds a FrameDecoder streams cut at many places and turns what it
 * yields into short strings, so that one expected list serves every way of cutting. Further tests
 * cover the two length limits, above which a frame is skipped or the stream fails, and the
 * decoder's state between frames. The tests share no decoder, so they can run in any order.
 */
#include "wire/framecodec.h"

#include <QtTest>

namespace {

using Kind = FrameDecoder::Kind;

// What a decoder yielded, one line per item: "B:<body>", "K", "S:<length>", "T:<length>".
QStringList describe(FrameDecoder& decoder) {
    // Takes every waiting item out of the decoder, so a second call lists only what came in since
    // the first.
    QStringList items;
    while (decoder.hasItem()) {
        const FrameDecoder::Item item = decoder.takeItem();
        switch (item.kind) {
        case Kind::Body:
            // Latin-1 gives each byte one character of the same value, so zero bytes and bytes
            // above 0x7F compare exactly. bytes() is used because `body` may hold more than this
            // frame.
            items.append(QStringLiteral("B:") + QString::fromLatin1(item.bytes()));
            break;
        case Kind::KeepAlive:
            items.append(QStringLiteral("K"));
            break;
        case Kind::Skipped:
            items.append(QStringLiteral("S:%1").arg(item.length));
            break;
        case Kind::TooLarge:
            items.append(QStringLiteral("T:%1").arg(item.length));
            break;
        }
    }
    return items;
}

// Makes a length without its body, so a test can announce more than it sends. 65537, which is
// 0x00010001, gives the bytes 00 01 00 01.
QByteArray header(quint32 length) {
    QByteArray bytes(4, '\0');
    // The cast keeps the low eight bits, so the shifts need no mask.
    bytes[0] = char(length >> 24);
    bytes[1] = char(length >> 16);
    bytes[2] = char(length >> 8);
    bytes[3] = char(length);
    return bytes;
}

// Fed as views (copied) or as received buffers (shared).
enum class Feed { View, Shared };

// For Shared the buffer is a temporary copy, gone when the statement ends; the bytes last only as
// long as the decoder holds on to them.
void feed(FrameDecoder& decoder, QByteArrayView bytes, Feed how) {
    if (how == Feed::Shared)
        decoder.feedShared(bytes.toByteArray());
    else
        decoder.feed(bytes);
}

// `cuts` must ascend and lie within the stream, as each piece runs from the cut before it. With
// cuts {3} a stream of ten bytes goes in as bytes 0 to 2 and 3 to 9.
QStringList decodeInPieces(const QByteArray& stream, const QList<qsizetype>& cuts,
                           FrameDecoder::Limits limits, Feed how = Feed::View) {
    FrameDecoder decoder(limits);
    QStringList items;
    qsizetype from = 0;
    for (qsizetype cut : cuts + QList<qsizetype>{stream.size()}) {
        feed(decoder, QByteArrayView(stream).sliced(from, cut - from), how);
        // Drained after each piece, so items are also taken while the next frame is still
        // incomplete.
        items += describe(decoder);
        from = cut;
    }
    return items;
}

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot it is named after once for
// each row.
class TestFrameCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encode_data();
    void encode();
    void appendFramesOneAfterTheOther();

    void decodeCutAnywhere_data();
    void decodeCutAnywhere();
    void decodeCutAtEveryPairOfPlaces();
    void sharedArrivalIsNotCopied();

    void limitsFromTheTwoEnds_data();
    void limitsFromTheTwoEnds();
    void bytesAfterTooLargeAreIgnored();
    void largeAnnouncementCostsNoMemoryUpFront();
    void idleAndPending();
    void resetStartsANewStream();
};

void TestFrameCodec::encode_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("empty is a keep-alive") << QByteArray() << QByteArray(4, '\0');
    // The body has twelve bytes, hence 0x0c. The size 16 is given because the literal would
    // otherwise end at its first zero byte.
    QTest::newRow("short") << QByteArray("+LOn /$/ bob")
                           << QByteArray("\0\0\0\x0c+LOn /$/ bob", 16);
    // Three different length bytes, so a wrong byte order shows.
    const QByteArray big(0x012345, 'x');
    QTest::newRow("three length bytes in use") << big << QByteArray("\0\x01\x23\x45", 4) + big;
    // 0x80 is negative in a signed char; a careless widening would change the length.
    const QByteArray high(0x80, '\xff');
    QTest::newRow("a length byte with its top bit set")
        << high << QByteArray("\0\0\0\x80", 4) + high;
}

void TestFrameCodec::encode() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, frame);
    QCOMPARE(Wire::encodeFrame(body), frame);
    // The row without a body also ties keepAliveFrame() to the encoding of an empty body.
    if (body.isEmpty())
        QCOMPARE(Wire::keepAliveFrame(), frame);
}

void TestFrameCodec::appendFramesOneAfterTheOther() {
    QByteArray out("head");
    Wire::appendFrame(out, "ab");
    Wire::appendFrame(out, "");
    Wire::appendFrame(out, "c");
    // The literal is split after \x02 and \x01 because a hex escape takes all hex digits that
    // follow, here the letters of the bodies. The size adds up "head" and frames of 4 + 2, 4 + 0
    // and 4 + 1 bytes.
    QCOMPARE(out, QByteArray("head\0\0\0\x02"
                             "ab\0\0\0\0\0\0\0\x01"
                             "c",
                             4 + 6 + 4 + 5));
}

void TestFrameCodec::decodeCutAnywhere_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<quint32>("skipAbove");
    QTest::addColumn<quint32>("closeAbove");
    QTest::addColumn<QStringList>("expected");

    // Limits act only above their value, so this one as a limit turns it off.
    const quint32 none = Wire::MaxFrameBody;
    QByteArray frames;
    for (const char* body : {"+LI /$/ Login=True", "+PM /$/ alice /$/ hi%%there", "x"})
        Wire::appendFrame(frames, body);
    QTest::newRow("three frames") << frames << none << none
                                  << QStringList{"B:+LI /$/ Login=True",
                                                 "B:+PM /$/ alice /$/ hi%%there", "B:x"};

    QByteArray alive = Wire::keepAliveFrame() + Wire::encodeFrame("a") + Wire::keepAliveFrame() +
                       Wire::keepAliveFrame() + Wire::encodeFrame("b");
    // The two keep-alives in a row must come out as two items.
    QTest::newRow("keep-alives between frames")
        << alive << none << none << QStringList{"K", "B:a", "K", "K", "B:b"};

    // Bodies are bytes, not text: separators, zero bytes and length-looking bytes inside.
    QByteArray odd = Wire::encodeFrame(QByteArray("\0\0\0\0 ## ", 8)) +
                     Wire::encodeFrame(QByteArray("\0\0\0\x05", 4));
    // Read as a header, the start of the first body would be a keep-alive and the second body
    // would announce five bytes; either shows a decoder that lost its place.
    QTest::newRow("bodies that look like headers")
        << odd << none << none
        << QStringList{QStringLiteral("B:") + QString::fromLatin1(QByteArray("\0\0\0\0 ## ", 8)),
                       QStringLiteral("B:") + QString::fromLatin1(QByteArray("\0\0\0\x05", 4))};

    // The client's rule: skip a record over the first limit, close over the second.
    QByteArray skip = Wire::encodeFrame("ok") + Wire::encodeFrame(QByteArray(20, 's')) +
                      Wire::encodeFrame(QByteArray(10, 'e')) + Wire::encodeFrame("after");
    // The body of exactly 10 bytes is still yielded: the limit itself is allowed. 20 lies between
    // the limits and is skipped.
    QTest::newRow("over the skip limit, the next frame still read")
        << skip << quint32(10) << quint32(100)
        << QStringList{"B:ok", "S:20", "B:eeeeeeeeee", "B:after"};

    // The server's rule: close over its limit.
    QByteArray close = Wire::encodeFrame("ok") + header(65537) + QByteArray(40, 'z');
    QTest::newRow("over the close limit")
        << close << none << quint32(65536) << QStringList{"B:ok", "T:65537"};

    // Nine bytes are announced and four arrive.
    QByteArray partial = Wire::encodeFrame("whole") + header(9) + "part";
    QTest::newRow("a frame short of its end yields nothing")
        << partial << none << none << QStringList{"B:whole"};
}

void TestFrameCodec::decodeCutAnywhere() {
    QFETCH(QByteArray, stream);
    QFETCH(quint32, skipAbove);
    QFETCH(quint32, closeAbove);
    QFETCH(QStringList, expected);
    const FrameDecoder::Limits limits{skipAbove, closeAbove};

    for (const Feed how : {Feed::View, Feed::Shared}) {
        QCOMPARE(decodeInPieces(stream, {}, limits, how), expected);
        // Cuts at 0 and at the end feed an empty piece, which must change nothing.
        for (qsizetype cut = 0; cut <= stream.size(); ++cut)
            QCOMPARE(decodeInPieces(stream, {cut}, limits, how), expected);
        // Starts at 1 and stops before the size, as decodeInPieces() adds the last piece itself.
        QList<qsizetype> everyByte;
        for (qsizetype at = 1; at < stream.size(); ++at)
            everyByte.append(at);
        QCOMPARE(decodeInPieces(stream, everyByte, limits, how), expected);
    }
}

void TestFrameCodec::sharedArrivalIsNotCopied() {
    // Frames whole in a received buffer keep their bytes there; one cut by the transport is
    // put together in a buffer of its own.
    QByteArray arrival;
    Wire::appendFrame(arrival, "first");
    Wire::appendFrame(arrival, "second");
    // Six of nine bytes: the header and "th". The "ird" fed later completes the frame.
    arrival += Wire::encodeFrame("third").first(6);
    FrameDecoder decoder;
    decoder.feedShared(arrival);
    for (const QByteArrayView body : {QByteArrayView("first"), QByteArrayView("second")}) {
        QVERIFY(decoder.hasItem());
        const FrameDecoder::Item item = decoder.takeItem();
        QCOMPARE(item.kind, Kind::Body);
        QCOMPARE(item.bytes(), body);
        QCOMPARE(item.body.constData(), arrival.constData());
    }
    QVERIFY(!decoder.hasItem());
    decoder.feedShared(QByteArray("ird"));
    const FrameDecoder::Item item = decoder.takeItem();
    QCOMPARE(item.bytes(), QByteArrayView("third"));
    // The buffer of a frame put together holds that body and nothing else.
    QCOMPARE(item.offset, 0);
    QCOMPARE(item.body, QByteArray("third"));
}

void TestFrameCodec::decodeCutAtEveryPairOfPlaces() {
    // A frame is yielded the moment its last byte is in, never earlier and never later.
    QByteArray stream;
    // The frames end at 7, 11 and 17. With cuts at 7 and 10 the running count must be 1, 1 and
    // then 3.
    QList<qsizetype> ends;
    for (const QByteArray& body : {QByteArray("abc"), QByteArray(), QByteArray("de")}) {
        Wire::appendFrame(stream, body);
        ends.append(stream.size());
    }
    for (qsizetype first = 0; first <= stream.size(); ++first) {
        // Starts at `first`, so two equal cuts also try an empty piece in the middle of a frame.
        for (qsizetype second = first; second <= stream.size(); ++second) {
            FrameDecoder decoder;
            int yielded = 0;
            qsizetype from = 0;
            for (qsizetype cut : {first, second, stream.size()}) {
                decoder.feed(QByteArrayView(stream).sliced(from, cut - from));
                from = cut;
                yielded += int(describe(decoder).size());
                // Counts the frames whose last byte lies before the cut, worked out from the
                // stream alone.
                const auto complete = std::count_if(ends.begin(), ends.end(),
                                                    [cut](qsizetype end) { return end <= cut; });
                QCOMPARE(yielded, int(complete));
            }
        }
    }
}

void TestFrameCodec::limitsFromTheTwoEnds_data() {
    QTest::addColumn<quint32>("skipAbove");
    QTest::addColumn<quint32>("closeAbove");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<QString>("expected");
    const quint32 KiB = 1024, MiB = 1024 * 1024, none = Wire::MaxFrameBody;
    // Client: skip over 1 MiB, close over 16 MiB.
    QTest::newRow("client, at 1 MiB") << MiB << 16 * MiB << MiB << "B";
    QTest::newRow("client, just over 1 MiB") << MiB << 16 * MiB << MiB + 1 << "S";
    // A length equal to the close limit does not fail the stream, but it is over the skip limit.
    QTest::newRow("client, at 16 MiB") << MiB << 16 * MiB << 16 * MiB << "S";
    // Over both limits, closing wins.
    QTest::newRow("client, just over 16 MiB") << MiB << 16 * MiB << 16 * MiB + 1 << "T";
    // Server: close over 64 KiB.
    QTest::newRow("server, at 64 KiB") << none << 64 * KiB << 64 * KiB << "B";
    QTest::newRow("server, just over 64 KiB") << none << 64 * KiB << 64 * KiB + 1 << "T";
    QTest::newRow("no limits, largest announcement") << none << none << none << "pending";
}

void TestFrameCodec::limitsFromTheTwoEnds() {
    QFETCH(quint32, skipAbove);
    QFETCH(quint32, closeAbove);
    QFETCH(quint32, length);
    QFETCH(QString, expected);
    // The frame arriving whole, in one piece with the next.
    if (length <= 16 * 1024 * 1024 + 1) {
        // The guard leaves out the row with the largest announcement, whose body would have to be
        // built in memory.
        const QByteArray whole =
            header(length) + QByteArray(qsizetype(length), 'q') + Wire::encodeFrame("next");
        for (const Feed how : {Feed::View, Feed::Shared}) {
            FrameDecoder again({skipAbove, closeAbove});
            feed(again, whole, how);
            const QStringList items = describe(again);
            if (expected == QLatin1String("T"))
                QCOMPARE(items, QStringList{QStringLiteral("T:%1").arg(length)});
            else if (expected == QLatin1String("B"))
                QCOMPARE(items, (QStringList{"B:" + QString(qsizetype(length), u'q'), "B:next"}));
            else
                QCOMPARE(items, (QStringList{QStringLiteral("S:%1").arg(length), "B:next"}));
        }
    }

    // The frame's header alone, then its body in pieces.
    FrameDecoder decoder({skipAbove, closeAbove});
    // With only the header in, a length over the close limit must already fail the stream.
    decoder.feed(header(length));
    if (expected == QLatin1String("T")) {
        QVERIFY(decoder.failed());
        QCOMPARE(describe(decoder), QStringList{QStringLiteral("T:%1").arg(length)});
        return;
    }
    QVERIFY(!decoder.failed());
    // A frame to be skipped is not reported on its header either.
    QVERIFY(!decoder.hasItem());
    if (expected == QLatin1String("pending")) {
        decoder.feed(QByteArray(1000, 'q'));
        QVERIFY(!decoder.hasItem());
        // 4 header bytes and 1000 of the body.
        QCOMPARE(decoder.pendingBytes(), 1004);
        return;
    }
    // The last piece is cut to what is left: 1 MiB + 1 goes in as sixteen chunks and one byte. One
    // byte too many or too few would spoil the "next" frame.
    const QByteArray chunk(64 * 1024, 'q');
    for (quint32 sent = 0; sent < length; sent += quint32(chunk.size()))
        decoder.feed(QByteArrayView(chunk).first(qMin<qsizetype>(chunk.size(), length - sent)));
    decoder.feed(Wire::encodeFrame("next"));
    QVERIFY(decoder.hasItem());
    FrameDecoder::Item item = decoder.takeItem();
    // A skipped item keeps the announced length although its bytes are dropped.
    QCOMPARE(item.length, length);
    if (expected == QLatin1String("B")) {
        QCOMPARE(item.kind, Kind::Body);
        QCOMPARE(item.body.size(), qsizetype(length));
    } else {
        QCOMPARE(item.kind, Kind::Skipped);
        QVERIFY(item.body.isEmpty());
    }
    QCOMPARE(describe(decoder), QStringList{"B:next"});
}

void TestFrameCodec::bytesAfterTooLargeAreIgnored() {
    FrameDecoder decoder({Wire::MaxFrameBody, 10});
    decoder.feed(header(11) + Wire::encodeFrame("later"));
    QCOMPARE(describe(decoder), QStringList{"T:11"});
    // Taking the T item does not clear the failure, so a later feed is ignored like the rest of
    // the first one.
    decoder.feed(Wire::encodeFrame("more"));
    QVERIFY(!decoder.hasItem());
    QVERIFY(decoder.failed());
}

void TestFrameCodec::largeAnnouncementCostsNoMemoryUpFront() {
    // A header alone may announce 4 GiB; the decoder must not reserve it.
    FrameDecoder decoder;
    decoder.feed(header(Wire::MaxFrameBody));
    decoder.feed("abc");
    // 4 header bytes and "abc": what has arrived counts, not what was announced.
    QCOMPARE(decoder.pendingBytes(), 7);
    QVERIFY(!decoder.hasItem());
}

void TestFrameCodec::idleAndPending() {
    FrameDecoder decoder;
    QVERIFY(decoder.isIdle());
    QCOMPARE(decoder.pendingBytes(), 0);
    const QByteArray frame = Wire::encodeFrame("hello");
    decoder.feed(frame.first(2));
    QVERIFY(!decoder.isIdle());
    QCOMPARE(decoder.pendingBytes(), 2);
    // The frame has nine bytes, fed as 2, 4 and 3, so this piece ends two bytes into the body.
    decoder.feed(frame.sliced(2, 4));
    QCOMPARE(decoder.pendingBytes(), 6);
    decoder.feed(frame.sliced(6));
    QVERIFY(!decoder.isIdle()); // an item is waiting
    // A finished frame counts as an item and no longer as pending; the decoder is idle only when
    // it has neither.
    QCOMPARE(decoder.pendingBytes(), 0);
    QCOMPARE(describe(decoder), QStringList{"B:hello"});
    QVERIFY(decoder.isIdle());
}

void TestFrameCodec::resetStartsANewStream() {
    FrameDecoder decoder({Wire::MaxFrameBody, 3});
    // 4 is over the close limit of 3, so the header alone fails the stream. The reset must drop
    // both the failure and its waiting item.
    decoder.feed(header(4));
    QVERIFY(decoder.failed());
    decoder.reset();
    QVERIFY(!decoder.failed());
    QVERIFY(!decoder.hasItem());
    // Three zero bytes of an unfinished header. If the reset kept them, the first zero of the next
    // header would complete a keep-alive, and "K" would come out first.
    decoder.feed(header(2).first(3));
    decoder.reset();
    decoder.feed(Wire::encodeFrame("ab"));
    QCOMPARE(describe(decoder), QStringList{"B:ab"});
}

// Runs without an application object, which is enough while no test needs an event loop.
QTEST_APPLESS_MAIN(TestFrameCodec)
#include "tst_framecodec.moc"
