#include "desktop/twips.h"

#include <QtTest>

namespace {

// A paint device as the conversion sees one: a logical DPI for each axis.
struct Device {
    int dpiX;
    int dpiY;
    int logicalDpiX() const { return dpiX; }
    int logicalDpiY() const { return dpiY; }
};

} // namespace

// The one conversion between twips and pixels: rounded to the nearest pixel at the device's
// logical DPI, each axis at its own, 96 DPI when the device reports none.
class TestTwips : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toPixels_data();
    void toPixels();
    void eachAxisAtItsOwnDpi_data();
    void eachAxisAtItsOwnDpi();
};

void TestTwips::toPixels_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixels");
    // Window sizes and limits of the main window.
    QTest::newRow("96 dpi width") << 96.0 << 3600 << 240;
    QTest::newRow("96 dpi height") << 96.0 << 6780 << 452;
    QTest::newRow("120 dpi") << 120.0 << 3600 << 300;
    QTest::newRow("144 dpi") << 144.0 << 6780 << 678;
    QTest::newRow("72 dpi") << 72.0 << 6780 << 339;
    // No whole number of twips to a pixel: the exact value, rounded (not the twips divided by
    // a rounded factor, which gave 257 and 678 here).
    QTest::newRow("101 dpi") << 101.0 << 3600 << 253;     // 252.5
    QTest::newRow("150 dpi") << 150.0 << 6780 << 706;     // 706.25
    QTest::newRow("rounded up") << 96.0 << 3614 << 241;   // 240.93
    QTest::newRow("rounded down") << 96.0 << 3606 << 240; // 240.4
    QTest::newRow("no dpi") << 0.0 << 3600 << 240;
    QTest::newRow("negative dpi") << -5.0 << 15 << 1;
    QTest::newRow("negative twips") << 96.0 << -900 << -60;
}

void TestTwips::toPixels() {
    QFETCH(double, dpi);
    QFETCH(int, twips);
    QFETCH(int, pixels);
    QCOMPARE(Twips::toPixels(twips, dpi), pixels);
    // Back and forth again, the pixels stay.
    QCOMPARE(Twips::toPixels(Twips::fromPixels(pixels, dpi), dpi), pixels);
}

void TestTwips::eachAxisAtItsOwnDpi_data() {
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixelsX");
    QTest::addColumn<int>("pixelsY");
    QTest::newRow("same") << 96 << 96 << 375 << 25 << 25;
    QTest::newRow("wider") << 96 << 144 << 375 << 25 << 38; // 37.5 rounds away from zero
    QTest::newRow("taller") << 192 << 72 << 1440 << 192 << 72;
}

void TestTwips::eachAxisAtItsOwnDpi() {
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    QFETCH(int, twips);
    QFETCH(int, pixelsX);
    QFETCH(int, pixelsY);
    const Device device{dpiX, dpiY};
    QCOMPARE(Twips::toPixelsX(twips, device), pixelsX);
    QCOMPARE(Twips::toPixelsY(twips, device), pixelsY);
    QCOMPARE(Twips::toPixelsX(Twips::fromPixelsX(pixelsX, device), device), pixelsX);
    QCOMPARE(Twips::toPixelsY(Twips::fromPixelsY(pixelsY, device), device), pixelsY);
}

QTEST_GUILESS_MAIN(TestTwips)
#include "tst_twips.moc"
