// The private messages wired into the real main window as the program wires them: the buddy
// tree and the menus open conversations and the buddy dialogs, presence records write their
// notices into the open conversation, and the connection's close stops sending in it.

#include "support/testclient.h"

#include "contacts/frmaddbuddy.h"
#include "contacts/frmsendpm.h"
#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "messaging/sendbox.h"

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

namespace {

QStringList conversationLines(frmPM* window) {
    QStringList lines;
    const auto doc =
        window->findChild<ConversationView*>(QStringLiteral("brwMessage"))->toDocument();
    bool afterBanner = false;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text().replace(QChar::Nbsp, QLatin1Char(' '));
        if (afterBanner && !text.trimmed().isEmpty())
            lines << text;
        if (text.startsWith(QStringLiteral("Remember: You should never give out")))
            afterBanner = true;
    }
    return lines;
}

} // namespace

class TestPMWiring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void buddyTreeOpensTheConversation();
    void presenceAndMessagesReachTheOpenConversation();
    void linesFindTheirSendersWindow();
    void menusOpenTheBuddyDialogs();
    void connectionCloseStopsSending();

private:
    bool logIn(const QString& user = QStringLiteral("bobby1"));
    QAction* action(const char* name) const {
        return m_h->main->findChild<QAction*>(QLatin1String(name));
    }
    QTreeView* tree() const {
        return m_h->main->findChild<QTreeView*>(QStringLiteral("tvBuddies"));
    }
    frmPM* pmWindow(const QString& user) const { return m_h->pm.findPMWindow(user); }

    std::unique_ptr<WireRecorder> m_server;
    std::unique_ptr<TestClient> m_h;
};

void TestPMWiring::init() {
    m_server = std::make_unique<WireRecorder>();
    QVERIFY(m_server->listen());
    m_h = std::make_unique<TestClient>(m_server->hostText());
    m_h->startMainWindow();
    QVERIFY(logIn());
    m_server->sendRecord("+BL", {"n %/ alice1 :%: f %/ carol1"});
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 2; }));
}

void TestPMWiring::cleanup() {
    m_h.reset();
    m_server.reset();
}

bool TestPMWiring::logIn(const QString& user) {
    return m_h->logInThroughMainWindow(*m_server, user, QStringLiteral("secret1"));
}

void TestPMWiring::buddyTreeOpensTheConversation() {
    const QModelIndex alice = m_h->model().indexesNamed(QStringLiteral("alice1")).value(0);
    tree()->scrollTo(alice);
    const QPoint at = tree()->visualRect(alice).center();
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, at);
    frmPM* w = pmWindow(QStringLiteral("alice1"));
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("alice1 - Instant Message"));

    // "Send Message" on the same buddy finds the same window.
    action("mnuToolsSendMessage")->trigger();
    QCOMPARE(m_h->pm.findPMWindow(QStringLiteral("ALICE1")), w);
    int windows = 0;
    for (QWidget* open : m_h->windows.openWindows())
        windows += qobject_cast<frmPM*>(open) ? 1 : 0;
    QCOMPARE(windows, 1);

    // The partner is a buddy already: Add As Buddy is not offered.
    auto* file = w->findChild<QMenu*>(QStringLiteral("mnuFile"));
    Q_EMIT file->aboutToShow();
    QVERIFY(!w->findChild<QAction*>(QStringLiteral("mnuFileAddAsBuddy"))->isEnabled());
}

void TestPMWiring::presenceAndMessagesReachTheOpenConversation() {
    m_h->settings().ReceiveIMEnabled = 1;
    m_h->settings().ReceiveIM = QStringLiteral("/sounds/ReceiveIM.wav");
    m_server->sendRecord("+PM", {"ALICE1", "hi%%bobby", "Arial", "10", ""});
    QVERIFY(waitUntil([&] { return pmWindow(QStringLiteral("alice1")); }));
    frmPM* w = pmWindow(QStringLiteral("alice1"));
    QVERIFY(waitUntil([&] { return !conversationLines(w).isEmpty(); }));
    m_server->sendRecord("+LOff", {"alice1"});
    m_server->sendRecord("+LOn", {"Alice1"});
    // A notice for somebody else stays out of this conversation.
    m_server->sendRecord("+LOff", {"carol1"});
    m_server->sendRecord("+LOn", {"erin01"});
    QVERIFY(waitUntil([&] { return m_h->model().hasNodeNamed(QStringLiteral("erin01")); }));
    QCOMPARE(conversationLines(w),
             (QStringList{QStringLiteral("ALICE1:  hi bobby "),
                          QStringLiteral("<Client>:  alice1 Logged Out (10:02:11) "),
                          QStringLiteral("<Client>:  Alice1 Logged In (10:02:11) ")}));
    QVERIFY(m_h->sounds.played.contains(QStringLiteral("/sounds/ReceiveIM.wav")));
    QVERIFY(w->statusText().startsWith(QStringLiteral("Last IM Received: ")));
    // Presence changes nothing in the window's controls.
    QVERIFY(w->findChild<SendBox*>(QStringLiteral("txtSendMsg"))->isEnabled());
}

