// "+XL" from our server: the other side of a PM saw "?" for characters of the user's message.
// The PM window says so in a notice line, once per conversation; a plain server's records are
// never taken for it.

#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "support/testclient.h"
#include "wire/framecodec.h"

#include <QtTest>

class TestUnreadableNotice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toldOncePerConversation();
};

namespace {

QString conversation(frmPM* window) {
    return window->findChild<ConversationView*>(QStringLiteral("brwMessage"))->plainText();
}

} // namespace

void TestUnreadableNotice::toldOncePerConversation() {
    TestClient h;
    h.startMainWindow();
    h.session.setCurrentUser(QStringLiteral("alice1"));
    h.dispatcher.setExtended(true); // as after a handshake that selected kelvo/1
    const QByteArray notice = Wire::encodeFrame("+XL /$/ bobby1 /$/ ");
    const QString told = QStringLiteral("bobby1 sees a question mark in place of some characters");

    // No conversation with bobby1: nothing to tell, and no window opens for it.
    h.dispatcher.DataArrival(notice);
    QVERIFY(!h.pm.findPMWindow(QStringLiteral("bobby1")));

    h.pm.OpenPMWindow(QStringLiteral("bobby1"));
    frmPM* window = h.pm.findPMWindow(QStringLiteral("bobby1"));
    QVERIFY(window);
    const QString caption = window->windowTitle();
    h.dispatcher.DataArrival(notice + notice);
    QCOMPARE(conversation(window).count(told), 1);
    // Another conversation's notice, and one for a conference room, change nothing here.
    h.dispatcher.DataArrival(Wire::encodeFrame("+XL /$/ carol1 /$/ ") +
                             Wire::encodeFrame("+XL /$/ bobby1 /$/ room1"));
    QCOMPARE(conversation(window).count(told), 1);
    QCOMPARE(window->windowTitle(), caption); // the caption is the conversation's identity
    QCOMPARE(h.messages.count(), 0);

    // A new window is a new conversation: told again, once.
    window->close();
    deleteClosedWindows();
    QVERIFY(!h.pm.findPMWindow(QStringLiteral("bobby1")));
    h.pm.OpenPMWindow(QStringLiteral("bobby1"));
    window = h.pm.findPMWindow(QStringLiteral("bobby1"));
    QVERIFY(window);
    h.dispatcher.DataArrival(notice + notice);
    QCOMPARE(conversation(window).count(told), 1);
}

QTEST_MAIN(TestUnreadableNotice)
#include "tst_unreadablenotice.moc"
