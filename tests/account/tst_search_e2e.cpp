/*
 * Logs a client in to a running server, searches from the Tools menu, and then uses the result
 * list's context actions on a found user. The server is started once in initTestCase() and shared,
 * while init() builds and logs in a new client for each test and cleanup() destroys it. The test
 * runs two searches in the same window, so the second one also shows that rows from the first are
 * cleared.
 */
#include "account/frmsearchusers.h"
#include "contacts/frmaddbuddy.h"
#include "messaging/pmrouting.h"
#include "support/serverfixture.h"
#include "support/testclient.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

// The real kelvo-server and the real client: the search window finds the users the server
// has, and its pop-up works on what it found.
class TestSearchEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The names are picked for the query "ALI": alice1 starts with it in another case, Alicia2
        // in mixed case, malice9 holds it in the middle, and bobby1 lacks it and must be left out.
        QVERIFY2(m_server.start({"--add-user", "alice1:secret1", "--add-user", "Alicia2:secret2",
                                 "--add-user", "bobby1:secret3", "--add-user", "malice9:secret4",
                                 "--site", "http://127.0.0.1:9/kelvo"}),
                 qPrintable(m_server.lastError()));
    }
    void init() {
        m_h = std::make_unique<TestClient>(QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
        // The server's own certificate, accepted as the user does at the first login.
        QVERIFY(m_server.trustIn(m_h->paths.configDir));
        m_h->startMainWindow();
        QVERIFY(m_h->typeLogIn("alice1", "secret1"));
        // The site address can arrive after the login itself, and the profile link checked later
        // is built from it, so no test may start before it is there.
        QVERIFY(waitUntil([&] { return m_h->session.SiteAddress() == "http://127.0.0.1:9/kelvo"; },
                          10000));
    }
    void cleanup() { m_h.reset(); }

    void searchFindsTheServersUsers() {
        QAction* item = m_h->main->findChild<QAction*>("mnuToolsSearchUsers");
        QVERIFY(item->isVisible());
        item->trigger();
        auto* w = m_h->windows.find<frmSearchUsers>();
        QVERIFY(w);
        QVERIFY(w->isVisible());

        auto* query = w->findChild<QLineEdit*>("txtQuery");
        QTest::keyClicks(query, "ALI");
        QTest::keyClick(query, Qt::Key_Return);
        // Checked before waitUntil() runs, so the text has to change while Return is handled, not
        // when the answer comes.
        QCOMPARE(w->statusText(), QStringLiteral("Searching..."));
        QVERIFY(waitUntil([&] { return !w->isSearching(); }, 10000));
        QCOMPARE(w->statusText(), QStringLiteral("[ Search Complete: 3 Match(es)! ]"));
        auto* list = w->findChild<QTreeWidget*>("lvResults");
        QStringList names;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            names << list->topLevelItem(i)->text(0);
        // The order counts as well: this is alphabetical with case ignored, while a case-sensitive
        // sort would put Alicia2 first.
        QCOMPARE(names, (QStringList{"alice1", "Alicia2", "malice9"}));
        // The emptied box lets the second search type its query without clearing anything first.
        QCOMPARE(query->text(), QString());
        QVERIFY(!w->findChild<QPushButton*>("cmdSearch")->isEnabled());

        // The found names: a profile page under the server's site, and a buddy added.
        list->setCurrentItem(list->topLevelItem(1));
        w->findChild<QAction*>("mnuContextViewProfile")->trigger();
        QCOMPARE(m_h->urls.opened.size(), 1);
        QCOMPARE(
            m_h->urls.opened[0].toString(),
            QStringLiteral("http://127.0.0.1:9/kelvo/modules.php?name=Your_Account&op=userinfo&"
                           "uname=Alicia2"));
        w->findChild<QAction*>("mnuContextAddAsBuddy")->trigger();
        // The dialog is looked up straight after trigger(), so the action has to return while the
        // dialog is still open.
        auto* dialog = m_h->windows.find<frmAddBuddy>();
        QVERIFY(dialog);
        QCOMPARE(dialog->userNameBox()->text(), QStringLiteral("Alicia2"));
        QTest::mouseClick(dialog->findChild<QPushButton*>("cmdAddBuddy"), Qt::LeftButton);
        QVERIFY(dialog->succeeded());
        QVERIFY(m_h->model().hasNodeNamed("Alicia2"));

        // Nobody matches.
        QTest::keyClicks(query, "zzzz");
        QTest::keyClick(query, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !w->isSearching(); }, 10000));
        QCOMPARE(w->statusText(), QStringLiteral("[ Search Complete: 0 Match(es)! ]"));
        QCOMPARE(list->topLevelItemCount(), 0);
        // No matches is told in the status text alone; the count covers everything since init()
        // made this client.
        QCOMPARE(m_h->messages.count(), 0);
    }

private:
    ServerFixture m_server;
    std::unique_ptr<TestClient> m_h;
};

QTEST_MAIN(TestSearchEndToEnd)
#include "tst_search_e2e.moc"
