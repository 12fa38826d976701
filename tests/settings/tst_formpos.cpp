/*
 * Checks how window placements in twips are parsed, stored in an INI file and converted to and
 * from pixels. The file tests go through ReadFormPos and WriteFormPos with Designed as the
 * fallback for keys that are missing or do not convert, and the conversion tests need no file.
 * init() removes the shared file before each test and row, so a placement saved by one cannot
 * reach another.
 */
#include "desktop/twips.h"
#include "settings/formpos.h"
#include "settings/inifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Test columns are stored through Qt's meta types, so the optional is declared here, at global
// scope and ahead of its first use in addColumn() and QFETCH.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

QString describe(const FormPlacement& p) {
    // Prints the width before the height, the reverse of the struct's order: Designed becomes
    // "1200,900 6225x4185".
    return QStringLiteral("%1,%2 %3x%4").arg(p.left).arg(p.top).arg(p.width).arg(p.height);
}

const FormPlacement Designed{1200, 900, 4185, 6225}; // left, top, height, width

} // namespace

class TestFormPos : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void twipsFromText_data();
    void twipsFromText();
    void read_data();
    void read();
    void writeOnlyInNormalState();
    void twipsAndPixels_data();
    void twipsAndPixels();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

void TestFormPos::init() {
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath("Parloq.ini");
    QFile::remove(m_file);
}

void TestFormPos::twipsFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("value");

    const std::optional<int> none;
    QTest::newRow("whole") << "1200" << std::optional<int>(1200);
    QTest::newRow("negative, on a screen to the left") << "-2400" << std::optional<int>(-2400);
    QTest::newRow("plus sign and blanks") << " +15 " << std::optional<int>(15);
    // 38400 is above 32767, so twips must not be squeezed into 16 bits.
    QTest::newRow("beyond 16 bits") << "38400" << std::optional<int>(38400);
    QTest::newRow("fraction rounds half to even") << "2.5" << std::optional<int>(2);
    QTest::newRow("fraction rounds up") << "3.5" << std::optional<int>(4);
    QTest::newRow("fraction only") << ".75" << std::optional<int>(1);
    QTest::newRow("empty") << "" << none;
    QTest::newRow("sign only") << "-" << none;
    QTest::newRow("text") << "left" << none;
    QTest::newRow("trailing text") << "12px" << none;
    QTest::newRow("two points") << "1.2.3" << none;
    // Above 2147483647, so the result is no value and not a wrapped or clamped one.
    QTest::newRow("outside int") << "99999999999" << none;
    // Digits of other scripts are refused, although Unicode classes them as decimal digits.
    QTest::newRow("other digits") << QString::fromUtf8("١٢") << none;
}

void TestFormPos::twipsFromText() {
    QFETCH(QString, text);
    QFETCH(std::optional<int>, value);
    QCOMPARE(TwipsFromText(text), value);
}

void TestFormPos::read_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no file") << QByteArray() << describe(Designed);
    QTest::newRow("saved placement")
        << QByteArray("[FormPos]\r\nfrmPM-Left=300\r\nfrmPM-Top=450\r\nfrmPM-Height=5000\r\n"
                      "frmPM-Width=7000\r\n")
        << "300,450 7000x5000";
    // Names match without regard to case. Top alone is replaced; left, width and height stay as
    // designed.
    QTest::newRow("only some keys")
        << QByteArray("[formpos]\r\nFRMPM-TOP=15\r\n") << "1200,15 6225x4185";
    // Each key stands on its own: the unreadable Left and the empty Top fall back to 1200 and 900,
    // while Width=8000 is still applied.
    QTest::newRow("a value that is not a number is not applied")
        << QByteArray("[FormPos]\r\nfrmPM-Left=abc\r\nfrmPM-Top=\r\nfrmPM-Width=8000\r\n")
        << "1200,900 8000x4185";
    // The form's name is part of the key, which lets several forms share one section.
    QTest::newRow("other forms' keys are not this one's")
        << QByteArray("[FormPos]\r\nfrmConf-Left=1\r\n") << describe(Designed);
}

void TestFormPos::read() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    if (!file.isNull()) {
        QFile out(m_file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    QCOMPARE(describe(ReadFormPos(m_file, "frmPM", Designed)), expected);
}

void TestFormPos::writeOnlyInNormalState() {
    const FormPlacement normal{600, 750, 4500, 6300};
    QVERIFY(WriteFormPos(m_file, "frmPM", normal, true));
    QFile in(m_file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), QByteArray("[FormPos]\r\n"
                                      "frmPM-Left=600\r\n"
                                      "frmPM-Top=750\r\n"
                                      "frmPM-Height=4500\r\n"
                                      "frmPM-Width=6300\r\n"));
    in.close();

    // Closing a maximised or minimised window leaves the last normal placement.
    QVERIFY(!WriteFormPos(m_file, "frmPM", FormPlacement{-60, -60, 12000, 20000}, false));
    // The refused call has to leave the file untouched as well as return false; otherwise -60 and
    // the large sizes would come back here.
    QCOMPARE(ReadFormPos(m_file, "frmPM", Designed), normal);

    const FormPlacement moved{1500, 0, 4000, 6000};
    QVERIFY(WriteFormPos(m_file, "frmPM", moved, true));
    QCOMPARE(ReadFormPos(m_file, "frmPM", Designed), moved);
}

void TestFormPos::twipsAndPixels_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixels");

    // An inch has 1440 twips, so pixels are twips * dpi / 1440: 6225 * 96 / 1440 = 415.
    QTest::newRow("96 dpi") << 96.0 << 6225 << 415;
    QTest::newRow("96 dpi, one pixel") << 96.0 << 15 << 1;
    QTest::newRow("120 dpi") << 120.0 << 1440 << 120;
    QTest::newRow("144 dpi") << 144.0 << 375 << 38; // 37.5 rounds away from zero
    QTest::newRow("negative") << 96.0 << -900 << -60;
}

void TestFormPos::twipsAndPixels() {
    QFETCH(double, dpi);
    QFETCH(int, twips);
    QFETCH(int, pixels);
    QCOMPARE(Twips::toPixels(twips, dpi), pixels);
    // A pixel is 15 twips at 96 dpi, so multiples of 15 come back exactly. Rounded rows cannot: at
    // 144 dpi, 375 twips give 38 pixels, and those give 380 twips.
    if (twips % 15 == 0 && dpi == 96.0)
        QCOMPARE(Twips::fromPixels(pixels, dpi), twips);

    // Starts from whole pixels, which the trip through twips must return unchanged. At 96, 120 and
    // 144 dpi a pixel is 15, 12 and 10 twips, so nothing is lost. The negative row also sends
    // negative sizes through.
    const QRect frame(pixels, pixels, 2 * pixels, 3 * pixels);
    const FormPlacement placement = FormPlacement::fromPixels(frame, dpi, dpi);
    QCOMPARE(placement.toPixels(dpi, dpi), frame);
}

QTEST_GUILESS_MAIN(TestFormPos)
#include "tst_formpos.moc"
