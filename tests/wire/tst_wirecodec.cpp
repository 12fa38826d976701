/*
 * Checks the conversions between typed values, Windows-1252 bytes and the delimited records and
 * lists that clients and server exchange. The checks build text with the command, record and list
 * builders, turn it into bytes, split or parse bytes and text back, and compare the outcome with
 * literals or with a deliberately simple reference written in the test. Most checks are table
 * driven: a slot ending in _data fills rows, and the slot of the same name runs once per row. No
 * state passes from one slot to another, so they can run alone or in any order. Conversions that
 * can fail do so by throwing Failure, which a small helper turns into a number that a table can
 * hold.
 */
#include "wire/failure.h"
#include "wire/wirecodec.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtTest>

#include <functional>

// QTest::addColumn takes only types known to Qt's meta-type system. This lets a table column hold
// a callable, which commandBytes_data uses for its builders.
Q_DECLARE_METATYPE(std::function<QString()>)

namespace {

// The failure number a conversion throws, or 0 when it converts.
template <class F>
int failureNumber(F&& f) {
    // Only Failure is caught. Any other exception leaves the helper and the test, so it can't be
    // mistaken for a conversion that worked. The tables use 0 to mean "converts".
    try {
        f();
    } catch (const Failure& failure) {
        return failure.number();
    }
    return 0;
}

} // namespace

class TestWireCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandBytes_data();
    void commandBytes();
    void buildRecord();

    void splitArrival_data();
    void splitArrival();
    void splitClientCommands();
    void serverMessageSharesItsBytes();
    void serverMessageFieldOutOfRange();
    void serverMessageFromFieldsKeepsSeparators();
    void manyFields();
    void splitMatchesAPlainSplit();
    void splitAtChunkAndBatchEdges_data();
    void splitAtChunkAndBatchEdges();

    void buddyList_data();
    void buddyList();
    void buildBuddyList();
    void offlineMessages_data();
    void offlineMessages();
    void nameList_data();
    void nameList();
    void searchResults_data();
    void searchResults();
    void listBuildersRoundTrip();

    void chatText_data();
    void chatText();
    void invitationText();
    void spacesFromChatText_data();
    void spacesFromChatText();

    void isValidName_data();
    void isValidName();

    void toInt16_data();
    void toInt16();
    void toBoolean_data();
    void toBoolean();

    void windows1252AllBytes();
    void windows1252Encoding_data();
    void windows1252Encoding();
    void utf8ForPlainPeers_data();
    void utf8ForPlainPeers();
    void plainBytesSurviveUtf8();
};

// ---- Commands -----------------------------------------------------------------------------

void TestWireCodec::commandBytes_data() {
    // The column holds a callable and not the finished text, so the builder runs inside
    // commandBytes, under the name of the row being checked.
    QTest::addColumn<std::function<QString()>>("build");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("cmdLI") << std::function<QString()>([] {
        return Command::LI("alice", "secret1", "1.0");
    }) << QByteArray(" ## cmdLI /:/ alice /:/ secret1 /:/ 1.0");
    QTest::newRow("cmdRA") << std::function<QString()>([] {
        return Command::RA("newbie", "pass5", "1.0");
    }) << QByteArray(" ## cmdRA /:/ newbie /:/ pass5 /:/ 1.0");
    QTest::newRow("cmdPM")
        << std::function<QString()>([] {
               return Command::PM("alice", "bobby", "hi%%there", "MS Sans Serif", "8.25", "BI");
           })
        << QByteArray(
               " ## cmdPM /:/ alice /:/ bobby /:/ hi%%there /:/ MS Sans Serif /:/ 8.25 /:/ BI");
    // An empty last value still gets its separator, so the bytes end in " /:/ ". A reader then
    // counts seven fields, the command word included, whether or not the style is filled.
    QTest::newRow("cmdPM no style") << std::function<QString()>([] {
        return Command::PM("alice", "bobby", "x", "Arial", "10", "");
    }) << QByteArray(" ## cmdPM /:/ alice /:/ bobby /:/ x /:/ Arial /:/ 10 /:/ ");
    QTest::newRow("cmdCM") << std::function<QString()>([] {
        return Command::CM("alice", "lobby1", "hello", "Arial", "10", "U");
    }) << QByteArray(" ## cmdCM /:/ alice /:/ lobby1 /:/ hello /:/ Arial /:/ 10 /:/ U");
    QTest::newRow("cmdCO") << std::function<QString()>([] {
        return Command::CO("alice", "lobby1");
    }) << QByteArray(" ## cmdCO /:/ alice /:/ lobby1");
    QTest::newRow("cmdCE") << std::function<QString()>([] {
        return Command::CE("alice", "lobby1");
    }) << QByteArray(" ## cmdCE /:/ alice /:/ lobby1");
    // The name list begins with its own " :/ ", so two spaces meet after the field separator: one
    // ends " /:/ ", the other begins " :/ ". The "%%" and the line break pass through the builder
    // unchanged.
    QTest::newRow("cmdCI") << std::function<QString()>([] {
        return Command::CI("alice", " :/ bobby :/ carol", "lobby1", "come%%in\r\nnow");
    }) << QByteArray(" ## cmdCI /:/ alice /:/  :/ bobby :/ carol /:/ lobby1 /:/ come%%in\r\nnow");
    QTest::newRow("cmdAB") << std::function<QString()>([] { return Command::AB("alice", "bobby"); })
                           << QByteArray(" ## cmdAB /:/ alice /:/ bobby");
    QTest::newRow("cmdDB") << std::function<QString()>([] { return Command::DB("alice", "bobby"); })
                           << QByteArray(" ## cmdDB /:/ alice /:/ bobby");
    QTest::newRow("cmdSU") << std::function<QString()>([] { return Command::SU("bob"); })
                           << QByteArray(" ## cmdSU /:/ bob");
    QTest::newRow("cmdSU empty") << std::function<QString()>([] { return Command::SU(""); })
                                 << QByteArray(" ## cmdSU /:/ ");
    // Builders don't escape anything. The first value contains " /:/ ", so these bytes split into
    // four fields, "cmdAB", " a", "b" and the accented word, although only two values were given.
    // The accented letter becomes the single byte 0xE9.
    QTest::newRow("values go in as they are") << std::function<QString()>([] {
        return Command::AB(" a /:/ b", QString::fromUtf16(u"\u00e9t\u00e9"));
    }) << QByteArray(" ## cmdAB /:/  a /:/ b /:/ \xe9t\xe9");
    QTest::newRow("buildCommand without fields")
        << std::function<QString()>([] { return Wire::buildCommand(u"cmdXX", {}); })
        << QByteArray(" ## cmdXX");
}

