// Faults found by using the real client, each kept from coming back.

#include "account/frmsearchusers.h"
#include "account/usersearch.h"
#include "offlinewindow/clienttestfixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestSearchRegressions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void theNextQueryCanBeTypedAtOnce_data();
    void theNextQueryCanBeTypedAtOnce();

private:
    std::unique_ptr<ClientTestFixture> f;
    std::unique_ptr<WireRecorder> peer;
};

void TestSearchRegressions::init() {
    f = std::make_unique<ClientTestFixture>();
    f->session.setCurrentUser(QStringLiteral("alice1"));
    peer = std::make_unique<WireRecorder>();
    QVERIFY(f->connectTo(*peer));
    f->dispatcher.addListener(f->search);
}

void TestSearchRegressions::cleanup() {
    f.reset();
    peer.reset();
}

void TestSearchRegressions::theNextQueryCanBeTypedAtOnce_data() {
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("Enter") << true;
    QTest::newRow("Search button") << false;
}

// While a query is outstanding every control is disabled, which takes the keyboard from the
// window; once the results are in, the keyboard is back in the query box, so that the next
// search is typed and sent without a click.
void TestSearchRegressions::theNextQueryCanBeTypedAtOnce() {
    QFETCH(bool, byEnter);
    auto* w = f->search.searchWindow();
    QVERIFY(w);
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    auto* query = w->findChild<QLineEdit*>(QStringLiteral("txtQuery"));
    auto* search = w->findChild<QPushButton*>(QStringLiteral("cmdSearch"));
    QVERIFY(query && search);
    query->setFocus(Qt::MouseFocusReason);

    QTest::keyClicks(query, QStringLiteral("ali"));
    if (byEnter) {
        QTest::keyClick(query, Qt::Key_Return);
    } else {
        search->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(search, Qt::LeftButton);
    }
    QCOMPARE(w->statusText(), QStringLiteral("Searching..."));
    w->SearchResults(QStringLiteral("alice1%"));

    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(query));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("bob"));
    QCOMPARE(query->text(), QStringLiteral("bob"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(w->statusText(), QStringLiteral("Searching..."));
}

QTEST_MAIN(TestSearchRegressions)
#include "tst_search_regressions.moc"
