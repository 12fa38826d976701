#include "desktop/sizelimits.h"

#include <QScreen>
#include <QWidget>
#include <QtTest>

// The main window's size limits: twips to pixels, applied on subclassing, the window's own
// limits back on unsubclassing, and windows without an entry left alone.
class TestSizeLimits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void twipsToPixels_data();
    void twipsToPixels();
    void mainWindowLimitsAppliedAndRestored();
    void windowsWithoutEntryAreLeftAlone();
    void subclassingTwiceKeepsTheOwnLimits();
    void firstEntryOfAWindowWins();
};

void TestSizeLimits::twipsToPixels_data() {
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("factor");
    QTest::addColumn<int>("pixels");
    QTest::newRow("96 dpi width") << 96.0 << 3600 << 15 << 240;
    QTest::newRow("96 dpi height") << 96.0 << 6780 << 15 << 452;
    QTest::newRow("120 dpi") << 120.0 << 3600 << 12 << 300;
    QTest::newRow("144 dpi") << 144.0 << 6780 << 10 << 678;
    QTest::newRow("72 dpi") << 72.0 << 6780 << 20 << 339;
    QTest::newRow("factor rounded down") << 101.0 << 3600 << 14 << 257; // 14.26, 257.14
    QTest::newRow("factor rounded up") << 150.0 << 6780 << 10 << 678;   // 9.6
    QTest::newRow("truncated") << 96.0 << 3614 << 15 << 240;            // 240.93
    QTest::newRow("no dpi") << 0.0 << 3600 << 15 << 240;
}

void TestSizeLimits::twipsToPixels() {
    QFETCH(qreal, dpi);
    QFETCH(int, twips);
    QFETCH(int, factor);
    QFETCH(int, pixels);
    QCOMPARE(SizeLimits::twipsPerPixel(dpi), factor);
    QCOMPARE(SizeLimits::twipsToPixels(twips, dpi), pixels);
}

void TestSizeLimits::mainWindowLimitsAppliedAndRestored() {
    QWidget window;
    window.setMinimumSize(10, 20);
    window.setMaximumSize(3000, 4000);
    window.resize(300, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const int tppX = SizeLimits::twipsPerPixel(SizeLimits::horizontalDpi(&window));
    const int tppY = SizeLimits::twipsPerPixel(SizeLimits::verticalDpi(&window));
    const QSize screen = window.screen()->size();
    SizeLimits limits;
    limits.RegisterSizeLimits(&window, screen.height() * tppY, 6780, screen.width() * tppX, 3600);
    // Registering alone changes nothing.
    QCOMPARE(window.minimumSize(), QSize(10, 20));

    limits.SubclassWindow(&window);
    const QSize minimum(3600 / tppX, 6780 / tppY);
    QCOMPARE(window.minimumSize(), minimum);
    QCOMPARE(window.maximumSize(), screen);
    // The user cannot make it smaller than the minimum or larger than the screen.
    window.resize(100, 100);
    QCOMPARE(window.size(), minimum);
    window.resize(screen.width() + 500, screen.height() + 500);
    QCOMPARE(window.size(), screen);

    limits.UnsubclassWindow(&window);
    QCOMPARE(window.minimumSize(), QSize(10, 20));
    QCOMPARE(window.maximumSize(), QSize(3000, 4000));
    window.resize(100, 100);
    QCOMPARE(window.size(), QSize(100, 100));
    // A second unsubclass has nothing to put back.
    window.setMinimumSize(1, 1);
    limits.UnsubclassWindow(&window);
    QCOMPARE(window.minimumSize(), QSize(1, 1));
}

void TestSizeLimits::windowsWithoutEntryAreLeftAlone() {
    QWidget registered;
    QWidget other;
    other.setMinimumSize(5, 6);
    SizeLimits limits;
    limits.RegisterSizeLimits(&registered, 15000, 6780, 15000, 3600);
    limits.SubclassWindow(&other);
    limits.UnsubclassWindow(&other);
    limits.SubclassWindow(nullptr);
    QCOMPARE(other.minimumSize(), QSize(5, 6));
    QCOMPARE(other.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(!limits.find(&other));

    // The entry of a destroyed window matches no later window.
    auto* gone = new QWidget;
    limits.RegisterSizeLimits(gone, 15000, 6780, 15000, 3600);
    delete gone;
    QCOMPARE(limits.entries().size(), 2);
    QVERIFY(!limits.entries().last().window);
}

void TestSizeLimits::subclassingTwiceKeepsTheOwnLimits() {
    QWidget window;
    window.setMinimumSize(7, 8);
    SizeLimits limits;
    limits.RegisterSizeLimits(&window, 15000, 6780, 15000, 3600);
    limits.SubclassWindow(&window);
    limits.SubclassWindow(&window);
    limits.UnsubclassWindow(&window);
    QCOMPARE(window.minimumSize(), QSize(7, 8));
}

void TestSizeLimits::firstEntryOfAWindowWins() {
    QWidget window;
    SizeLimits limits;
    limits.RegisterSizeLimits(&window, 15000, 1500, 15000, 1500);
    limits.RegisterSizeLimits(&window, 15000, 3000, 15000, 3000);
    QCOMPARE(limits.entries().size(), 2);
    limits.SubclassWindow(&window);
    const int tpp = SizeLimits::twipsPerPixel(SizeLimits::horizontalDpi(&window));
    QCOMPARE(window.minimumWidth(), 1500 / tpp);
}

QTEST_MAIN(TestSizeLimits)
#include "tst_sizelimits.moc"