void TestWireCodec::commandBytes() {
    QFETCH(std::function<QString()>, build);
    QFETCH(QByteArray, bytes);
    // Comparing after toWire checks the builder's layout and the encoding of its values in one
    // step.
    QCOMPARE(Wire::toWire(build()), bytes);
}

void TestWireCodec::buildRecord() {
    // Server records use " /$/ " between fields where client commands use " /:/ "; the leading "
    // ## " is the same for both.
    QCOMPARE(Wire::buildRecord(u"+PM", {"bob", "hi", "Arial", "10", ""}),
             QStringLiteral(" ## +PM /$/ bob /$/ hi /$/ Arial /$/ 10 /$/ "));
    // One empty field and no fields are different records: the first leaves a separator after the
    // code, the second ends right after the code.
    QCOMPARE(Wire::buildRecord(u"+SU", {""}), QStringLiteral(" ## +SU /$/ "));
    QCOMPARE(Wire::buildRecord(u"+FR", {}), QStringLiteral(" ## +FR"));
}

// ---- Records ------------------------------------------------------------------------------

void TestWireCodec::splitArrival_data() {
    QTest::addColumn<QByteArray>("arrival");
    QTest::addColumn<QList<QStringList>>("records");

    // Shared by the rows whose arrival differs only in what stands before the first whole
    // separator. That leading text must not change the result.
    const QList<QStringList> two{{"+LOn", "alice"}, {"+LOff", "bobby"}};
    QTest::newRow("two records") << QByteArray(" ## +LOn /$/ alice ## +LOff /$/ bobby") << two;
    QTest::newRow("text in front")
        << QByteArray("garbage+LI /$/ x ## +LOn /$/ alice ## +LOff /$/ bobby") << two;
    // The leading "# " is only the tail of a separator, so "+XX" doesn't start a record and is
    // dropped with its field.
    QTest::newRow("half a separator in front")
        << QByteArray("# +XX /$/ y ## +LOn /$/ alice ## +LOff /$/ bobby") << two;
    // A record begins only after a " ## ". Without one, even text that looks like a record yields
    // nothing.
    QTest::newRow("no separator") << QByteArray("+LOn /$/ alice") << QList<QStringList>{};
    QTest::newRow("nothing") << QByteArray() << QList<QStringList>{};
    QTest::newRow("code only") << QByteArray(" ## +LOn") << QList<QStringList>{{"+LOn"}};
    // The eight bytes in front are two whole separators back to back, with an empty record between
    // them. The separator at the end opens another empty record, so three come out.
    QTest::newRow("empty records")
        << QByteArray(" ##  ## +FR ## ") << QList<QStringList>{{""}, {"+FR"}, {""}};
    // Of the two spaces in a row, one closes the first separator and the other opens the second,
    // which leaves an empty field between them.
    QTest::newRow("empty fields") << QByteArray(" ## +SO /$/  /$/ 10 /$/ False")
                                  << QList<QStringList>{{"+SO", "", "10", "False"}};
    QTest::newRow("trailing empty field") << QByteArray(" ## +PM /$/ b /$/ t /$/ f /$/ 10 /$/ ")
                                          << QList<QStringList>{{"+PM", "b", "t", "f", "10", ""}};
    // The first separator uses up the space after it. What remains is "/$/ b", which has no
    // leading space and so is plain text.
    QTest::newRow("separators do not overlap")
        << QByteArray(" ## a /$/ /$/ b") << QList<QStringList>{{"a", "/$/ b"}};
    // A separator needs exactly two hashes with a space on both sides. "##" between letters, three
    // hashes, and two hashes with spaces between them all stay in the field.
    QTest::newRow("hashes that are no separator")
        << QByteArray(" ## a##b ### c #  # d") << QList<QStringList>{{"a##b ### c #  # d"}};
    QTest::newRow("three hashes then separator")
        << QByteArray(" ## ### ## x") << QList<QStringList>{{"###"}, {"x"}};
    // Records end only at " ## ", so a line break stays in its field, even the one directly before
    // the next separator: the last field is "B\n".
    QTest::newRow("line breaks mean nothing")
        << QByteArray(" ## +PM /$/ a /$/ l1\r\nl2 /$/ f /$/ 9 /$/ B\n ## +FR")
        << QList<QStringList>{{"+PM", "a", "l1\r\nl2", "f", "9", "B\n"}, {"+FR"}};
    QTest::newRow("code case kept")
        << QByteArray(" ## +li /$/ Login=True") << QList<QStringList>{{"+li", "Login=True"}};
    // Fields are decoded as Windows-1252: 0x80 becomes the euro sign U+20AC, while 0xE9 and 0xFF
    // keep their numbers as code points.
    QTest::newRow("high bytes") << QByteArray(" ## +PM /$/ \x80\xe9 /$/ \xff")
                                << QList<QStringList>{{"+PM", QString::fromUtf16(u"\u20ac\u00e9"),
                                                       QString::fromUtf16(u"\u00ff")}};
}

