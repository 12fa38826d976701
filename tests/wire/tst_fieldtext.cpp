#include "wire/failure.h"
#include "wire/recordtext.h"
#include "wire/wirecodec.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtTest>

// The text of a record's field is the field's own bytes read in the record's encoding
// (Windows-1252 in the plain protocol, UTF-8 in frames), whatever fields came before it, both
// field by field (ServerMessage::field) and as the dispatcher reads a record, all its fields in
// one text that they borrow from (RecordText), one record after the other with the same
// RecordText. The wide conversions read every byte value as the code page and as
// QString::fromUtf8 do. A text a handler keeps stays as it was while later records are read.
class TestFieldText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachFieldGetsItsOwnText();
    void everyByteValueInEveryPlace();
    void emptyFieldIsEmptyText();
    void utf8EveryByteValueInEveryPlace();
    void utf8Sequences_data();
    void utf8Sequences();
    void sameBytesInBothEncodings();
    void frameBodyCutAtEverySeparator();
    void recordTextKeptFieldsStay();
    void recordTextLongRecordAndMissingField();
};

namespace {

QString windows1252(const QByteArray& bytes) {
    QStringDecoder decoder("windows-1252");
    return decoder.decode(bytes);
}

// Every field of `record` as the dispatcher's handlers get it, read with `text`; each borrowed
// text ends with the NUL every QString's text ends with.
QStringList handlerTexts(RecordText& text, const ServerMessage& record) {
    text.read(record);
    QStringList out;
    for (qsizetype n = 0; n < record.size(); ++n) {
        const FieldText field = text.field(n);
        const QString& borrowed = field;
        if (borrowed.constData()[borrowed.size()] != QChar(0))
            return {QStringLiteral("field %1 is not NUL-terminated").arg(n)};
        out << borrowed;
    }
    return out;
}

} // namespace

void TestFieldText::eachFieldGetsItsOwnText() {
    // Few letters, so that fields repeat and differ in single bytes; the code page's own
    // characters among them.
    const char alphabet[] = {'a', 'b', ' ', '%', char(0x80), char(0x81), char(0x9F), char(0xE9)};
    QRandomGenerator random(4711);
    QList<QByteArray> fields;
    for (int i = 0; i < 20000; ++i) {
        QByteArray field;
        const int length = random.bounded(0, 31);
        for (int k = 0; k < length; ++k)
            field.append(alphabet[random.bounded(int(sizeof alphabet))]);
        fields << field;
    }
    // Fields that differ only in their middle byte, and in nothing but their length.
    for (int k = 0; k < 256; ++k) {
        QByteArray middle(17, 'm');
        middle[8] = char(k);
        fields << middle << QByteArray(k % 25, 'z');
    }
    RecordText text;
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray& field : fields) {
            const ServerMessage message = Wire::splitRecord("+X /$/ " + field, " /$/ ");
            QCOMPARE(message.size(), 2);
            QCOMPARE(message.field(1), windows1252(field));
            QCOMPARE(handlerTexts(text, message), QStringList({"+X", windows1252(field)}));
        }
    }
}

void TestFieldText::everyByteValueInEveryPlace() {
    // Each byte value at each place of a field of 40 bytes (the wide conversion takes sixteen
    // at a time, and a tail).
    for (int value = 0; value < 256; ++value) {
        for (int place = 0; place < 40; ++place) {
            QByteArray field(40, 'q');
            field[place] = char(value);
            if (field.contains(" /$/ "))
                continue;
            const ServerMessage message = Wire::splitRecord("+X /$/ " + field, " /$/ ");
            QCOMPARE(message.field(1), windows1252(field));
            QCOMPARE(Wire::fromWire(field), windows1252(field));
            // Also as the last record of its bytes (nothing to read past its end) and inside
            // more bytes (whole chunks read past it).
            RecordText text;
            QCOMPARE(handlerTexts(text, message).value(1), windows1252(field));
            const QByteArray inside = "+X /$/ " + field + " ## +LOn /$/ next";
            const ServerMessage first = Wire::splitArrival(" ## " + inside).value(0);
            QCOMPARE(handlerTexts(text, first).value(1), windows1252(field));
        }
    }
}

// An empty field is an empty text, not a missing one (readers of the settings files tell the
// two apart).
void TestFieldText::emptyFieldIsEmptyText() {
    const ServerMessage message = Wire::splitRecord("+X /$/  /$/ a", " /$/ ");
    QCOMPARE(message.size(), 3);
    QVERIFY(message.field(1).isEmpty());
    QVERIFY(!message.field(1).isNull());
    RecordText text;
    text.read(message);
    QVERIFY(text.field(1).text().isEmpty());
    QVERIFY(!text.field(1).text().isNull());
    QCOMPARE(text.field(2).text(), QStringLiteral("a"));
    QVERIFY(!Wire::fromWire(QByteArrayView()).isNull());
}

