#include "desktop/presentwindow.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

// Bringing a window before the user: restored, shown, in front, with the keyboard.
class TestPresentWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hiddenWindowIsShownActive();
    void minimizedWindowIsRestored();
    void maximizedWindowStaysMaximized();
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

QTEST_MAIN(TestPresentWindow)
#include "tst_presentwindow.moc"