void TestWireCodec::splitArrival() {
    QFETCH(QByteArray, arrival);
    QFETCH(QList<QStringList>, records);
    const QList<ServerMessage> split = Wire::splitArrival(arrival);
    QList<QStringList> got;
    // Whole field lists are compared, so a lost or extra record shows up as well as a wrong field.
    for (const ServerMessage& m : split)
        got.append(m.fields());
    QCOMPARE(got, records);
}

void TestWireCodec::splitClientCommands() {
    // Each built command starts with its own " ## ", so commands can be joined by plain
    // concatenation and still be told apart.
    const QByteArray bytes = Wire::toWire(Command::CO("alice", "lobby1") + Command::SU("bo"));
    const QList<ServerMessage> commands = Wire::splitArrival(bytes, " /:/ ");
    QCOMPARE(commands.size(), 2);
    QCOMPARE(commands.at(0).fields(), (QStringList{"cmdCO", "alice", "lobby1"}));
    QCOMPARE(commands.at(1).fields(), (QStringList{"cmdSU", "bo"}));
    // A server field separator is just text in a command.
    QCOMPARE(Wire::splitRecord("cmdAB /:/ a /$/ b", " /:/ ").fields(),
             (QStringList{"cmdAB", "a /$/ b"}));
}

void TestWireCodec::serverMessageSharesItsBytes() {
    // The array is const and isn't changed here, so its buffer stays where it is and the pointer
    // comparison below is meaningful. A copy made while splitting would have another address.
    const QByteArray arrival(" ## +LOn /$/ alice ## +CO /$/ bobby");
    const QList<ServerMessage> records = Wire::splitArrival(arrival);
    QCOMPARE(records.size(), 2);
    const QByteArrayView name = records.at(1).fieldBytes(1);
    QCOMPARE(name, QByteArrayView("bobby"));
    // Points into the arrival itself: nothing was copied.
    QCOMPARE(name.data(), arrival.constData() + arrival.indexOf("bobby"));
    QCOMPARE(records.at(1).code(), QStringLiteral("+CO"));

    // Offset 4 skips the leading " ## ", and 14 is the length of "+LOn /$/ alice": 4 for the code,
    // 5 for the separator, 5 for the name. The second record lies outside that range and must not
    // leak in.
    const ServerMessage part = Wire::splitRecord(arrival, 4, 14, " /$/ ");
    QCOMPARE(part.fields(), (QStringList{"+LOn", "alice"}));
}

void TestWireCodec::serverMessageFieldOutOfRange() {
    const ServerMessage m = Wire::splitRecord("+LOn", " /$/ ");
    QCOMPARE(m.size(), 1);
    // With one field, 0 is the only valid index. One past the end and a negative index must both
    // throw, through the decoding accessor as well as the raw one.
    QCOMPARE(failureNumber([&] { m.field(1); }), int(Failure::SubscriptOutOfRange));
    QCOMPARE(failureNumber([&] { m.fieldBytes(-1); }), int(Failure::SubscriptOutOfRange));
    QVERIFY(!m.isEmpty());

    // isEmpty() is not the same as having no fields. Splitting empty bytes gives one empty field,
    // as splitAtChunkAndBatchEdges expects, and still counts as empty; a default message does too,
    // and its code() is an empty string instead of a failure.
    QVERIFY(Wire::splitRecord("", " /$/ ").isEmpty());
    QVERIFY(ServerMessage().isEmpty());
    QCOMPARE(ServerMessage().code(), QString());
    QVERIFY(!Wire::splitRecord(" /$/ ", " /$/ ").isEmpty()); // two empty fields
}

void TestWireCodec::serverMessageFromFieldsKeepsSeparators() {
    // fromFields takes the list as it is and must not join and split it again: that would cut "a
    // /$/ b" in two and give four fields instead of three.
    const ServerMessage m = ServerMessage::fromFields({"+PM", "a /$/ b", ""});
    QCOMPARE(m.size(), 3);
    QCOMPARE(m.field(1), QStringLiteral("a /$/ b"));
    QCOMPARE(m.field(2), QString());
    QVERIFY(ServerMessage::fromFields({}).isEmpty());
}

void TestWireCodec::manyFields() {
    // More fields than the inline storage holds.
    QStringList fields{"+XX"};
    for (int i = 0; i < 40; ++i)
        fields << QString::number(i);
    // splitRecord takes the inside of one record, so there is no " ## " in front. The code and the
    // numbers 0 to 39 make 41 fields.
    const ServerMessage m = Wire::splitRecord(Wire::toWire(fields.join(" /$/ ")), " /$/ ");
    QCOMPARE(m.fields(), fields);
}

