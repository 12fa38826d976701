/*
 * Plays one conference from opening to leaving with the client on one side, a scripted bobby1 on
 * the other and a server between them. Each step acts on one side and then waits for the effect on
 * the other, in the bytes bobby1 receives or in the client's member list and conversation view.
 * The steps build on each other: the invitation needs bobby1 online in the buddy list, and the
 * talk needs him in the room. Where an answer has to cross the server, the test polls with
 * waitUntil or waitForBytes instead of reading at once.
 */
#include "conference/conferencemembers.h"
#include "conference/frmconf.h"
#include "conference/frmconfopen.h"
#include "conference/frminviteconference.h"
#include "conferenceharness.h"
#include "messaging/conversationview.h"
#include "messaging/sendbox.h"
#include "server/serverscenario.h"
#include "support/recordinglistener.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTreeWidget>
#include <QtTest>

using ConferenceTest::Harness;

namespace {

// Colour of the first run of text containing the given words. A fragment holds characters of one
// format, so words spanning two formats are not found. The invalid colour returned then equals no
// real one, and the comparison fails.
QColor colourOf(ConversationView* view, const QString& text) {
    // The document is kept in a variable because the blocks and fragments below are views into it.
    const auto doc = view->toDocument();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat().foreground().color();
        }
    }
    return QColor();
}

} // namespace

// The real client's conference windows against the real kelvo-server, with a second user
// played by a scripted connection.
class TestConferenceEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openInviteTalkLeave();
};

