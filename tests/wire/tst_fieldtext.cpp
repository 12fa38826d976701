#include "wire/wirecodec.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtTest>

// The text of a record's field is the field's own bytes read in the record's encoding
// (Windows-1252 in the plain protocol, UTF-8 in frames), whatever fields came before it: the
// texts that short fields share from record to record are never handed to a field with other
// bytes or another encoding, also when many differ in one byte only, and the wide conversions
// read every byte value as the code page and as QString::fromUtf8 do.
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
};

namespace {

QString windows1252(const QByteArray& bytes) {
    QStringDecoder decoder("windows-1252");
    return decoder.decode(bytes);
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
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray& field : fields) {
            const ServerMessage message = Wire::splitRecord("+X /$/ " + field, " /$/ ");
            QCOMPARE(message.size(), 2);
            QCOMPARE(message.field(1), windows1252(field));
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
    // Short and long fields (the short ones are shared between records), twice each.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(Wire::splitFrameBody("+X /$/ " + bytes).field(1), text);
        QCOMPARE(Wire::splitFrameBody("+X /$/ " + bytes + QByteArray(20, 'w')).field(1),
                 text + QString(20, u'w'));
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
    }
}

QTEST_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