void TestWireCodec::splitMatchesAPlainSplit() {
    // The fast scan against the plainest split there is, on texts full of near-separators,
    // short and long (the scan looks at sixteen bytes at a time), inside larger buffers.
    const auto plainSplit = [](const QByteArray& text, const QByteArray& separator) {
        // The reference: searches from left to right and continues after each whole separator, so
        // matches never overlap, and n separators give n + 1 pieces.
        QList<QByteArray> pieces;
        qsizetype begin = 0;
        for (;;) {
            const qsizetype at = text.indexOf(separator, begin);
            if (at < 0)
                break;
            pieces.append(text.mid(begin, at - begin));
            begin = at + separator.size();
        }
        // The rest is added even when it is empty, so the list is never empty. "a /$/ " gives "a"
        // and "", and an empty text gives one empty piece.
        pieces.append(text.mid(begin));
        return pieces;
    };
    // The fixed seed gives the same texts in every run, so a failing round can be repeated.
    QRandomGenerator random(20240601);
    // Contains every character of the three separators plus two fillers. With so few characters,
    // whole and almost whole separators turn up often.
    const char alphabet[] = " /$#:%a";
    for (int round = 0; round < 20000; ++round) {
        QByteArray buffer;
        // Every tenth round may reach 399 bytes, the others 69. The upper bound is excluded and 0
        // is possible, so empty buffers occur too.
        const int size = int(random.bounded(round % 10 == 0 ? 400 : 70));
        // The size of the array includes the closing zero of the literal. Taking one off leaves
        // the seven real characters to choose from.
        for (int i = 0; i < size; ++i)
            buffer.append(alphabet[random.bounded(int(sizeof(alphabet) - 1))]);
        // An empty buffer leaves no range to draw from, so offset and length are then 0. The + 1
        // for the length lets a record reach the end of the buffer: with size 10 and offset 4 the
        // length is 0 to 6.
        const qsizetype offset = size ? random.bounded(size) : 0;
        const qsizetype length = size ? random.bounded(size - offset + 1) : 0;
        const QByteArray record = buffer.mid(offset, length);
        // The splitter gets the whole buffer with a range, the reference a copy of just that
        // range. They differ if the scan accepts a separator that begins before the range or runs
        // past its end.
        for (const QByteArray& separator : {QByteArray(" /$/ "), QByteArray(" /:/ ")}) {
            const ServerMessage m = Wire::splitRecord(buffer, offset, length, separator);
            QList<QByteArray> got;
            for (qsizetype i = 0; i < m.size(); ++i)
                got.append(m.fieldBytes(i).toByteArray());
            QCOMPARE(got, plainSplit(record, separator));
        }
        QList<QByteArray> records;
        for (const ServerMessage& m : Wire::splitArrival(record, ""))
            records.append(m.fieldBytes(0).toByteArray());
        // The reference also returns the text before the first " ## ", which splitArrival drops,
        // so that piece is removed. Without any separator it is the only piece and no record is
        // expected.
        QList<QByteArray> expected = plainSplit(record, " ## ");
        expected.removeFirst();
        QCOMPARE(records, expected);
    }
}

void TestWireCodec::splitAtChunkAndBatchEdges_data() {
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<bool>("atBufferEnd");
    // Lengths of two, four, five and six bytes, with and without spaces, and with a byte repeated
    // inside, so the scan can't depend on one separator's shape.
    for (const char* separator : {" /$/ ", " /:/ ", " ## ", "$$", " /$$/ "}) {
        // At the buffer's end no payload follows the record. Otherwise more text follows directly,
        // which a scan that ignores the length would pick up.
        for (bool atEnd : {true, false})
            QTest::addRow("\"%s\" %s", separator, atEnd ? "at the buffer's end" : "inside more")
                << QByteArray(separator) << atEnd;
    }
}

void TestWireCodec::splitAtChunkAndBatchEdges() {
    // The split looks at sixteen bytes at a time and hands the places over eight at a time:
    // separators at every place across a chunk's edge, records of exactly 16 and 32 bytes,
    // 1 to 17 fields, and a last field that ends where the readable bytes end.
    QFETCH(QByteArray, separator);
    QFETCH(bool, atBufferEnd);
    int cases = 0;
    // The lead moves the record's start through 0 to 16, every position within a sixteen-byte
    // chunk and the first of the next.
    for (int lead = 0; lead < 17; ++lead) {
        for (int fields = 1; fields <= 17; ++fields) {
            for (int shift = 0; shift < 16; ++shift) {
                QList<QByteArray> expected;
                QByteArray record;
                // The step 5 and the modulus 7 share no factor, so seven fields in a row have
                // seven different lengths: with shift 0 they are 0, 5, 3, 1, 6, 4, 2. The letter
                // changes from field to field so that swapped fields are noticed, and no letter
                // occurs in a separator.
                for (int i = 0; i < fields; ++i) {
                    if (i > 0)
                        record += separator;
                    // Lengths 0..6 put the next separator at every place of a chunk.
                    const QByteArray field(qsizetype((i * 5 + shift) % 7), char('a' + i % 26));
                    record += field;
                    expected += field;
                }
                // In the "inside more" case a separator follows the record at once. Reading past
                // the given length would add at least one field to the result.
                const QByteArray buffer = QByteArray(lead, ' ') + record +
                                          (atBufferEnd ? QByteArray() : separator + "more");
                const ServerMessage m = Wire::splitRecord(buffer, lead, record.size(), separator);
                QList<QByteArray> got;
                for (qsizetype i = 0; i < m.size(); ++i)
                    got.append(m.fieldBytes(i).toByteArray());
                QCOMPARE(got, expected);
                ++cases;
            }
        }
    }
    // Records of exactly 16 and 32 bytes cut into fields at every place.
    for (const qsizetype exact : {qsizetype(16), qsizetype(32)}) {
        // The separator overwrites as many bytes as it has, so the record keeps its exact size.
        // For 16 bytes and a five-byte separator the cut runs from 0 to 11: at 0 the first field
        // is empty, at 11 the second.
        for (qsizetype cut = 0; cut + separator.size() <= exact; ++cut) {
            QByteArray record(exact, 'x');
            record.replace(cut, separator.size(), separator);
            const QByteArray buffer = record + (atBufferEnd ? QByteArray() : separator);
            const ServerMessage m = Wire::splitRecord(buffer, 0, record.size(), separator);
            QCOMPARE(m.size(), 2);
            QCOMPARE(m.fieldBytes(0), QByteArrayView(record).first(cut));
            QCOMPARE(m.fieldBytes(1), QByteArrayView(record).sliced(cut + separator.size()));
            ++cases;
        }
    }
    // The nested loops alone give 17 * 17 * 16 = 4624 cases. The check fails if changed bounds
    // quietly skip a large part of them.
    QVERIFY(cases > 4000);
}