void TestConferenceEndToEnd::openInviteTalkLeave() {
    // Declared first, so it is destroyed last, after the scripted client and the harness connected
    // to it.
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts({"alice1", "bobby1"})),
             qPrintable(server.lastError()));
    std::unique_ptr<ScriptedClient> bob = Scenario::logIn(server, "bobby1");
    QVERIFY(bob);

    // The client logs in as alice1; the buddy list and the server options come in as usual.
    Harness h;
    QVERIFY(server.trustIn(h.paths.configDir));
    QString login;
    RecordingListener loginAnswer;
    // Keeps the answer to the login, which the test waits for below; an empty string means none
    // has come yet.
    loginAnswer.onRecord = [&](const HeardRecord& record) {
        if (record.name == u"CheckLogin")
            login = record.fields.at(0);
    };
    h.dispatcher.addListener(loginAnswer);
    // The buddy list must hear the server's records too, since the invitation dialog later takes
    // its candidates from it.
    h.dispatcher.addListener(h.buddies);
    // The spy exists before the connection starts, so the signal cannot come unnoticed.
    QSignalSpy connected(&h.session, &Session::connected);
    h.session.connectToHost(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    QVERIFY(connected.wait(5000));
    h.session.send(Command::LI("alice1", Scenario::password("alice1"), "1.0"));
    QVERIFY(waitUntil([&] { return !login.isEmpty(); }, 10000));
    QCOMPARE(login, QStringLiteral("Login=True"));
    // The harness's own connect is not used here, so the test sets the user itself. The commands
    // for opening and inviting carry this name.
    h.session.setCurrentUser("alice1");
    QVERIFY(waitUntil([&] { return h.session.MaxConfUsers() == 10; }));
    // bobby1 has to be listed as online before the room opens: the invitation dialog reads its
    // candidates once, when it loads.
    h.session.send(Command::AB("alice1", "bobby1"));
    QVERIFY(waitUntil([&] {
        const QList<BuddyTreeModel::Buddy> buddies = h.buddies.model().buddies();
        return !buddies.isEmpty() && buddies.first().text == u"bobby1" && buddies.first().online;
    }));

    // 1. alice1 opens the room.
    h.conference->openConferenceRoom(&h.mainWindow);
    auto* open = h.windows.find<frmConfOpen>();
    QVERIFY(open);
    open->show();
    auto* name = open->findChild<QLineEdit*>("txtConfName");
    QTest::keyClicks(name, "lobby1");
    QTest::keyClick(name, Qt::Key_Return);
    frmConf* window = h.conference->conferenceWindow();
    QVERIFY(window);
    auto* view = window->findChild<ConversationView*>("brwMessage");
    // alice1 appears as a member only when the server answers, so this wait shows that the room
    // exists there too.
    QVERIFY(waitUntil([&] { return window->members().names() == QStringList{"alice1"}; }));
    QCOMPARE(window->windowTitle(), QStringLiteral("lobby1 - [ Conference Room ]"));
    QVERIFY(view->plainText().contains("----> Entered Conference \"lobby1\""));

    // 2. She invites bobby1, who is online and not in the room.
    auto* invite = h.windows.find<frmInviteConference>();
    QVERIFY(invite);
    auto* candidates = invite->findChild<QTreeWidget*>("tvUsers");
    QCOMPARE(candidates->topLevelItemCount(), 1);
    QCOMPARE(candidates->topLevelItem(0)->text(0), QStringLiteral("bobby1"));
    candidates->topLevelItem(0)->setCheckState(0, Qt::Checked);
    invite->findChild<QPushButton*>("cmdInvite")->click();
    // The text arrives as the client sent it, with "%%" for each space and the line breaks
    // untouched; the server adds the sender and the room.
    QVERIFY(bob->waitForBytes(Scenario::record(
        "+CI", {"alice1", "lobby1",
                "Please%%come%%and%%join%%the%%conference%%which%%is%%\r\nbeing%%held!\r\n"})));

    // 3. bobby1 accepts: the client shows him entering.
    bob->send(Command::CO("bobby1", "lobby1"));
    // The newcomer gets the whole member list, himself included, while the client already in the
    // room adds just the one name.
    QVERIFY(bob->waitForBytes(Scenario::record("+CDet", {" :/ alice1 :/ bobby1"})));
    QVERIFY(waitUntil([&] { return window->members().count() == 2; }));
    QCOMPARE(window->members().names(), (QStringList{"alice1", "bobby1"}));
    QVERIFY(waitUntil([&] { return view->plainText().contains("-> bobby1 Entered"); }));

    // 4. Both talk. alice1's own line comes back from the server, in her colour.
    auto* box = window->findChild<SendBox*>("txtSendMsg");
    // Two spaces are typed on purpose: the run travels as a single "%%" and is shown as one space.
    QTest::keyClicks(box, "hello  bob");
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(box->text(), QString());
    // The bytes waited for end before the font fields, so the check does not depend on the fonts
    // of the machine.
    QVERIFY(bob->waitForBytes("+CM /$/ alice1 /$/ hello%%bob /$/ "));
    QVERIFY(waitUntil([&] { return view->plainText().contains("hello bob"); }));
    // The user's own name is blue and another member's is black, so both comparisons are needed to
    // tell the two cases apart.
    QCOMPARE(colourOf(view, "alice1:"), QColor("#0000C0"));
    bob->send(Command::CM("bobby1", "lobby1", "hi%%alice", "Arial", "10", "I"));
    QVERIFY(waitUntil([&] { return view->plainText().contains("hi alice"); }));
    QCOMPARE(colourOf(view, "bobby1:"), QColor("#000000"));

    // 5. bobby1 leaves.
    bob->send(Command::CE("bobby1", "lobby1"));
    QVERIFY(waitUntil([&] { return window->members().count() == 1; }));
    QCOMPARE(window->members().names(), QStringList{"alice1"});
    QVERIFY(waitUntil([&] { return view->plainText().contains("-> bobby1 Left"); }));
    QVERIFY(h.messages.calls().isEmpty());

    // Alone in the room, closing asks nothing.
    QPointer<frmConf> closing = window;
    window->close();
    QVERIFY(h.messages.calls().isEmpty());
    deleteClosedWindows();
    QVERIFY(closing.isNull());
    h.session.closeSocket();
}

QTEST_MAIN(TestConferenceEndToEnd)
#include "tst_conferenceendtoend.moc"
