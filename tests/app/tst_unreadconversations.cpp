// Unread conversations in the whole client: lines that come while their window is not active
// put a marker above the first of them, show the partner in bold in the buddy tree and are
// counted in the tray tip, until the window is activated. The windows are real (offscreen);
// the records come through the PM routing and the conference as the dispatcher hands them on.

#include "conference/conference.h"
#include "conference/frmconf.h"
#include "contacts/trayicon.h"
#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "support/testclient.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QtTest>

#include <memory>

namespace {

const QString Alice = QStringLiteral("alice1");
const QString Bob = QStringLiteral("bobby1");

ConversationView* viewOf(QWidget* window) {
    return window->findChild<ConversationView*>(QStringLiteral("brwMessage"));
}

// A line as the user reads it.
QString lineOf(ConversationView* view, int line) {
    return view->lineText(line).replace(QChar::Nbsp, QLatin1Char(' '));
}

} // namespace

class TestUnreadConversations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void linesWhileAnotherWindowIsActive();
    void theActiveConversationHasNoUnreadLines();
    void closingAnUnreadConversation();
    void conferenceLinesCountToo();
    void theMarkerIsNotSaved();

private:
    void receive(const QString& sender, const QString& text);
    // The conversations open, the user back in the main window. (Offscreen, every window that
    // is shown is activated; on a real desktop a window opened by a message is not: the X
    // test of the PM window shows that.)
    bool openBehind(const QStringList& partners);
    bool activate(QWidget* window);
    bool isBold(const QString& buddy);
    frmPM* window(const QString& partner) { return m_c->pm.findPMWindow(partner); }
    QString tip(int unread) const { return TrayIcon::tipFor(QStringLiteral("Offline"), unread); }

    std::unique_ptr<TestClient> m_c;
    frmMain* m_main = nullptr;
};

void TestUnreadConversations::init() {
    m_c = std::make_unique<TestClient>();
    m_main = m_c->startMainWindow();
    QVERIFY(m_main);
    m_c->settings().NewPM = 1;
    for (const QString& buddy : {Alice, Bob})
        m_c->model().addBuddy(true, buddy, m_c->model().nextNodeKeySerial());
    QVERIFY(activate(m_main));
}

void TestUnreadConversations::cleanup() {
    m_c.reset();
}

void TestUnreadConversations::receive(const QString& sender, const QString& text) {
    m_c->pm.HandlePM(sender, text, QStringLiteral("Arial"), QStringLiteral("10"), QString());
}

bool TestUnreadConversations::openBehind(const QStringList& partners) {
    for (const QString& partner : partners) {
        m_c->pm.OpenPMWindow(partner);
        if (!activate(window(partner)))
            return false;
    }
    return activate(m_main);
}

bool TestUnreadConversations::activate(QWidget* window) {
    window->activateWindow();
    return waitUntil([&] { return QApplication::activeWindow() == window; });
}

bool TestUnreadConversations::isBold(const QString& buddy) {
    const QList<QModelIndex> nodes = m_c->model().indexesNamed(buddy);
    // The node's text stays the name; only its font says it.
    return !nodes.isEmpty() && nodes.first().data(Qt::DisplayRole).toString() == buddy &&
           nodes.first().data(Qt::FontRole).value<QFont>().bold();
}

void TestUnreadConversations::linesWhileAnotherWindowIsActive() {
    QCOMPARE(m_c->tray.tip, tip(0));
    QCOMPARE(m_c->tray.tip, QStringLiteral("Kelvo - I.M. Client - Offline"));

    QVERIFY(openBehind({Alice, Bob}));
    QVERIFY(!isBold(Alice));
    receive(Alice, QStringLiteral("one"));
    receive(Alice, QStringLiteral("two"));
    frmPM* alice = window(Alice);
    QVERIFY(alice);
    QVERIFY(!waitUntil([&] { return QApplication::activeWindow() != m_main; }, 200));
    ConversationView* view = viewOf(alice);
    // The marker stands above the first line received (below the banner).
    QCOMPARE(view->unreadMarker(), 1);
    QCOMPARE(lineOf(view, 1), QStringLiteral("alice1:  one "));
    QVERIFY(isBold(Alice));
    QVERIFY(!isBold(Bob));
    QCOMPARE(m_c->tray.tip, tip(1));
    QVERIFY(m_c->tray.tip.endsWith(QStringLiteral("\n1 unread conversation")));

    receive(Bob, QStringLiteral("hello"));
    QVERIFY(isBold(Bob));
    QCOMPARE(m_c->tray.tip, tip(2));
    QVERIFY(m_c->tray.tip.endsWith(QStringLiteral("\n2 unread conversations")));

    // Activated, the conversation is read: the marker stays where the unread lines began.
    QVERIFY(activate(alice));
    QVERIFY(waitUntil([&] { return !isBold(Alice); }));
    QCOMPARE(m_c->tray.tip, tip(1));
    QCOMPARE(view->unreadMarker(), 1);
    QCOMPARE(alice->windowTitle(), QStringLiteral("alice1 - Instant Message"));

    // Lines while it is active are read at once.
    receive(Alice, QStringLiteral("three"));
    QVERIFY(!isBold(Alice));
    QCOMPARE(view->unreadMarker(), 1);

    // The next time the user is elsewhere the marker moves to the new unread lines.
    QVERIFY(activate(m_main));
    const int next = view->lineCount();
    receive(Alice, QStringLiteral("four"));
    receive(Alice, QStringLiteral("five"));
    QCOMPARE(view->unreadMarker(), next);
    QCOMPARE(lineOf(view, next), QStringLiteral("alice1:  four "));
    QVERIFY(isBold(Alice));
    QCOMPARE(m_c->tray.tip, tip(2));
}