// ---- Lists --------------------------------------------------------------------------------

void TestWireCodec::buddyList_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<bool>>("wellFormed");

    QTest::newRow("two") << "n %/ alice :%: f %/ bobby" << QStringList{"n", "f"}
                         << QStringList{"alice", "bobby"} << QList<bool>{true, true};
    // The parser doesn't judge the status: "q" comes through as well formed, and the caller
    // decides what to do with it.
    QTest::newRow("unknown status kept for the handler to skip")
        << "n %/ alice :%: q %/ bobby" << QStringList{"n", "q"} << QStringList{"alice", "bobby"}
        << QList<bool>{true, true};
    // An empty text has no entries at all, whereas the empty text after a trailing separator
    // counts as one malformed entry.
    QTest::newRow("empty list") << "" << QStringList{} << QStringList{} << QList<bool>{};
    // Without " %/ " the whole piece lands in status, name stays empty and wellFormed is false.
    // The entry keeps its place, and its neighbours are parsed as usual.
    QTest::newRow("entry without status separator")
        << "n %/ alice :%: bobby :%: f %/ carol" << QStringList{"n", "bobby", "f"}
        << QStringList{"alice", "", "carol"} << QList<bool>{true, false, true};
    QTest::newRow("trailing separator leaves an empty entry")
        << "n %/ alice :%: " << QStringList{"n", ""} << QStringList{"alice", ""}
        << QList<bool>{true, false};
    QTest::newRow("extra parts ignored")
        << "n %/ alice %/ x" << QStringList{"n"} << QStringList{"alice"} << QList<bool>{true};
    // wellFormed says only that the status separator was there, not that the name has any text.
    QTest::newRow("empty name") << "f %/ " << QStringList{"f"} << QStringList{""}
                                << QList<bool>{true};
}

void TestWireCodec::buddyList() {
    QFETCH(QString, list);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, names);
    QFETCH(QList<bool>, wellFormed);
    const QList<BuddyListEntry> entries = ParseBuddyList(list);
    QStringList gotStatuses, gotNames;
    QList<bool> gotWellFormed;
    for (const BuddyListEntry& e : entries) {
        gotStatuses << e.status;
        gotNames << e.name;
        gotWellFormed << e.wellFormed;
    }
    QCOMPARE(gotStatuses, statuses);
    QCOMPARE(gotNames, names);
    QCOMPARE(gotWellFormed, wellFormed);
}

void TestWireCodec::buildBuddyList() {
    // The flag picks the letter, "n" for true and "f" for false. The separator stands only between
    // entries, unlike in the name and offline message lists, which put one before each entry.
    QCOMPARE(BuildBuddyList({{true, "alice"}, {false, "bobby"}}),
             QStringLiteral("n %/ alice :%: f %/ bobby"));
    QCOMPARE(BuildBuddyList({}), QString());
}

void TestWireCodec::offlineMessages_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("flat"); // text|sender|time|wellFormed per entry

    QTest::newRow("one") << " :%: hi%%you :/ bobby :/ 2024-01-02 10:00:00"
                         << QStringList{"hi%%you|bobby|2024-01-02 10:00:00|1"};
    QTest::newRow("three in order") << " :%: a :/ s1 :/ t1 :%: b :/ s2 :/ t2 :%: c :/ s3 :/ t3"
                                    << QStringList{"a|s1|t1|1", "b|s2|t2|1", "c|s3|t3|1"};
    // Every entry is introduced by " :%: ", so whatever stands before the first one is not an
    // entry, even with all three parts present.
    QTest::newRow("first before separator is lost")
        << "lost :/ x :/ y :%: kept :/ s :/ t" << QStringList{"kept|s|t|1"};
    QTest::newRow("no separator at all") << "lost :/ x :/ y" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    // A piece with fewer than three parts is kept in order with wellFormed false. The parts it has
    // are filled and the others stay empty.
    QTest::newRow("piece without parts") << " :%: a :/ s :/ t :%: broken :%: c :/ s :/ t"
                                         << QStringList{"a|s|t|1", "broken|||0", "c|s|t|1"};
    QTest::newRow("two parts") << " :%: a :/ s" << QStringList{"a|s||0"};
    QTest::newRow("further parts ignored") << " :%: a :/ s :/ t :/ extra" << QStringList{"a|s|t|1"};
}

void TestWireCodec::offlineMessages() {
    QFETCH(QString, list);
    QFETCH(QStringList, flat);
    QStringList got;
    // Each entry becomes one string, so a row can state it in full. The last part is the
    // wellFormed flag as 1 or 0.
    for (const OfflineMessageEntry& e : ParseOfflineMessages(list))
        got << QStringList{e.text, e.sender, e.timeSent, e.wellFormed ? "1" : "0"}.join('|');
    QCOMPARE(got, flat);
}

void TestWireCodec::nameList_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("two") << " :/ alice :/ bobby" << QStringList{"alice", "bobby"};
    // Names are introduced by " :/ ", so a lone name without it is text before the first separator
    // and gives nothing.
    QTest::newRow("single name without separator") << "alice" << QStringList{};
    QTest::newRow("text before first ignored") << "x :/ alice" << QStringList{"alice"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("empty name kept") << " :/  :/ b" << QStringList{"", "b"};
}

void TestWireCodec::nameList() {
    QFETCH(QString, list);
    QFETCH(QStringList, names);
    QCOMPARE(ParseNameList(list), names);
}

