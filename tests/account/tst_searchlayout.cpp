// The Search Users window's results list has room for a handful of names: at the designed size
// the two frames took most of the height and the list showed two names and half a third.

#include "account/frmsearchusers.h"
#include "account/usersearch.h"
#include "support/clienttestfixture.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest>

// The window is filled by calling SearchResults() directly, so the layout is measured with no
// server involved.
class TestSearchLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void resultsListShowsFiveNamesWithoutScrolling_data();
    void resultsListShowsFiveNamesWithoutScrolling();

private:
    std::unique_ptr<ClientTestFixture> f;
};

void TestSearchLayout::init() {
    f = std::make_unique<ClientTestFixture>();
    f->session.setCurrentUser(QStringLiteral("alice1"));
    f->dispatcher.addListener(f->search);
}

void TestSearchLayout::cleanup() {
    f.reset();
}

void TestSearchLayout::resultsListShowsFiveNamesWithoutScrolling_data() {
    QTest::addColumn<int>("pointSize");
    // A size of 0 means the application font is left as it is; only the second row changes it.
    QTest::newRow("the desktop's font") << 0;
    QTest::newRow("a large font") << 14;
}

void TestSearchLayout::resultsListShowsFiveNamesWithoutScrolling() {
    QFETCH(int, pointSize);
    const QFont before = QApplication::font();
    if (pointSize > 0) {
        QFont large = before;
        large.setPointSize(pointSize);
        QApplication::setFont(large);
    }
    // The font belongs to the whole application, and a failing QVERIFY returns early, so a scope
    // guard puts it back on every way out. The window is created after the font change so that its
    // layout is worked out with the large font.
    auto restore = qScopeGuard([&] { QApplication::setFont(before); });

    auto* w = f->search.searchWindow();
    QVERIFY(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->SearchResults(QStringLiteral("bobbie9%bobby1%bobcat7%bobo55%bobrik%bobsled%"));

    auto* list = w->findChild<QTreeWidget*>(QStringLiteral("lvResults"));
    QVERIFY(list);
    // Each name ends in "%", so six names carry six separators, and the last one must not add an
    // empty seventh row.
    QCOMPARE(list->topLevelItemCount(), 6);
    const QRect shown = list->viewport()->rect();
    // Both rectangles are in viewport coordinates, so contains() fails for a row that is only
    // partly visible. Five of the six rows must fit; the sixth may need scrolling.
    for (int row = 0; row < 5; ++row) {
        const QRect item = list->visualItemRect(list->topLevelItem(row));
        QVERIFY2(shown.contains(item), qPrintable(QStringLiteral("row %1 at %2..%3 of %4")
                                                      .arg(row)
                                                      .arg(item.top())
                                                      .arg(item.bottom())
                                                      .arg(shown.height())));
    }
    // The window keeps at least its designed size and stays fixed.
    QVERIFY(w->width() >= frmSearchUsers::DesignWidth / 15);
    QVERIFY(w->height() >= frmSearchUsers::DesignHeight / 15);
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    QCOMPARE(w->minimumSize(), w->maximumSize());
}

QTEST_MAIN(TestSearchLayout)
#include "tst_searchlayout.moc"