void TestUnreadConversations::theActiveConversationHasNoUnreadLines() {
    m_c->pm.OpenPMWindow(Alice);
    frmPM* alice = window(Alice);
    QVERIFY(activate(alice));
    receive(Alice, QStringLiteral("hi"));
    QVERIFY(!alice->isUnread());
    QCOMPARE(viewOf(alice)->unreadMarker(), -1);
    QVERIFY(!isBold(Alice));
    QCOMPARE(m_c->tray.tip, tip(0));
}

void TestUnreadConversations::closingAnUnreadConversation() {
    QVERIFY(openBehind({Alice, Bob}));
    receive(Alice, QStringLiteral("one"));
    receive(Bob, QStringLiteral("two"));
    QCOMPARE(m_c->tray.tip, tip(2));
    // The buddy stays bold whether online or offline: a node added again for the name is bold.
    m_c->model().removeNamed(Bob);
    m_c->model().addBuddy(false, Bob, m_c->model().nextNodeKeySerial());
    QVERIFY(isBold(Bob));

    window(Bob)->close();
    QVERIFY(!isBold(Bob));
    QCOMPARE(m_c->tray.tip, tip(1));
    window(Alice)->close();
    QCOMPARE(m_c->tray.tip, QStringLiteral("Kelvo - I.M. Client - Offline"));
}

void TestUnreadConversations::conferenceLinesCountToo() {
    m_c->session.setCurrentUser(QStringLiteral("me1"));
    frmConf* room = m_c->client.conference().loadConferenceWindow();
    room->openRoom(QStringLiteral("lobby1"));
    room->show();
    QVERIFY(activate(m_main));

    // The user's own line comes back from the server: no news.
    m_c->client.conference().HandleCM(QStringLiteral("ME1"), QStringLiteral("mine"),
                                      QStringLiteral("Arial"), QStringLiteral("10"), QString());
    QVERIFY(!room->isUnread());
    QCOMPARE(m_c->tray.tip, tip(0));

    const int first = viewOf(room)->lineCount();
    m_c->client.conference().HandleCM(Alice, QStringLiteral("hello%%all"), QStringLiteral("Arial"),
                                      QStringLiteral("10"), QString());
    QVERIFY(room->isUnread());
    QCOMPARE(viewOf(room)->unreadMarker(), first);
    QCOMPARE(m_c->tray.tip, tip(1));
    // A room has no buddy to show in bold.
    QVERIFY(!isBold(Alice));

    QVERIFY(activate(room));
    QVERIFY(waitUntil([&] { return m_c->tray.tip == tip(0); }));
}

void TestUnreadConversations::theMarkerIsNotSaved() {
    QVERIFY(openBehind({Alice}));
    receive(Alice, QStringLiteral("caf\u00e9"));
    frmPM* alice = window(Alice);
    QCOMPARE(viewOf(alice)->unreadMarker(), 1);
    const QString path = m_c->home.filePath(QStringLiteral("log.txt"));
    m_c->fileDialogs.path = path;
    alice->findChild<QAction*>(QStringLiteral("mnuFileSaveAs"))->trigger();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("Remember: You should never give out personal information online!"));
    QVERIFY2(bytes.contains("alice1:  caf\xe9"), bytes.constData());
    QVERIFY2(!bytes.contains(ConversationView::unreadMarkerText().toLatin1()), bytes.constData());
}

QTEST_MAIN(TestUnreadConversations)
#include "tst_unreadconversations.moc"
