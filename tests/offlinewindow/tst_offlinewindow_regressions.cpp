// Faults found by using the real client, each kept from coming back.

#include "messaging/conversationview.h"
#include "offline/frmofflinemessages.h"
#include "offline/handleom.h"
#include "offline/offlinewiring.h"
#include "offline/storeofflinemessages.h"
#include "offlinewindow/clienttestfixture.h"

#include <QApplication>
#include <QTreeWidget>
#include <QtTest>

class TestOfflineWindowRegressions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void theListKeepsTheKeyboardWhileReading();

private:
    std::unique_ptr<ClientTestFixture> f;
};

void TestOfflineWindowRegressions::init() {
    f = std::make_unique<ClientTestFixture>();
    f->session.setCurrentUser(QStringLiteral("alice1"));
    WireOfflineMessages(f->context, f->pmOpener());
}

void TestOfflineWindowRegressions::cleanup() {
    f.reset();
}

// Opening a row disables the window's controls while the preview is written; the list must
// have the keyboard again afterwards, so that the arrow keys go on from message to message.
void TestOfflineWindowRegressions::theListKeepsTheKeyboardWhileReading() {
    StoreOfflineMessages(f->context.paths.databaseFile(),
                         BuildOfflineMessages({{"first", "bob22", "2024-01-02 10:00:00", true},
                                               {"second", "bob22", "2024-01-02 10:01:00", true},
                                               {"third", "bob22", "2024-01-02 10:02:00", true}}),
                         QStringLiteral("alice1"));
    ShowOfflineMessages(f->context);
    auto* w = f->windows.find<frmOfflineMessages>();
    QVERIFY(w);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    auto* list = w->findChild<QTreeWidget*>(QStringLiteral("lvMessages"));
    auto* preview = w->findChild<ConversationView*>(QStringLiteral("brwMessage"));
    QVERIFY(list && preview);

    // A click on a row opens it, and the list keeps the keyboard.
    const QRect first = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));

    for (const char* expected : {"second", "third"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY2(preview->plainText().contains(QLatin1String(expected)), expected);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QVERIFY(preview->plainText().contains(QStringLiteral("second")));
}

QTEST_MAIN(TestOfflineWindowRegressions)
#include "tst_offlinewindow_regressions.moc"