void TestWireCodec::searchResults_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("two") << "alice%bobby%" << QStringList{"alice", "bobby"};
    // Here "%" ends a name instead of separating names, so a last piece without it is dropped, and
    // the empty text after a final "%" adds no name.
    QTest::newRow("last without terminator is lost") << "alice%bobby" << QStringList{"alice"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("one without terminator") << "alice" << QStringList{};
    QTest::newRow("empty piece kept") << "a%%b%" << QStringList{"a", "", "b"};
}

void TestWireCodec::searchResults() {
    QFETCH(QString, list);
    QFETCH(QStringList, names);
    QCOMPARE(ParseSearchResults(list), names);
}

void TestWireCodec::listBuildersRoundTrip() {
    const QStringList names{"alice", "bob_1", "c-d"};
    // The two formats mirror their parsers: a name list puts its separator before each name,
    // search results put "%" after each one. For no names both give an empty text.
    QCOMPARE(BuildNameList(names), QStringLiteral(" :/ alice :/ bob_1 :/ c-d"));
    QCOMPARE(ParseNameList(BuildNameList(names)), names);
    QCOMPARE(BuildNameList({}), QString());
    QCOMPARE(BuildSearchResults(names), QStringLiteral("alice%bob_1%c-d%"));
    QCOMPARE(ParseSearchResults(BuildSearchResults(names)), names);
    QCOMPARE(BuildSearchResults({}), QString());

    const QList<OfflineMessageEntry> messages{{"hi%%there", "alice", "2024-01-02 03:04:05", true},
                                              {"x", "bob", "t", true}};
    const QString om = BuildOfflineMessages(messages);
    QCOMPARE(om,
             QStringLiteral(" :%: hi%%there :/ alice :/ 2024-01-02 03:04:05 :%: x :/ bob :/ t"));
    const QList<OfflineMessageEntry> parsed = ParseOfflineMessages(om);
    QCOMPARE(parsed.size(), 2);
    QCOMPARE(parsed.at(1).sender, QStringLiteral("bob"));
    QCOMPARE(BuildOfflineMessages({}), QString());

    // The builder takes a flag and the parser returns a letter, so this round trip is checked
    // through "f" and not by comparing equal structures.
    const QList<BuddyListEntry> buddies = ParseBuddyList(BuildBuddyList({{false, "z"}}));
    QCOMPARE(buddies.size(), 1);
    QCOMPARE(buddies.at(0).status, QStringLiteral("f"));
    QCOMPARE(buddies.at(0).name, QStringLiteral("z"));
}

// ---- Chat text ----------------------------------------------------------------------------

void TestWireCodec::chatText_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chatText");
    // A marker already typed counts as a space, and a run of spaces gives one marker: the space,
    // "%%" and space before "you" become a single "%%".
    QTest::newRow("the example") << "hi  there %% you"
                                 << "hi%%there%%you";
    QTest::newRow("two words") << "hello world"
                               << "hello%%world";
    QTest::newRow("only spaces") << "     "
                                 << "%%";
    QTest::newRow("markers become one space") << "a%%%%b"
                                              << "a%%b";
    QTest::newRow("leading and trailing kept as one") << "  a  "
                                                      << "%%a%%";
    QTest::newRow("odd percent") << "a%%%b"
                                 << "a%%%b";
    // A lone percent sign stays and the space after it becomes "%%", which gives three in a row.
    QTest::newRow("single percent") << "50% off"
                                    << "50%%%off";
    QTest::newRow("line breaks kept") << "a\r\nb c"
                                      << "a\r\nb%%c";
    QTest::newRow("tab is no space") << "a\tb"
                                     << "a\tb";
    QTest::newRow("empty") << ""
                           << "";
}

void TestWireCodec::chatText() {
    QFETCH(QString, typed);
    QFETCH(QString, chatText);
    QCOMPARE(ChatTextFromTyped(typed), chatText);
    // The field and record separators all contain spaces, so text without any space can't contain
    // one of them.
    QVERIFY(!ChatTextFromTyped(typed).contains(QLatin1Char(' ')));
}

void TestWireCodec::invitationText() {
    // Unlike chat text, runs aren't merged: each space becomes its own "%%". Two spaces give four
    // percent signs, and a space, a typed "%%" and a space give six.
    QCOMPARE(InvitationTextFromTyped("come  in\r\nnow %% ok"),
             QStringLiteral("come%%%%in\r\nnow%%%%%%ok"));
    QCOMPARE(InvitationTextFromTyped(""), QString());
}

void TestWireCodec::spacesFromChatText_data() {
    QTest::addColumn<QString>("chatText");
    QTest::addColumn<QString>("spaced");
    QTest::newRow("words") << "Hello%%there"
                           << "Hello there";
    QTest::newRow("two markers") << "a%%%%b"
                                 << "a  b";
    // Markers are matched from the left: the first two percent signs become the space and the
    // third stays.
    QTest::newRow("three percent") << "a%%%b"
                                   << "a %b";
    QTest::newRow("none") << "abc"
                          << "abc";
}

void TestWireCodec::spacesFromChatText() {
    QFETCH(QString, chatText);
    QFETCH(QString, spaced);
    QCOMPARE(SpacesFromChatText(chatText), spaced);
}

// ---- Names --------------------------------------------------------------------------------

