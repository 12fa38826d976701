#include "desktop/sizelimits.h"
#include "desktop/twips.h"

#include <QScreen>
#include <QWidget>
#include <QtTest>

// The main window's size limits: applied on subclassing, the window's own limits back on
// unsubclassing, and windows without an entry left alone. (Their twips are converted as every
// twips value is: tests/desktop/tst_twips.cpp.)
class TestSizeLimits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mainWindowLimitsAppliedAndRestored();
    void windowsWithoutEntryAreLeftAlone();
    void subclassingTwiceKeepsTheOwnLimits();
    void firstEntryOfAWindowWins();
};

void TestSizeLimits::mainWindowLimitsAppliedAndRestored() {
    QWidget window;
    window.setMinimumSize(10, 20);
    window.setMaximumSize(3000, 4000);
    window.resize(300, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QSize screen = window.screen()->size();
    SizeLimits limits;
    limits.RegisterSizeLimits(&window, Twips::fromPixelsY(screen.height(), window), 6780,
                              Twips::fromPixelsX(screen.width(), window), 3600);
    // Registering alone changes nothing.
    QCOMPARE(window.minimumSize(), QSize(10, 20));

    limits.SubclassWindow(&window);
    const QSize minimum(Twips::toPixelsX(3600, window), Twips::toPixelsY(6780, window));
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
    QCOMPARE(window.minimumWidth(), Twips::toPixelsX(1500, window));
}

QTEST_MAIN(TestSizeLimits)
#include "tst_sizelimits.moc"
