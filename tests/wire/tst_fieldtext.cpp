#include "wire/wirecodec.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtTest>

// The text of a record's field is the field's own bytes read as Windows-1252, whatever fields
// came before it: the texts that short fields share from record to record are never handed to
// a field with other bytes, also when many differ in one byte only, and the wide conversion of
// long fields reads every byte value as the code page does.
class TestFieldText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachFieldGetsItsOwnText();
    void everyByteValueInEveryPlace();
    void emptyFieldIsEmptyText();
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

QTEST_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