void TestFieldText::utf8EveryByteValueInEveryPlace() {
    // Each byte value at each place of a field of 40 bytes, alone (a broken sequence unless
    // ASCII) and as the lead of a two-byte sequence: the ASCII run before it is widened, the
    // rest decoded.
    for (int value = 0; value < 256; ++value) {
        for (int place = 0; place < 40; ++place) {
            QByteArray alone(40, 'q');
            alone[place] = char(value);
            QByteArray lead = alone;
            if (place + 1 < lead.size())
                lead[place + 1] = char(0xA9);
            for (const QByteArray& field : {alone, lead}) {
                if (field.contains(" /$/ "))
                    continue;
                const ServerMessage message = Wire::splitFrameBody("+X /$/ " + field);
                QCOMPARE(message.field(1), QString::fromUtf8(field));
                QCOMPARE(Wire::fromUtf8(field), QString::fromUtf8(field));
                RecordText text;
                QCOMPARE(handlerTexts(text, message).value(1), QString::fromUtf8(field));
            }
        }
    }
}

void TestFieldText::utf8Sequences_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QString bad(QChar::ReplacementCharacter);
    QTest::newRow("ascii") << QByteArray("hello%%there") << QStringLiteral("hello%%there");
    QTest::newRow("two-byte") << QByteArray("caf\xC3\xA9") << QStringLiteral("caf\u00E9");
    QTest::newRow("three-byte") << QByteArray("\xE2\x82\xAC 5") << QStringLiteral("\u20AC 5");
    QTest::newRow("four-byte, after sixteen ASCII")
        << QByteArray("0123456789abcdef\xF0\x9F\x99\x82")
        << QStringLiteral("0123456789abcdef") + QString::fromUcs4(U"\U0001F642", 1);
    QTest::newRow("byte order mark first, dropped")
        << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("x");
    QTest::newRow("byte order mark later, kept")
        << QByteArray("x\xEF\xBB\xBF") << QStringLiteral("x\uFEFF");
    QTest::newRow("lone continuation") << QByteArray("a\x80z") << QStringLiteral("a") + bad + "z";
    QTest::newRow("cut at the end") << QByteArray("ab\xE2\x82") << QStringLiteral("ab") + bad + bad;
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << bad + bad;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << bad + bad + bad;
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80!") << bad + bad + bad + bad + "!";
    QTest::newRow("windows-1252 byte") << QByteArray("\x93quoted\x94") << bad + "quoted" + bad;
}

void TestFieldText::utf8Sequences() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The expected texts are written out, and QString::fromUtf8 agrees with them.
    QCOMPARE(QString::fromUtf8(bytes), text);
    QCOMPARE(Wire::fromUtf8(bytes), text);
    // Short and long fields, twice each; as the handlers get them, also with a field after
    // it (a sequence cut at a field's end is cut there, not continued by the separator) and
    // one before it.
    RecordText record;
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(Wire::splitFrameBody("+X /$/ " + bytes).field(1), text);
        QCOMPARE(Wire::splitFrameBody("+X /$/ " + bytes + QByteArray(20, 'w')).field(1),
                 text + QString(20, u'w'));
        QCOMPARE(handlerTexts(record, Wire::splitFrameBody("+X /$/ " + bytes)),
                 QStringList({"+X", text}));
        QCOMPARE(handlerTexts(record, Wire::splitFrameBody("+X /$/ \xC3\xA9 /$/ " + bytes +
                                                           " /$/ " + bytes + " /$/ z")),
                 QStringList({"+X", QStringLiteral("\u00E9"), text, text, "z"}));
    }
}

void TestFieldText::sameBytesInBothEncodings() {
    // The same short bytes read in one encoding and then the other never share a text.
    const QByteArray bytes = "ab\xC3\xA9";
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(Wire::splitRecord("+X /$/ " + bytes, " /$/ ").field(1),
                 QStringLiteral("ab\u00C3\u00A9"));
        QCOMPARE(Wire::splitFrameBody("+X /$/ " + bytes).field(1), QStringLiteral("ab\u00E9"));
    }
    QCOMPARE(Wire::splitFrameBody("+X").encoding(), Wire::TextEncoding::Utf8);
    QCOMPARE(Wire::splitRecord("+X", " /$/ ").encoding(), Wire::TextEncoding::Windows1252);
}

