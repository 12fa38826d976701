#include "desktop/presentwindow.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

// Bringing a window before the user: restored, shown, in front, with the keyboard. Drawing
// attention to one (an arriving message) leaves the keyboard and a minimized window as they
// are. (Offscreen every window that is shown is activated; the X test of the PM window shows
// that a window shown without activation stays behind on a real desktop.)
class TestPresentWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hiddenWindowIsShownActive();
    void minimizedWindowIsRestored();
    void maximizedWindowStaysMaximized();
    void attentionLeavesTheKeyboard_data();
    void attentionLeavesTheKeyboard();
};

void TestPresentWindow::hiddenWindowIsShownActive() {
    QWidget other;
    other.show();
    QWidget window;
    presentWindow(window);
    QVERIFY(window.isVisible());
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == &window; }));
}

void TestPresentWindow::minimizedWindowIsRestored() {
    QWidget window;
    window.show();
    window.showMinimized();
    QVERIFY(waitUntil([&] { return window.isMinimized(); }));
    presentWindow(window);
    QVERIFY(!window.isMinimized());
    QCOMPARE(window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == &window; }));

    // Minimized while hidden (as in the tray): shown again, restored.
    window.showMinimized();
    window.hide();
    presentWindow(window);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
}

void TestPresentWindow::maximizedWindowStaysMaximized() {
    QWidget window;
    window.showMaximized();
    QVERIFY(waitUntil([&] { return window.isMaximized(); }));
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    QVERIFY(waitUntil([&] { return window.isMinimized(); }));
    presentWindow(window);
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isMaximized());
}

void TestPresentWindow::attentionLeavesTheKeyboard_data() {
    QTest::addColumn<bool>("minimized");
    QTest::newRow("window behind") << false;
    QTest::newRow("minimized window") << true;
}

void TestPresentWindow::attentionLeavesTheKeyboard() {
    QFETCH(bool, minimized);
    QWidget window;
    window.show();
    if (minimized) {
        window.showMinimized();
        QVERIFY(waitUntil([&] { return window.isMinimized(); }));
    }
    QWidget typing;
    typing.show();
    typing.activateWindow();
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == &typing; }));

    drawAttention(window);
    QVERIFY(!waitUntil([&] { return QApplication::activeWindow() != &typing; }, 200));
    QCOMPARE(window.isMinimized(), minimized);
    QVERIFY(window.isVisible());
}

QTEST_MAIN(TestPresentWindow)
#include "tst_presentwindow.moc"
