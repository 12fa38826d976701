#include "account/frmsearchusers.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "protocol/knownservers.h"
#include "protocol/session.h"
#include "support/testclient.h"
#include "support/tlspeer.h"
#include "support/typetext.h"

#include <QAction>
#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest>

// The search results window with users named beyond Windows-1252, as a server of the extended
// protocol sends them in UTF-8: every name shown exactly, and a PM window opened from a result
// talks to that user by the same name on the wire. kelvo-server's own user names are ASCII by
// its rules, so the names come from a scripted server of the extended protocol.

namespace {

const QStringList Found{QStringLiteral("Дмитрий_dmi"), QStringLiteral("Δημήτρης_dmi"),
                        QStringLiteral("dmi_王小明"), QStringLiteral("dmi😀𝄞"),
                        QStringLiteral("dmitri")};

} // namespace

class TestSearchUnicodeEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namesBeyondAsciiAreFoundAndShown();
};

void TestSearchUnicodeEndToEnd::namesBeyondAsciiAreFoundAndShown() {
    TlsPeer server;
    QVERIFY(server.listen());
    TestClient h(server.hostText());
    KnownServers known(h.paths.knownServersFile());
    QVERIFY(known.rememberFingerprint(QStringLiteral("127.0.0.1"), server.port(),
                                      Session::fingerprintOf(server.certificate())));
    h.startMainWindow();
    h.typeLogIn("alice1", "secret1");
    QVERIFY(server.waitForBytes("cmdLI /:/ alice1 /:/ secret1"));
    server.sendFrame("+LI /$/ Login=True");
    server.sendFrame("+SO /$/  /$/ 10 /$/ True");
    QVERIFY(waitUntil([&] { return h.session.CurrentUser() == "alice1"; }));
    QVERIFY(h.session.isExtended());

    QAction* item = h.main->findChild<QAction*>("mnuToolsSearchUsers");
    QVERIFY(waitUntil([&] { return item->isVisible(); }));
    item->trigger();
    auto* w = h.windows.find<frmSearchUsers>();
    QVERIFY(w);
    auto* query = w->findChild<QLineEdit*>("txtQuery");
    QTest::keyClicks(query, "dmi");
    QTest::keyClick(query, Qt::Key_Return);
    QVERIFY(server.waitForBytes("cmdSU /:/ dmi"));
    QString list;
    for (const QString& name : Found)
        list += name + QLatin1Char('%');
    server.sendFrame("+SU /$/ " + list.toUtf8());
    QVERIFY(waitUntil([&] { return !w->isSearching(); }));
    QCOMPARE(w->statusText(), QStringLiteral("[ Search Complete: 5 Match(es)! ]"));
    auto* results = w->findChild<QTreeWidget*>("lvResults");
    QStringList shown;
    for (int i = 0; i < results->topLevelItemCount(); ++i)
        shown << results->topLevelItem(i)->text(0);
    QStringList expected = Found;
    QStringList sortedShown = shown;
    expected.sort();
    sortedShown.sort();
    QCOMPARE(sortedShown, expected);

    // A result opened: its PM window is that user's, and what is sent goes to the same name.
    const int row = int(shown.indexOf(Found.first()));
    QTreeWidgetItem* first = results->topLevelItem(row);
    results->scrollToItem(first);
    const QPoint at = results->visualItemRect(first).center();
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, at, 1000);
    QTest::mouseDClick(results->viewport(), Qt::LeftButton, {}, at);
    frmPM* pm = h.pm.findPMWindow(Found.first());
    QVERIFY(pm);
    QVERIFY2(pm->windowTitle().contains(Found.first()), qPrintable(pm->windowTitle()));
    auto* box = pm->findChild<QWidget*>("txtSendMsg");
    box->setFocus();
    typeText(box, QStringLiteral("Привет 😀"));
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY2(server.waitForBytes(
                 QStringLiteral("cmdPM /:/ alice1 /:/ Дмитрий_dmi /:/ Привет%%😀").toUtf8()),
             server.received().right(200).constData());
    QCOMPARE(h.messages.count(), 0);
}

QTEST_MAIN(TestSearchUnicodeEndToEnd)
#include "tst_searchunicode_e2e.moc"