void TestFieldText::frameBodyCutAtEverySeparator() {
    // A body of fields around a multi-byte character, with separators in every place: the split
    // is the plain split at every " /$/ ", and each field's text its own bytes' UTF-8.
    const QByteArray pieces[] = {"+PM",   "j\xC3\xBCrgen", "",    "caf\xC3\xA9%%\xF0\x9F\x99\x82",
                                 "Arial", "a /$ b",        "$/ x"};
    for (qsizetype count = 1; count <= qsizetype(std::size(pieces)); ++count) {
        QByteArray body;
        QStringList expected;
        for (qsizetype i = 0; i < count; ++i) {
            if (i > 0)
                body += " /$/ ";
            body += pieces[i];
            expected << QString::fromUtf8(pieces[i]);
        }
        const ServerMessage message = Wire::splitFrameBody(body);
        QCOMPARE(message.fields(), expected);
        RecordText text;
        QCOMPARE(handlerTexts(text, message), expected);
    }
}

// Records of every size one after the other through one RecordText, as the dispatcher reads
// them: the texts a handler keeps (copies of the borrowed ones) stay exactly as they were,
// also when changed afterwards, while the texts nobody keeps are used again without a new
// allocation.
void TestFieldText::recordTextKeptFieldsStay() {
    QRandomGenerator random(1234);
    RecordText text;
    struct Kept {
        QString copy;
        QString expected;
    };
    QList<Kept> kept;
    for (int i = 0; i < 3000; ++i) {
        // Lengths up to past the longest shared text, in both encodings.
        const int length = random.bounded(0, 2100);
        QByteArray field;
        for (int k = 0; k < length; ++k)
            field.append(char(random.bounded(0x20, 0x7F)));
        const bool utf8 = i % 3 == 0;
        if (utf8 && length > 3)
            field.replace(1, 2, "\xC3\xA9");
        const QByteArray body = "+PM /$/ user" + QByteArray::number(i) + " /$/ " + field;
        const ServerMessage record =
            utf8 ? Wire::splitFrameBody(body) : Wire::splitRecord(body, " /$/ ");
        const QString expected = utf8 ? QString::fromUtf8(field) : windows1252(field);
        text.read(record);
        const FieldText borrowed = text.field(2);
        QCOMPARE(borrowed.text(), expected);
        if (i % 7 == 0) {
            kept.append({borrowed, expected});
            // A kept text that is changed is a text of its own; the record's others stay.
            QString changed = borrowed;
            changed.append(u'!');
            changed[0] = u'#';
            QCOMPARE(text.field(1).text(), QString::fromLatin1("user" + QByteArray::number(i)));
            QCOMPARE(borrowed.text(), expected);
        }
    }
    for (const Kept& k : std::as_const(kept))
        QCOMPARE(k.copy, k.expected);
    // Records of one size that nobody keeps all use the same text; one that is kept is not
    // written over by the next.
    const QChar* first = nullptr;
    QString keptOne;
    for (int i = 0; i < 100; ++i) {
        const ServerMessage record =
            Wire::splitRecord("+LOn /$/ user" + QByteArray::number(1000 + i), " /$/ ");
        text.read(record);
        const FieldText name = text.field(1);
        if (i == 0)
            first = text.field(0).text().constData();
        if (i < 50)
            QCOMPARE(text.field(0).text().constData(), first);
        else if (i == 50)
            keptOne = name;
        else if (i == 51)
            QVERIFY(text.field(0).text().constData() != first);
        QCOMPARE(name.text(), QStringLiteral("user%1").arg(1000 + i));
    }
    QCOMPARE(keptOne, QStringLiteral("user1050"));
}

void TestFieldText::recordTextLongRecordAndMissingField() {
    // A record longer than the shared text: each field a text of its own, the same texts.
    const QByteArray list = QByteArray(RecordText::SharedBytes, 'n') + "\x80";
    const ServerMessage record = Wire::splitRecord("+BL /$/ " + list + " /$/ x", " /$/ ");
    RecordText text;
    QCOMPARE(handlerTexts(text, record), QStringList({"+BL", windows1252(list), "x"}));
    // A field the record lacks fails the record, before and after the text is made.
    const ServerMessage shortRecord = Wire::splitRecord("+PM /$/ a", " /$/ ");
    for (int round = 0; round < 2; ++round) {
        text.read(shortRecord);
        if (round == 1)
            QCOMPARE(text.field(1).text(), QStringLiteral("a"));
        try {
            text.field(2);
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QCOMPARE(failure.number(), Failure::subscriptOutOfRange().number());
        }
        try {
            text.field(-1);
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QCOMPARE(failure.number(), Failure::subscriptOutOfRange().number());
        }
    }
}

QTEST_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
