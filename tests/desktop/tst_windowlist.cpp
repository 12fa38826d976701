/*
 * Exercises WindowList with windows that the tests own themselves, on the stack or in a
 * unique_ptr. Windows enter through add() or single() and leave through remove() or their own
 * destruction, while openWindows() reports them in the order they came in. Closing runs the other
 * way, newest first, and is observed through a widget that logs its close events.
 */
#include "desktop/windowlist.h"

#include <QDialog>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Notes the order in which windows are closed.
class NotingWindow : public QWidget {
public:
    NotingWindow(QStringList& log, const QString& name)
        : m_log(log) {
        setObjectName(name);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        m_log << objectName();
        QWidget::closeEvent(event);
    }

private:
    // Held by reference, so the log has to be declared before the windows and outlive them.
    QStringList& m_log;
};

} // namespace

// The client's open windows: in their order, until released or destroyed; single windows
// made only when none is open.
class TestWindowList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepsTheOpeningOrder();
    void releasedAndDestroyedWindowsLeave();
    void singleMakesOneOnlyWhenNoneIsOpen();
    void closesNewestFirstExceptTheOneKept();
};

void TestWindowList::keepsTheOpeningOrder() {
    WindowList list;
    QSignalSpy added(&list, &WindowList::windowAdded);
    QWidget a;
    QDialog b;
    QWidget c;
    list.add(&a);
    list.add(&b);
    list.add(&c);
    list.add(&a); // tracked already
    list.add(nullptr);
    QCOMPARE(list.openWindows(), (QList<QWidget*>{&a, &b, &c}));
    // Five calls, three signals: neither the repeated window nor the null pointer is announced.
    QCOMPARE(added.count(), 3);
    QCOMPARE(list.find<QDialog>(), &b);
    QCOMPARE(list.findAll<QDialog>(), QList<QDialog*>{&b});
    // The lookup goes by type and gives the earliest match: b is a QWidget as well, but a was
    // added first.
    QCOMPARE(list.find<QWidget>(), &a);
}

void TestWindowList::releasedAndDestroyedWindowsLeave() {
    WindowList list;
    QWidget kept;
    auto gone = std::make_unique<QWidget>();
    QWidget released;
    list.add(&kept);
    list.add(gone.get());
    list.add(&released);
    // Destroyed without remove(), so the list has to notice by itself.
    gone.reset();
    list.remove(&released);
    QCOMPARE(list.openWindows(), QList<QWidget*>{&kept});
    // A released window can come back as a new opening.
    list.add(&released);
    QCOMPARE(list.openWindows(), (QList<QWidget*>{&kept, &released}));
}

void TestWindowList::singleMakesOneOnlyWhenNoneIsOpen() {
    WindowList list;
    int made = 0;
    std::unique_ptr<QDialog> owned;
    const auto make = [&] {
        ++made;
        // Assigning destroys the previous dialog. The test therefore removes the first one from
        // the list before the factory runs again, and does not use that pointer afterwards.
        owned = std::make_unique<QDialog>();
        return owned.get();
    };
    QDialog* first = list.single<QDialog>(make);
    QCOMPARE(made, 1);
    // single() hands the new window over unshown; showing it is left to the caller.
    QVERIFY(!first->isVisible());
    QCOMPARE(list.single<QDialog>(make), first);
    QCOMPARE(made, 1);
    // Released, the next use makes a fresh one.
    list.remove(first);
    QDialog* second = list.single<QDialog>(make);
    QCOMPARE(made, 2);
    QCOMPARE(list.openWindows(), QList<QWidget*>{second});
}

void TestWindowList::closesNewestFirstExceptTheOneKept() {
    WindowList list;
    QStringList log;
    NotingWindow main(log, "main");
    NotingWindow a(log, "a");
    NotingWindow b(log, "b");
    NotingWindow c(log, "c");
    for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&a),
                            static_cast<QWidget*>(&b), static_cast<QWidget*>(&c)})
        list.add(window);
    list.closeAllExcept(&main);
    // The windows were never shown, but close() sends a close event to hidden widgets too. Added
    // as main, a, b, c, they close as c, b, a, and main gets no event.
    QCOMPARE(log, (QStringList{"c", "b", "a"}));
}

QTEST_MAIN(TestWindowList)
#include "tst_windowlist.moc"