void TestWireCodec::isValidName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("letters and digits") << "Alice99" << true;
    QTest::newRow("underscore and dash") << "a_b-c" << true;
    QTest::newRow("all digits") << "1234567890" << true;
    // The check looks only at which characters occur, so an empty name passes. A caller that needs
    // a name with text must test for that separately.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("space") << "al ice" << false;
    QTest::newRow("separator") << "a /$/ b" << false;
    QTest::newRow("percent") << "a%" << false;
    QTest::newRow("dot") << "a.b" << false;
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("accented letter") << QString::fromUtf16(u"caf\u00e9") << false;
    // This letter and the long s below turn into plain "I" and "S" when upper-cased. The check
    // must therefore reject them for what they are, not for what their upper case would be.
    QTest::newRow("dotless i upper-cases to I") << QString::fromUtf16(u"\u0131") << false;
    QTest::newRow("long s upper-cases to S") << QString::fromUtf16(u"\u017f") << false;
    QTest::newRow("fullwidth A") << QString::fromUtf16(u"\uff21") << false;
    QTest::newRow("line break") << "a\r\n" << false;
}

void TestWireCodec::isValidName() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(IsValidName(name), valid);
}

// ---- "+SO" conversions --------------------------------------------------------------------

void TestWireCodec::toInt16_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("failure");

    QTest::newRow("ten") << "10" << 10 << 0;
    QTest::newRow("zero") << "0" << 0 << 0;
    QTest::newRow("blanks") << "  42 " << 42 << 0;
    QTest::newRow("plus") << "+7" << 7 << 0;
    QTest::newRow("minus") << "-7" << -7 << 0;
    // The number of digits doesn't decide overflow; leading zeros are allowed to any length that a
    // row here tries.
    QTest::newRow("leading zeros") << "000000000000000000012" << 12 << 0;
    QTest::newRow("max") << "32767" << 32767 << 0;
    QTest::newRow("min") << "-32768" << -32768 << 0;
    QTest::newRow("fraction down") << "2.4" << 2 << 0;
    QTest::newRow("fraction up") << "2.6" << 3 << 0;
    // An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Any nonzero digit
    // after the 5 makes it more than half, so 2.5000001 gives 3.
    QTest::newRow("half to even down") << "2.5" << 2 << 0;
    QTest::newRow("half to even up") << "3.5" << 4 << 0;
    QTest::newRow("half with more digits up") << "2.5000001" << 3 << 0;
    QTest::newRow("exact half with zeros") << "2.5000" << 2 << 0;
    QTest::newRow("negative half") << "-2.5" << -2 << 0;
    QTest::newRow("negative half odd") << "-3.5" << -4 << 0;
    QTest::newRow("only fraction") << ".5" << 0 << 0;
    QTest::newRow("trailing point") << "5." << 5 << 0;
    // The range is checked after rounding. -32768.5 goes to the even -32768 and fits, while
    // 32767.5 goes to 32768 and overflows.
    QTest::newRow("rounds into range") << "-32768.5" << -32768 << 0;
    QTest::newRow("one above") << "32768" << 0 << int(Failure::Overflow);
    QTest::newRow("rounds out of range") << "32767.5" << 0 << int(Failure::Overflow);
    QTest::newRow("one below") << "-32769" << 0 << int(Failure::Overflow);
    QTest::newRow("huge") << "99999999999999999999999" << 0 << int(Failure::Overflow);
    QTest::newRow("word") << "many" << 0 << int(Failure::TypeMismatch);
    QTest::newRow("empty") << "" << 0 << int(Failure::TypeMismatch);
    QTest::newRow("blank") << "  " << 0 << int(Failure::TypeMismatch);
    QTest::newRow("sign only") << "-" << 0 << int(Failure::TypeMismatch);
    QTest::newRow("point only") << "." << 0 << int(Failure::TypeMismatch);
    QTest::newRow("trailing junk") << "10x" << 0 << int(Failure::TypeMismatch);
    // Malformed text wins over a value out of range: the text must be read to its end before
    // Overflow may be reported.
    QTest::newRow("huge with junk") << "999999999999x" << 0 << int(Failure::TypeMismatch);
    QTest::newRow("two signs") << "--1" << 0 << int(Failure::TypeMismatch);
    QTest::newRow("inner blank") << "1 0" << 0 << int(Failure::TypeMismatch);
    QTest::newRow("comma") << "1,5" << 0 << int(Failure::TypeMismatch);
    QTest::newRow("True is no number") << "True" << 0 << int(Failure::TypeMismatch);
}

void TestWireCodec::toInt16() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(int, failure);
    qint16 got = 0;
    // Failure::number() is compared first. In failing rows the value column is only a filler, so
    // it is looked at only when the conversion succeeded.
    QCOMPARE(failureNumber([&] { got = ToInt16(text); }), failure);
    if (failure == 0)
        QCOMPARE(int(got), value);
}

void TestWireCodec::toBoolean_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("value");
    QTest::addColumn<int>("failure");
    QTest::newRow("True") << "True" << true << 0;
    QTest::newRow("False") << "False" << false << 0;
    QTest::newRow("upper") << "TRUE" << true << 0;
    QTest::newRow("lower") << "false" << false << 0;
    QTest::newRow("mixed") << "fAlSe" << false << 0;
    QTest::newRow("blanks") << " True " << true << 0;
    QTest::newRow("zero") << "0" << false << 0;
    QTest::newRow("one") << "1" << true << 0;
    QTest::newRow("minus one") << "-1" << true << 0;
    // Any nonzero number is true, even one that ToInt16 would refuse as too large.
    QTest::newRow("big number") << "100000" << true << 0;
    QTest::newRow("zero fraction") << "0.0" << false << 0;
    // The number isn't rounded first: 0.25 is true, although rounding it to an integer would give
    // 0.
    QTest::newRow("small fraction") << "0.25" << true << 0;
    QTest::newRow("word") << "yes" << false << int(Failure::TypeMismatch);
    QTest::newRow("empty") << "" << false << int(Failure::TypeMismatch);
    QTest::newRow("prefix") << "Tru" << false << int(Failure::TypeMismatch);
}