// Each sender's lines go to that sender's window, whichever wrote last, and once the window
// is closed the next line opens a new one.
void TestPMWiring::linesFindTheirSendersWindow() {
    m_server->sendRecord("+PM", {"alice1", "one", "Arial", "10", ""});
    QVERIFY(waitUntil([&] { return pmWindow(QStringLiteral("alice1")); }));
    QPointer<frmPM> alice = pmWindow(QStringLiteral("alice1"));
    m_server->sendRecord("+PM", {"carol1", "two", "Arial", "10", ""});
    m_server->sendRecord("+PM", {"Alice1", "three", "Arial", "10", ""});
    QVERIFY(waitUntil([&] { return conversationLines(alice).size() == 2; }));
    frmPM* carol = pmWindow(QStringLiteral("carol1"));
    QVERIFY(carol && carol != alice);
    QCOMPARE(conversationLines(carol), QStringList{QStringLiteral("carol1:  two ")});
    QCOMPARE(pmWindow(QStringLiteral("ALICE1")), alice.data());

    alice->close();
    QVERIFY(pmWindow(QStringLiteral("alice1")) != alice);
    m_server->sendRecord("+PM", {"alice1", "four", "Arial", "10", ""});
    QVERIFY(waitUntil([&] { return pmWindow(QStringLiteral("alice1")); }));
    frmPM* again = pmWindow(QStringLiteral("alice1"));
    QVERIFY(again != alice);
    QVERIFY(waitUntil([&] { return !conversationLines(again).isEmpty(); }));
    QCOMPARE(conversationLines(again).constLast(), QStringLiteral("alice1:  four "));
}

void TestPMWiring::menusOpenTheBuddyDialogs() {
    // "Add Contact": no owner; the buddy goes into the tree and to the server.
    action("mnuToolsAddContact")->trigger();
    auto* add = m_h->windows.find<frmAddBuddy>();
    QVERIFY(add);
    QVERIFY(add->isVisible());
    QVERIFY(!add->parentWidget());
    QTest::keyClicks(add->findChild<QLineEdit*>(QStringLiteral("txtUName")),
                     QStringLiteral("dave01"));
    QTest::mouseClick(add->findChild<QPushButton*>(QStringLiteral("cmdAddBuddy")), Qt::LeftButton);
    QVERIFY(m_server->waitForBytes(" ## cmdAB /:/ bobby1 /:/ dave01"));
    QVERIFY(m_h->model().hasNodeNamed(QStringLiteral("dave01")));
    add->close();

    // "Send A PM": owned by the main window, the buddies with the main window's pictures.
    action("mnuToolsSendPM")->trigger();
    auto* chooser = m_h->windows.find<frmSendPM>();
    QVERIFY(chooser);
    QVERIFY(chooser->isVisible());
    QCOMPARE(chooser->parentWidget(), m_h->main.data());
    auto* users = chooser->findChild<QTreeWidget*>(QStringLiteral("tvUsers"));
    QCOMPARE(users->topLevelItemCount(), 3);
    for (int i = 0; i < users->topLevelItemCount(); ++i)
        QVERIFY(!users->topLevelItem(i)->icon(0).isNull());
    const QList<QTreeWidgetItem*> carol = users->findItems("carol1", Qt::MatchExactly);
    QCOMPARE(carol.size(), 1);
    carol.first()->setCheckState(0, Qt::Checked);
    QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("cmdOpen")), Qt::LeftButton);
    QVERIFY(pmWindow(QStringLiteral("carol1")));
    QVERIFY(!m_h->windows.find<frmSendPM>());

    // The tray's "Send An IM": no owner.
    action("mnuTraySendIM")->trigger();
    auto* fromTray = m_h->windows.find<frmSendPM>();
    QVERIFY(fromTray);
    QVERIFY(!fromTray->parentWidget());
}

void TestPMWiring::connectionCloseStopsSending() {
    action("mnuToolsSendPM")->trigger();
    m_h->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = pmWindow(QStringLiteral("alice1"));
    auto* box = w->findChild<SendBox*>(QStringLiteral("txtSendMsg"));
    QTest::keyClicks(box, QStringLiteral("typed"));
    m_server->closeClient();
    QVERIFY(waitUntil([&] { return m_h->session.CurrentUser().isEmpty(); }));
    QVERIFY(!box->isEnabled());
    QVERIFY(!w->findChild<QPushButton*>(QStringLiteral("cmdSend"))->isEnabled());
    QCOMPARE(m_h->main->connectionStatus(), QStringLiteral("-> Disconnected"));
}

QTEST_MAIN(TestPMWiring)
#include "tst_pmwiring.moc"
