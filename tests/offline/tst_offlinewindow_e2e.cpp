#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "offline/frmofflinemessages.h"
#include "offline/offlinemessagestore.h"
#include "protocol/sessionview.h"
#include "support/serverfixture.h"
#include "support/testclient.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QtTest>

// The real kelvo-server and the real client, logging in through its login window: a message
// sent while the user is offline reaches the offline window at the next login, and the server
// keeps it no longer.
class TestOfflineWindowEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_server.start({"--add-user", "alice1:secret1", "--add-user", "bobby1:secret2"}),
                 qPrintable(m_server.lastError()));
    }
    void init() {
        m_h = std::make_unique<TestClient>(QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
        // The server's own certificate, accepted as the user does at the first login.
        QVERIFY(m_server.trustIn(m_h->paths.configDir));
        m_h->startMainWindow();
        QVERIFY(m_h->login());
    }
    void cleanup() { m_h.reset(); }

    void messageSentWhileOfflineReachesTheWindow() {
        // bobby1 writes to alice1, who is not logged in: the server keeps the message.
        ScriptedClient bobby;
        QVERIFY(bobby.connectTo(m_server.port()));
        QVERIFY(bobby.logIn("bobby1", "secret2"));
        bobby.send(Command::PM("bobby1", "alice1", "Hello%%there,%%it's%%me", "Arial", "10", ""));
        QVERIFY(bobby.waitForBytes(" ## +UNO /$/ alice1"));

        QVERIFY(m_h->typeLogIn("alice1", "secret1"));
        QVERIFY(waitUntil([&] { return offlineWindow() && rowCount() == 1; }, 10000));
        frmOfflineMessages* w = offlineWindow();
        QVERIFY(w->isVisible());
        auto* list = w->findChild<QTreeWidget*>("lvMessages");
        const QTreeWidgetItem* row = list->topLevelItem(0);
        QCOMPARE(row->text(1), QStringLiteral("bobby1"));
        QCOMPARE(row->text(2), QStringLiteral("Hello there, it's me"));
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                     .match(row->text(0))
                     .hasMatch(),
                 qPrintable(row->text(0)));
        // Opened at once: shown, no longer bold, stored as read.
        QVERIFY(!row->font(0).bold());
        QVERIFY(w->findChild<ConversationView*>("brwMessage")
                    ->plainText()
                    .contains(QStringLiteral("Hello there, it's me")));
        {
            OfflineMessageStore db(m_h->paths.databaseFile());
            const QList<StoredMessage> stored = db.selectMessages("alice1");
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored[0].message, QStringLiteral("Hello%%there,%%it's%%me"));
            QCOMPARE(stored[0].read, QStringLiteral("0"));
        }
        QCOMPARE(m_h->messages.count(), 0);

        // Reply talks to bobby1, on the wire.
        QTest::mouseClick(w->findChild<QPushButton*>("cmdReply"), Qt::LeftButton);
        frmPM* pm = m_h->pm.findPMWindow("bobby1");
        QVERIFY(pm);
        QVERIFY(w->isVisible());
        auto* box = pm->findChild<QWidget*>("txtSendMsg");
        QVERIFY(box);
        box->setFocus();
        QTest::keyClicks(box, "thanks");
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(bobby.waitForBytes(" ## +PM /$/ alice1 /$/ thanks"));

        // The menu item opens the window again from the client's own copy.
        w->close();
        QVERIFY(!offlineWindow());
        m_h->main->findChild<QAction*>("mnuToolsOfflineMessages")->trigger();
        QVERIFY(offlineWindow());
        QCOMPARE(rowCount(), 1);

        // The server has let go of it: the next login of alice1 gets no "+OM".
        ScriptedClient again;
        QVERIFY(again.connectTo(m_server.port()));
        QVERIFY(again.logIn("alice1", "secret1"));
        const QByteArray rest = again.received() + again.sync();
        QVERIFY2(!rest.contains("+OM"), rest.constData());
    }

private:
    frmOfflineMessages* offlineWindow() const { return m_h->windows.find<frmOfflineMessages>(); }
    int rowCount() const {
        return offlineWindow()->findChild<QTreeWidget*>("lvMessages")->topLevelItemCount();
    }

    ServerFixture m_server;
    std::unique_ptr<TestClient> m_h;
};

QTEST_MAIN(TestOfflineWindowEndToEnd)
#include "tst_offlinewindow_e2e.moc"