void TestWireCodec::toBoolean() {
    QFETCH(QString, text);
    QFETCH(bool, value);
    QFETCH(int, failure);
    bool got = false;
    QCOMPARE(failureNumber([&] { got = ToBoolean(text); }), failure);
    if (failure == 0)
        QCOMPARE(got, value);
}

// ---- Windows-1252 -------------------------------------------------------------------------

void TestWireCodec::windows1252AllBytes() {
    // The code page's 0x80..0x9F row; the five undefined bytes stand for themselves.
    const char16_t row8[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString decoded = Wire::fromWire(all);
    QCOMPARE(decoded.size(), 256);
    // This encoding isn't among Qt's built-in converters, so it depends on what the platform's Qt
    // offers. The validity check stops the test here if there is none.
    QStringDecoder platform("windows-1252");
    QVERIFY(platform.isValid());
    for (int b = 0; b < 256; ++b) {
        // Outside this row a byte's number is its code point. Inside it the table is indexed from
        // 0x80: 0x80 gives entry 0, the euro sign, and 0x9F gives entry 31, 0x0178.
        const char16_t expected = (b >= 0x80 && b < 0xA0) ? row8[b - 0x80] : char16_t(b);
        QCOMPARE(decoded.at(b).unicode(), expected);
        const QByteArray one(1, char(b));
        QCOMPARE(Wire::toWire(Wire::fromWire(one)), one);
        // Where the platform's decoder defines the byte, it agrees.
        const bool undefined = b >= 0x80 && b < 0xA0 && expected < 0xA0;
        // In this row a defined byte maps above 0x00FF and an undefined one to itself. So 0x80 is
        // compared with the platform's result, and 0x81 is not.
        const QString viaPlatform = platform.decode(one);
        if (!undefined)
            QCOMPARE(viaPlatform, QString(QChar(expected)));
    }
    QCOMPARE(Wire::toWire(decoded), all);
}

void TestWireCodec::windows1252Encoding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << "abc /$/ 1" << QByteArray("abc /$/ 1");
    QTest::newRow("euro") << QString::fromUtf16(u"\u20ac") << QByteArray("\x80");
    QTest::newRow("latin-1") << QString::fromUtf16(u"\u00e9\u00ff") << QByteArray("\xe9\xff");
    QTest::newRow("quotes") << QString::fromUtf16(u"\u201c\u201d") << QByteArray("\x93\x94");
    QTest::newRow("not in the code page")
        << QString::fromUtf16(u"a\u263a\u0100b") << QByteArray("a??b");
    // toWire replaces each UTF-16 unit it can't encode, and this character takes two, so it gives
    // two question marks. cp1252FromUtf8 gives one for an emoji.
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"\U0001F600") << QByteArray("??");
    QTest::newRow("empty") << "" << QByteArray();
}

void TestWireCodec::windows1252Encoding() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Wire::toWire(text), bytes);
}

void TestWireCodec::utf8ForPlainPeers_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("cp1252");
    QTest::addColumn<bool>("lossy");
    // A question mark in the source is not a loss, so the flag can't be worked out from the
    // output; it has to be set where a character is replaced.
    QTest::newRow("ASCII") << QByteArray("hi%%there ?") << QByteArray("hi%%there ?") << false;
    QTest::newRow("Latin-1 letters") << QByteArray("caf\xC3\xA9") << QByteArray("caf\xE9") << false;
    QTest::newRow("the euro and curly quotes")
        << QByteArray("\xE2\x82\xAC\xE2\x80\x9C") << QByteArray("\x80\x93") << false;
    // C2 81 and C2 9D are U+0081 and U+009D, which go back to the undefined bytes 0x81 and 0x9D.
    // Without this the bytes of a plain peer couldn't all make the round trip.
    QTest::newRow("undefined bytes as C1 controls")
        << QByteArray("\xC2\x81\xC2\x9D") << QByteArray("\x81\x9D") << false;
    QTest::newRow("Cyrillic") << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8") << QByteArray("???")
                              << true;
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the \x82 escape.
    QTest::newRow("an emoji is one question mark") << QByteArray("a\xF0\x9F\x99\x82"
                                                                 "b")
                                                   << QByteArray("a?b") << true;
    // A lead byte with nothing after it becomes one question mark and counts as a loss.
    QTest::newRow("a broken sequence") << QByteArray("a\xC3") << QByteArray("a?") << true;
    QTest::newRow("empty") << QByteArray() << QByteArray() << false;
}

void TestWireCodec::utf8ForPlainPeers() {
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, cp1252);
    QFETCH(bool, lossy);
    // Starts as the opposite of the expected value, so the check fails if the function leaves the
    // flag unwritten.
    bool lost = !lossy;
    QCOMPARE(Wire::cp1252FromUtf8(utf8, &lost), cp1252);
    QCOMPARE(lost, lossy);
    QCOMPARE(Wire::fitsCp1252(utf8), !lossy);
    // The way back is defined only when nothing was replaced; a question mark can't tell which
    // character it stood for.
    if (!lossy)
        QCOMPARE(Wire::utf8FromCp1252(cp1252), utf8);
}

void TestWireCodec::plainBytesSurviveUtf8() {
    // Every byte a plain peer may send comes back out unchanged after the server's UTF-8.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QByteArray utf8 = Wire::utf8FromCp1252(all);
    // Decoding replaces an invalid sequence with U+FFFD, so the bytes come back equal only if they
    // were valid.
    QVERIFY(QString::fromUtf8(utf8).toUtf8() == utf8); // valid UTF-8
    bool lossy = true;
    QCOMPARE(Wire::cp1252FromUtf8(utf8, &lossy), all);
    QVERIFY(!lossy);
}

// Supplies a main without a GUI, so the test needs no display. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWireCodec)
#include "tst_wirecodec.moc"
