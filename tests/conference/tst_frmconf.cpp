/*
 * Drives the conference window through a harness that feeds it server records and captures what it
 * sends, along with message boxes, sounds, beeps and opened links. A test usually opens the window
 * with openWindow, delivers "+CDet" to fill the room, then sends further records or user input and
 * reads the widgets back by object name. A new harness is connected before each test row, so no
 * row sees the state of another. Reading the sent bytes also empties them, and a test that reads
 * twice gets only what was sent in between.
 */
#include "conference/conferencemembers.h"
#include "conference/conferencetexts.h"
#include "conference/frmconf.h"
#include "conference/frminviteconference.h"
#include "conference/membertreeview.h"
#include "conferenceharness.h"
#include "desktop/twips.h"
#include "messaging/conversationcommands.h"
#include "messaging/conversationview.h"
#include "messaging/sendbox.h"
#include "protocol/messageservice.h"
#include "wire/framecodec.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

using ConferenceTest::Harness;

namespace {

using Record = QPair<QString, QStringList>;

// The conversation's lines after the banner and the rule under it, as the user reads them
// (white space at their ends is not seen).
QStringList conversationLines(ConversationView* view) {
    // The banner's opening words mark where the conversation begins. If they are not found, first
    // ends up at lines.size(), the second loop does not run and the result is empty, so a missing
    // banner shows up as missing lines.
    QStringList lines = view->plainText().split(QLatin1Char('\n'));
    qsizetype first = 0;
    while (first < lines.size() &&
           !lines.at(first).startsWith(QStringLiteral("Remember: You should never give out")))
        ++first;
    QStringList shown;
    for (qsizetype i = first + 1; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        // Blank lines are dropped only until the first line with text. Later ones are kept, which
        // is why the expected lists hold "" between two notices.
        if (!shown.isEmpty() || !line.isEmpty())
            shown << line;
    }
    return shown;
}

// The format of the first run of text that contains `text`.
QTextCharFormat formatOf(ConversationView* view, const QString& text) {
    // A fragment is a stretch of text in one format. Text that changes format halfway is spread
    // over several fragments and is not found, so callers search for a piece that lies within one
    // format, such as "mine" or "alice1:".
    const auto doc = view->toDocument();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
        }
    }
    // A default format reads as neither italic nor bold, the same as plain text. A check for plain
    // text therefore says something only when the text is known to be in the view.
    return QTextCharFormat();
}

} // namespace

class TestFrmConf : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and again for each of its data rows. When its check fails, Qt
    // Test skips the test body, so the tests can rely on a connected session.
    void init();
    void cleanup();
    void theSendBoxHasTheKeyboard_data();
    void theSendBoxHasTheKeyboard();

    void roomRecords_data();
    void roomRecords();
    void namesFromTheServerStayText();
    void roomFull();
    void bigMemberListAndCaseTwins();
    void roomLinesColourTheUsersOwn();

    void sending_data();
    void sending();
    void oneCharacterIsRefused();
    void emptyRoomBeeps();
    void sendButtonRule();
    void unreadableNoticeOncePerRoom();

    void leaving_data();
    void leaving();
    void recordsForAClosedWindowAreDropped();
    void connectionCloseLeavesTheWindowInert();
    void reTargeting();

    void memberPopupAndDoubleClick();
    void viewProfile();
    void optionsMenu_data();
    void optionsMenu();
    void menusAndConversationPopup();
    void layoutFollowsTheWindow();
    void designedSizeIsTheOuterSize_data();
    void designedSizeIsTheOuterSize();

private:
    // Declared outside the slots section, so Qt Test does not take it for a test.
    frmConf* openWindow(const QString& room = QStringLiteral("lobby1"));
    std::unique_ptr<Harness> h;
};

void TestFrmConf::init() {
    h = std::make_unique<Harness>();
    QVERIFY(h->connect());
}

// Destroying the harness here keeps two of them from overlapping: the assignment in init would
// build the new one before it released the old one.
void TestFrmConf::cleanup() {
    h.reset();
}

// Goes to the window directly and not through Conference::OpenRoom, so no "cmdCO" is sent and no
// invitation dialog opens. Tests that compare the sent bytes exactly depend on that.
frmConf* TestFrmConf::openWindow(const QString& room) {
    frmConf* window = h->conference->loadConferenceWindow();
    window->openRoom(room);
    window->show();
    return window;
}

// --- room records -------------------------------------------------------------------------

void TestFrmConf::roomRecords_data() {
    QTest::addColumn<QList<Record>>("records");
    QTest::addColumn<bool>("soundsOn");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("sounds");

    const QString entered = "----> Entered Conference \"lobby1\"";
    // The room notice ends in two <br> tags, which is why an empty line follows the entered line
    // in these rows.
    QTest::newRow("member list") << QList<Record>{{"+CDet", {" :/ alice1 :/ bobby1"}}} << true
                                 << QStringList{"alice1", "bobby1"} << QStringList{entered, ""}
                                 << QStringList{"/sounds/Enter.wav"};
    QTest::newRow("member list without sounds")
        << QList<Record>{{"+CDet", {" :/ alice1 :/ bobby1"}}} << false
        << QStringList{"alice1", "bobby1"} << QStringList{entered, ""} << QStringList{};
    // The entering name replaces its twin in other letter case instead of joining it: the list
    // stays at two names, with the new spelling. Both the member list and the entry play the Enter
    // sound, hence two sounds.
    QTest::newRow("entered in another letter case")
        << QList<Record>{{"+CDet", {" :/ alice1 :/ bobby1"}}, {"+CO", {"BOBBY1"}}} << true
        << QStringList{"alice1", "BOBBY1"} << QStringList{entered, "", "", "-> BOBBY1 Entered"}
        << QStringList{"/sounds/Enter.wav", "/sounds/Enter.wav"};
    // A leave record for somebody who is not in the list still writes its line and plays its
    // sound; only the list stays as it was.
    QTest::newRow("left without being listed")
        << QList<Record>{{"+CDet", {" :/ alice1"}}, {"+CE", {"zed01"}}} << true
        << QStringList{"alice1"} << QStringList{entered, "", "", "-> zed01 Left"}
        << QStringList{"/sounds/Enter.wav", "/sounds/Exit.wav"};
    // The name is matched without regard to case, so "Bobby1" removes "bobby1", while the notice
    // shows the spelling of the record.
    QTest::newRow("left in another letter case")
        << QList<Record>{{"+CDet", {" :/ alice1 :/ bobby1"}}, {"+CE", {"Bobby1"}}} << false
        << QStringList{"alice1"} << QStringList{entered, "", "", "-> Bobby1 Left"} << QStringList{};
}

void TestFrmConf::roomRecords() {
    QFETCH(QList<Record>, records);
    QFETCH(bool, soundsOn);
    QFETCH(QStringList, members);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, sounds);
    // Both sounds are switched together before the first record arrives, so a row with sounds off
    // must end with an empty list of played files.
    h->settings().EnterEnabled = soundsOn ? 1 : 0;
    h->settings().ExitEnabled = soundsOn ? 1 : 0;
    frmConf* window = openWindow();
    // openRoom alone does not put the room name in the caption. It appears once "+CDet" has
    // arrived, as the check at the end of this test shows.
    QCOMPARE(window->windowTitle(), QStringLiteral(" [ Conference Room ]"));
    for (const Record& record : records)
        h->receive(record.first, record.second);
    QCOMPARE(window->members().names(), members);
    // The member list and the rows of the tree are checked separately, since a correct list would
    // not prove that the tree shows it.
    auto* tree = window->findChild<MemberTreeView*>("tvUsers");
    QCOMPARE(tree->model()->rowCount(), members.size());
    QCOMPARE(tree->model()->index(0, 0).data().toString(), members.first());
    // Every member with the member picture, at the top level.
    QVERIFY(!tree->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    QVERIFY(!tree->model()->hasChildren(tree->model()->index(0, 0)));
    QCOMPARE(conversationLines(window->findChild<ConversationView*>("brwMessage")), lines);
    QCOMPARE(h->sounds.played, sounds);
    QCOMPARE(window->windowTitle(), QStringLiteral("lobby1 - [ Conference Room ]"));
    QVERIFY(h->messages.calls().isEmpty());
}

void TestFrmConf::namesFromTheServerStayText() {
    frmConf* window = openWindow();
    // The second name holds a ready-made reference and must keep all its characters: "a&amp;b" may
    // not turn into "a&b" in the member list.
    h->receive("+CDet", {" :/ <b>bold</b> :/ a&amp;b"});
    h->receive("+CO", {"<i>x</i>"});
    auto* view = window->findChild<ConversationView*>("brwMessage");
    const QStringList lines = conversationLines(view);
    QVERIFY2(lines.contains("-> <i>x</i> Entered"), qPrintable(lines.join('|')));
    // Had the tags been taken as markup, the line would read "-> x Entered" with an italic x. The
    // text check above and this one cover both signs of that.
    QCOMPARE(formatOf(view, "<i>x</i>").fontItalic(), false);
    QCOMPARE(window->members().names(), (QStringList{"<b>bold</b>", "a&amp;b", "<i>x</i>"}));
    // The room name, set from an invitation, is written the same way.
    window->acceptRoom("r<u>1</u>");
    // acceptRoom leaves the bare room name as the caption; the member list that follows writes the
    // notice and adds the "[ Conference Room ]" part.
    h->receive("+CDet", {" :/ alice1"});
    QVERIFY(conversationLines(view).contains("----> Entered Conference \"r<u>1</u>\""));
    QCOMPARE(window->windowTitle(), QStringLiteral("r<u>1</u> - [ Conference Room ]"));
}

void TestFrmConf::roomFull() {
    frmConf* window = openWindow();
    // A refusal comes under the same code as a member list and is told apart by its content. It
    // clears the room name but leaves the window open and registered with the conference.
    h->receive("+CDet", {"ConfFull"});
    QCOMPARE(window->strConfName(), QString());
    QCOMPARE(h->messages.count(), 1);
    const auto& call = h->messages.calls().first();
    QCOMPARE(call.text, QStringLiteral("Sorry, this conference already has the maximum users "
                                       "allowed in a conference!"));
    QCOMPARE(call.caption, QStringLiteral("Conference Full"));
    QCOMPARE(call.style, int(MsgBox::Information));
    QCOMPARE(call.owner, static_cast<QObject*>(&h->mainWindow));
    QVERIFY(window->isVisible());
    QCOMPARE(h->conference->conferenceWindow(), window);
    // Nothing can be sent from the window now.
    auto* box = window->findChild<SendBox*>("txtSendMsg");
    // Five characters would be enough for the button, so it is the empty room name that keeps it
    // disabled here. Return does not depend on the button, and is refused with a beep.
    QTest::keyClicks(box, "hello");
    QVERIFY(!window->findChild<QPushButton*>("cmdSend")->isEnabled());
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(h->beeper.count, 1);
    QCOMPARE(h->sent(), QByteArray());
}

void TestFrmConf::bigMemberListAndCaseTwins() {
    frmConf* window = openWindow();
    QString details;
    for (int i = 0; i < 5000; ++i)
        details += QStringLiteral(" :/ user%1").arg(i);
    // Both names replace an earlier twin, so 5002 entries give 5000 members. Without user0 the
    // others move up one and USER0 lands at 4999. Removing user4999 from 4998 then moves USER0
    // there, and User4999 takes 4999.
    details += QStringLiteral(" :/ USER0 :/ User4999");
    h->receive("+CDet", {details});
    QCOMPARE(window->members().count(), 5000);
    QCOMPARE(window->members().name(4998), QStringLiteral("USER0"));
    QCOMPARE(window->members().name(4999), QStringLiteral("User4999"));
    h->receive("+CE", {"user2500"});
    QCOMPARE(window->members().count(), 4999);
    QVERIFY(!window->members().contains("USER2500"));
}

void TestFrmConf::roomLinesColourTheUsersOwn() {
    frmConf* window = openWindow();
    h->receive("+CDet", {" :/ alice1 :/ bobby1"});
    // The fields are sender, text, font name, size and style letters. "%%" stands for a space in
    // the text, so "mine%%here" is shown as "mine here", and the letter B makes it bold.
    h->receive("+CM", {"alice1", "mine%%here", "Arial", "10", "B"});
    h->receive("+CM", {"Alice1", "twin%%line", "Arial", "10", ""});
    auto* view = window->findChild<ConversationView*>("brwMessage");
    const QStringList lines = conversationLines(view);
    QVERIFY2(lines.contains(QStringLiteral("alice1:  mine here")), qPrintable(lines.join('|')));
    QCOMPARE(formatOf(view, "alice1:").foreground().color(), QColor("#0000C0"));
    // The session's user is "alice1", and the own colour needs an exact match. "Alice1" differs in
    // one capital and is drawn black like any other member.
    QCOMPARE(formatOf(view, "Alice1:").foreground().color(), QColor("#000000"));
    QCOMPARE(formatOf(view, "mine").fontWeight(), int(QFont::Bold));
    QCOMPARE(formatOf(view, "twin").fontWeight(), int(QFont::Normal));
    // A line whose size is not a number is reported; the window goes on.
    h->receive("+CM", {"bobby1", "x", "Arial", "big", ""});
    QCOMPARE(h->messages.count(), 1);
    QCOMPARE(h->messages.calls().first().style, int(MsgBox::Warning));
    h->receive("+CO", {"carol1"});
    QVERIFY(conversationLines(view).contains("-> carol1 Entered"));
}

// --- sending ------------------------------------------------------------------------------

void TestFrmConf::sending_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chatText");
    // The text is first normalised and then its spaces are written as markers: "hi  there %% you"
    // becomes "hi there you", which goes out as "hi%%there%%you".
    QTest::newRow("words") << "hi  there %% you"
                           << "hi%%there%%you";
    QTest::newRow("two marker pairs between words") << "a%%%%b"
                                                    << "a%%b";
    // A marker at the start becomes a leading space, which is kept and written as a marker again,
    // so this text comes out unchanged.
    QTest::newRow("marker before a letter") << "%%a"
                                            << "%%a";
    // Three trailing spaces shrink to one but are not trimmed, so a single marker remains at the
    // end.
    QTest::newRow("trailing spaces") << "ok   "
                                     << "ok%%";
    QTest::newRow("line break kept") << "a\r\nb"
                                     << "a\r\nb";
}

void TestFrmConf::sending() {
    QFETCH(QString, typed);
    QFETCH(QString, chatText);
    frmConf* window = openWindow();
    h->receive("+CDet", {" :/ alice1 :/ bobby1"});
    auto* view = window->findChild<ConversationView*>("brwMessage");
    // Taken after the member list, so the entry notice is already in it and any difference later
    // can only come from sending.
    const QStringList before = conversationLines(view);
    auto* box = window->findChild<SendBox*>("txtSendMsg");
    box->setText(typed);
    QTest::keyClick(box, Qt::Key_Return);
    // Font and size are read from the window instead of being written into the rows, so the test
    // does not depend on which font a machine offers by default.
    const QString font = window->commands().sendFontName();
    const QString size = window->commands().sendFontSizeText();
    // An empty size would be empty on both sides of the comparison below and go unnoticed, so it
    // is ruled out first.
    QVERIFY(!size.isEmpty());
    // The order of the fields is user, room, text, font, size, style letters. With no style
    // switched on the last field is empty, but its separator is still sent, so the record ends in
    // " /:/ ".
    QCOMPARE(h->sent(), Wire::toWire(" ## cmdCM /:/ alice1 /:/ lobby1 /:/ " + chatText + " /:/ " +
                                     font + " /:/ " + size + " /:/ "));
    QCOMPARE(box->text(), QString());
    QVERIFY(box->isEnabled());
    // The button goes off because the box is now empty; the box itself stays enabled for the next
    // message.
    QVERIFY(!window->findChild<QPushButton*>("cmdSend")->isEnabled());
    // No local echo: the line comes with the server's "+CM".
    QCOMPARE(conversationLines(view), before);
    QCOMPARE(h->beeper.count, 0);
}

void TestFrmConf::oneCharacterIsRefused() {
    frmConf* window = openWindow();
    h->receive("+CDet", {" :/ alice1 :/ bobby1"});
    auto* box = window->findChild<SendBox*>("txtSendMsg");
    auto* send = window->findChild<QPushButton*>("cmdSend");
    QTest::keyClicks(box, "a");
    QVERIFY(!send->isEnabled());
    // Return reaches the send code although the button is disabled, so that code must refuse a
    // single character itself. It beeps and leaves the text in place.
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(h->beeper.count, 1);
    QCOMPARE(box->text(), QStringLiteral("a"));
    QVERIFY(box->isEnabled());
    // Two marker pairs: one space once made ready; the box shows what is left.
    box->setText("%%%%");
    // The button counts the characters as typed, four here, while sending counts them after
    // normalisation. The two pairs shrink to one space, below the minimum of two, so the click is
    // refused even though the button was enabled.
    QVERIFY(send->isEnabled());
    send->click();
    QCOMPARE(h->beeper.count, 2);
    QCOMPARE(box->text(), QStringLiteral(" "));
    QVERIFY(!send->isEnabled());
    // Bold on: the style letter goes with the next message.
    window->findChild<QAction*>("mnuEditBold")->trigger();
    QCOMPARE(window->styleFlags(), QStringLiteral("B"));
    // Two characters are the shortest text that is sent. The style letters are the last field, so
    // the end of the record is all that needs checking.
    box->setText("ab");
    send->click();
    QVERIFY(h->sent().endsWith(" /:/ B"));
}

void TestFrmConf::emptyRoomBeeps() {
    // No "+CDet" follows, so the window has a room name but no members. That lets the button be
    // enabled while sending still refuses.
    frmConf* window = openWindow();
    auto* box = window->findChild<SendBox*>("txtSendMsg");
    auto* send = window->findChild<QPushButton*>("cmdSend");
    QTest::keyClicks(box, "hello");
    QVERIFY(send->isEnabled()); // the rule looks at the room name and the text only
    QTest::keyClick(box, Qt::Key_Return);
    send->click();
    // One beep for Return and one for the click: both ways of sending meet the same refusal, and
    // the text survives both.
    QCOMPARE(h->beeper.count, 2);
    QCOMPARE(box->text(), QStringLiteral("hello"));
    QVERIFY(send->isEnabled()); // nothing is disabled
    QCOMPARE(h->sent(), QByteArray());
}

void TestFrmConf::sendButtonRule() {
    // Loaded without openRoom, so the room name starts out empty and the two halves of the rule,
    // name and text length, can be tried one at a time.
    frmConf* window = h->conference->loadConferenceWindow();
    auto* box = window->findChild<SendBox*>("txtSendMsg");
    auto* send = window->findChild<QPushButton*>("cmdSend");
    QVERIFY(!send->isEnabled());
    box->setText("ab");
    QVERIFY(!send->isEnabled()); // no room
    window->setStrConfName("lobby1");
    // Setting the room name updates the button at once; the text has not changed since the last
    // check.
    QVERIFY(send->isEnabled());
    box->setText("a");
    QVERIFY(!send->isEnabled());
    box->setText("\r\n"); // a line break counts as two characters
    QVERIFY(send->isEnabled());
}

// "+XL" from our server for a conference message: a member saw "?". The room's window says so
// once; another room is another conversation.
void TestFrmConf::unreadableNoticeOncePerRoom() {
    frmConf* window = h->conference->loadConferenceWindow();
    window->setStrConfName("lobby1");
    const QString caption = window->windowTitle();
    auto* view = window->findChild<ConversationView*>("brwMessage");
    const QString told = QStringLiteral("bobby1 sees a question mark in place of some characters");
    h->dispatcher.setExtended(true); // as after a handshake that selected kelvo/1
    // The record carries the reader's name and the room. The room is spelled in capitals on
    // purpose: it must still match "lobby1".
    const QByteArray notice = Wire::encodeFrame("+XL /$/ bobby1 /$/ LOBBY1");
    // Both frames arrive in one block. The dispatcher has to take them apart, and the window has
    // to show the notice for the first and stay silent for the second.
    h->dispatcher.DataArrival(notice + notice);
    QCOMPARE(view->plainText().count(told), 1);
    // A PM's notice and another room's change nothing here.
    h->dispatcher.DataArrival(Wire::encodeFrame("+XL /$/ bobby1 /$/ ") +
                              Wire::encodeFrame("+XL /$/ bobby1 /$/ other22"));
    QCOMPARE(view->plainText().count(told), 1);
    QCOMPARE(window->windowTitle(), caption);
    window->setStrConfName("other22");
    h->dispatcher.DataArrival(Wire::encodeFrame("+XL /$/ bobby1 /$/ other22"));
    // The count covers the whole view, where the notice for lobby1 still stands: one for each room
    // makes two.
    QCOMPARE(view->plainText().count(told), 2);
    QCOMPARE(h->messages.count(), 0);
}

// --- leaving ------------------------------------------------------------------------------

void TestFrmConf::leaving_data() {
    QTest::addColumn<QString>("details");
    QTest::addColumn<bool>("roomFull");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("alone") << " :/ alice1" << false << int(MsgBox::Yes) << false << true
                           << QByteArray();
    // Empty details mean that no "+CDet" is delivered, so this row leaves before the room has
    // answered.
    QTest::newRow("no members yet")
        << "" << false << int(MsgBox::Yes) << false << true << QByteArray();
    // Only this row sends anything: the leave command goes out when others are in the room and the
    // user has agreed.
    QTest::newRow("with others, Yes") << " :/ alice1 :/ bobby1" << false << int(MsgBox::Yes) << true
                                      << true << QByteArray(" ## cmdCE /:/ alice1 /:/ lobby1");
    QTest::newRow("with others, No")
        << " :/ alice1 :/ bobby1" << false << int(MsgBox::No) << true << false << QByteArray();
    // The refusal comes after a member list with two names. It clears the room name, so there is
    // no room left to ask about or to tell the server of.
    QTest::newRow("refused room") << " :/ alice1 :/ bobby1" << true << int(MsgBox::Yes) << false
                                  << true << QByteArray();
}

void TestFrmConf::leaving() {
    QFETCH(QString, details);
    QFETCH(bool, roomFull);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    QFETCH(QByteArray, wire);
    // Closing leads to the deletion of the window, so the test holds it through a guarded pointer,
    // which turns null at that moment and can be checked.
    QPointer<frmConf> window = openWindow();
    if (!details.isEmpty())
        h->receive("+CDet", {details});
    if (roomFull)
        h->receive("+CDet", {"ConfFull"});
    // Puts a recognisable line in the conversation, which the window opened at the end must not
    // show.
    h->receive("+CM", {"bobby1", "old%%line", "Arial", "10", ""});
    // The refused-room row has already shown a message box. Without clearing it the count below
    // would include more than the exit question.
    h->messages.clear();
    // The answer has to be waiting before the command is triggered, because the question is asked
    // and answered inside that call.
    h->messages.queueAnswer(answer);
    window->findChild<QAction*>("mnuFileExit")->trigger();
    QCOMPARE(h->messages.count(), asked ? 1 : 0);
    if (asked) {
        const auto& call = h->messages.calls().first();
        QCOMPARE(call.text,
                 QStringLiteral("You are about to exit the conference \"lobby1\".\r\nDo you wish "
                                "to continue?"));
        QCOMPARE(call.caption, QStringLiteral("Exit Conference"));
        QCOMPARE(call.style, int(MsgBox::YesNoQuestion));
        QCOMPARE(call.owner, static_cast<QObject*>(window.data()));
    }
    QCOMPARE(h->sent(), wire);
    if (!closed) {
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->strConfName(), QStringLiteral("lobby1"));
        return;
    }
    // The conference lets go of the window as soon as it closes, while the object lives on until
    // the closed windows are deleted. The order of these checks covers both stages.
    QVERIFY(!h->conference->conferenceWindow());
    deleteClosedWindows();
    QVERIFY(window.isNull());
    // The next use builds a fresh window: the old conversation is gone.
    frmConf* fresh = openWindow("lobby2");
    QVERIFY(!conversationLines(fresh->findChild<ConversationView*>("brwMessage"))
                 .join('|')
                 .contains("old line"));
    QVERIFY(fresh->members().isEmpty());
}

void TestFrmConf::recordsForAClosedWindowAreDropped() {
    QPointer<frmConf> window = openWindow();
    h->receive("+CDet", {" :/ alice1"});
    // The user is alone in the room, so closing asks nothing and needs no queued answer.
    window->close();
    deleteClosedWindows();
    QVERIFY(window.isNull());
    // The server had these on the way before it saw the user leave.
    h->receive("+CM", {"bobby1", "late%%line", "Arial", "10", ""});
    h->receive("+CO", {"carol1"});
    h->receive("+CE", {"bobby1"});
    h->receive("+CDet", {" :/ alice1 :/ bobby1"});
    // Records do not create a window. Late ones, even a full member list, leave no window and no
    // message box behind.
    QVERIFY(!h->conference->conferenceWindow());
    QVERIFY(h->windows.openWindows().isEmpty());
    QVERIFY(h->messages.calls().isEmpty());
    // Opening another room afterwards shows that the late records were dropped and not held back
    // for the next window.
    frmConf* next = openWindow("lobby2");
    QVERIFY(next->members().isEmpty());
    QVERIFY(!next->findChild<ConversationView*>("brwMessage")->plainText().contains("late line"));
}

void TestFrmConf::connectionCloseLeavesTheWindowInert() {
    QPointer<frmConf> window = openWindow();
    h->receive("+CDet", {" :/ alice1 :/ bobby1"});
    h->receive("+CM", {"bobby1", "still%%here", "Arial", "10", ""});
    auto* box = window->findChild<SendBox*>("txtSendMsg");
    // Typed while the session is still up, so that Return has a text worth sending and gets as far
    // as the closed socket.
    QTest::keyClicks(box, "hello");
    // The connection is gone; the send finds it so and takes the close path.
    h->session.closeSocket();
    QTest::keyClick(box, Qt::Key_Return);
    // The loss is reported in the status text of the main view and not in a message box. The room
    // name and members go, but the conversation stays readable.
    QVERIFY(h->messages.calls().isEmpty());
    QCOMPARE(h->view.status, QStringLiteral("-> Disconnected"));
    QVERIFY(!box->isEnabled());
    QVERIFY(!window->findChild<QPushButton*>("cmdSend")->isEnabled());
    QVERIFY(window->members().isEmpty());
    QCOMPARE(window->strConfName(), QString());
    QVERIFY(window->findChild<ConversationView*>("brwMessage")->plainText().contains("still here"));
    // Closing now asks nothing.
    window->close();
    QVERIFY(h->messages.calls().isEmpty());
    deleteClosedWindows();
    QVERIFY(window.isNull());
}

void TestFrmConf::reTargeting() {
    frmConf* window = openWindow();
    h->receive("+CDet", {" :/ alice1 :/ bobby1"});
    h->receive("+CM", {"bobby1", "first%%room", "Arial", "10", ""});
    // Discards the bytes sent so far, so that the next comparison holds only what opening the
    // second room sends.
    h->sent();
    // A second room opened: the same window, the conversation kept, nothing sent for lobby1.
    h->conference->OpenRoom("lobby2");
    QCOMPARE(h->conference->conferenceWindow(), window);
    QCOMPARE(window->strConfName(), QStringLiteral("lobby2"));
    QVERIFY(window->findChild<ConversationView*>("brwMessage")->plainText().contains("first room"));
    QVERIFY(window->members().isEmpty());
    QCOMPARE(h->sent(), QByteArray(" ## cmdCO /:/ alice1 /:/ lobby2"));
    // Opening a room also brings up the invitation dialog, owned by the conference window and set
    // to the new room.
    auto* invite = h->windows.find<frmInviteConference>();
    QVERIFY(invite);
    QCOMPARE(invite->parentWidget(), window);
    QCOMPARE(invite->strConfName(), QStringLiteral("lobby2"));
    h->receive("+CDet", {" :/ alice1 :/ carol1"});
    // A new member list replaces the previous contents: bobby1 from the first room must not appear
    // beside carol1.
    QCOMPARE(window->members().names(), (QStringList{"alice1", "carol1"}));
    QCOMPARE(window->windowTitle(), QStringLiteral("lobby2 - [ Conference Room ]"));
    // Accepting an invitation: cmdCO, the tree emptied, the caption is the room's name.
    QVERIFY(h->conference->AcceptInvitation("lobby3"));
    QCOMPARE(h->sent(), QByteArray(" ## cmdCO /:/ alice1 /:/ lobby3"));
    QCOMPARE(h->conference->conferenceWindow(), window);
    QVERIFY(window->members().isEmpty());
    // The suffix is missing because no member list for lobby3 has arrived yet.
    QCOMPARE(window->windowTitle(), QStringLiteral("lobby3"));
    QCOMPARE(window->strConfName(), QStringLiteral("lobby3"));
}

// --- member tree --------------------------------------------------------------------------

void TestFrmConf::memberPopupAndDoubleClick() {
    frmConf* window = openWindow();
    h->receive("+CDet", {" :/ alice1 :/ bobby1"});
    auto* tree = window->findChild<MemberTreeView*>("tvUsers");
    auto* popup = window->findChild<QMenu*>("mnuUsers");
    QVERIFY(!window->findChild<QAction*>("mnuUsersSendFile")->isVisible());
    // The rectangle is looked up again for each click, because rows can move between clicks. It is
    // in viewport coordinates, so the mouse events below go to the viewport and not to the tree.
    const auto rowRect = [&](int row) { return tree->visualRect(tree->model()->index(row, 0)); };

    // Another member: a double-click opens the PM window, the right button the pop-up.
    // A double-click is a click followed by a second press.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rowRect(1).center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rowRect(1).center());
    QCOMPARE(h->pmOpened(), QStringList{"bobby1"});
    // The click lands on alice1's row while bobby1 is selected. The pop-up is for the selected
    // member and not for the row under the mouse, hence the caption "Send PM [bobby1]".
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, rowRect(0).center());
    QVERIFY(popup->isVisible());
    QCOMPARE(window->findChild<QAction*>("mnuUsersSendPM")->text(),
             QStringLiteral("Send PM [bobby1]"));
    QCOMPARE(tree->selectedText(), QStringLiteral("bobby1")); // the press selects nothing
    popup->close();
    window->findChild<QAction*>("mnuUsersSendPM")->trigger();
    QCOMPARE(h->pmOpened(), (QStringList{"bobby1", "bobby1"}));

    // The own entry: no pop-up, no PM window.
    tree->setCurrentIndex(tree->model()->index(0, 0));
    // The reverse case: the click lands on bobby1's row, but the own entry is selected, so nothing
    // opens.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, rowRect(1).center());
    QVERIFY(!popup->isVisible());
    window->tvUsers_DblClick();
    // The list of opened PM windows keeps growing through the test, so an unchanged size of two
    // means the double-click did nothing.
    QCOMPARE(h->pmOpened().size(), 2);

    // The own name in other letter case is somebody else.
    h->receive("+CO", {"ALICE1"});
    QCOMPARE(window->members().names(), (QStringList{"bobby1", "ALICE1"}));
    tree->setCurrentIndex(tree->model()->index(1, 0));
    window->tvUsers_DblClick();
    QCOMPARE(h->pmOpened().last(), QStringLiteral("ALICE1"));
}

void TestFrmConf::viewProfile() {
    // Set before the window is loaded. The test closes this window and loads a second one to see
    // the other setting, instead of expecting an open window to change.
    h->setViewProfileVisible(false);
    frmConf* hidden = openWindow();
    QVERIFY(!hidden->findChild<QAction*>("mnuUsersViewProfile")->isVisible());
    hidden->close();
    QVERIFY(!h->conference->conferenceWindow());

    h->setViewProfileVisible(true);
    frmConf* window = openWindow();
    QVERIFY(window->findChild<QAction*>("mnuUsersViewProfile")->isVisible());
    h->receive("+CDet", {" :/ alice1 :/ bobby1"});
    auto* tree = window->findChild<MemberTreeView*>("tvUsers");
    tree->setCurrentIndex(tree->model()->index(1, 0));
    auto* profile = window->findChild<QAction*>("mnuUsersViewProfile");
    // Without a site address the command beeps and opens nothing. The address is looked up on each
    // use, so the second trigger works in the same window.
    profile->trigger(); // no site address
    QCOMPARE(h->beeper.count, 1);
    QVERIFY(h->urls.opened.isEmpty());
    h->session.setSiteAddress("http://example.org");
    profile->trigger();
    QCOMPARE(h->urls.opened.size(), 1);
    QCOMPARE(h->urls.opened.first().toString(),
             QStringLiteral("http://example.org/"
                            "modules.php?name=Your_Account&op=userinfo&uname=bobby1"));
}

void TestFrmConf::optionsMenu_data() {
    QTest::addColumn<int>("maxConfUsers");
    QTest::addColumn<QString>("details");
    QTest::addColumn<bool>("enabled");
    // Inviting needs fewer members than the limit: 1 < 0 fails here, 2 < 3 holds in the next row,
    // 2 < 2 fails, and 0 < 1 holds for the empty room.
    QTest::newRow("no options received") << 0 << " :/ alice1" << false;
    QTest::newRow("room with space") << 3 << " :/ alice1 :/ bobby1" << true;
    QTest::newRow("room at its limit") << 2 << " :/ alice1 :/ bobby1" << false;
    QTest::newRow("empty room") << 1 << "" << true;
}

void TestFrmConf::optionsMenu() {
    QFETCH(int, maxConfUsers);
    QFETCH(QString, details);
    QFETCH(bool, enabled);
    h->session.setMaxConfUsers(qint16(maxConfUsers));
    frmConf* window = openWindow();
    if (!details.isEmpty())
        h->receive("+CDet", {details});
    auto* options = window->findChild<QMenu*>("mnuEditOptions");
    // The state of the command is worked out when the menu is about to show. Emitting the signal
    // by hand runs that step without opening the menu.
    Q_EMIT options->aboutToShow();
    QCOMPARE(window->findChild<QAction*>("mnuEditInviteUsers")->isEnabled(), enabled);
}

void TestFrmConf::menusAndConversationPopup() {
    frmConf* window = openWindow();
    // Turns a menu into a list of object names with "-" for separators, so one comparison checks
    // contents, order and grouping.
    const auto names = [&](const char* menu) {
        QStringList list;
        for (QAction* action : window->findChild<QMenu*>(menu)->actions())
            list << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
        return list;
    };
    QCOMPARE(names("mnuFile"), (QStringList{"mnuFileSaveAs", "-", "mnuFileExit"}));
    QCOMPARE(names("mnuEdit"),
             (QStringList{"mnuEditCopy", "mnuEditCut", "mnuEditPaste", "-", "mnuEditSelectAll"}));
    QCOMPARE(names("mnuEditOptions"), (QStringList{"mnuEditFind", "-", "mnuEditInviteUsers"}));
    QCOMPARE(names("mnuFormatting"),
             (QStringList{"mnuEditFontName", "mnuEditFontSize", "-", "mnuEditBold", "mnuEditItalic",
                          "mnuEditUnderlined"}));
    QCOMPARE(names("mnuHelp"), (QStringList{"mnuHelpAbout", "-", "mnuHelpHelp"}));
    QCOMPARE(names("mnuUsers"),
             (QStringList{"mnuUsersSendFile", "mnuUsersSendPM", "mnuUsersViewProfile"}));
    QCOMPARE(window->findChild<QAction*>("mnuEditFind")->shortcut(),
             QKeySequence(Qt::CTRL | Qt::Key_F));
    QCOMPARE(window->findChild<QAction*>("mnuFileSaveAs")->text(), QStringLiteral("Save As..."));

    // The conversation's context menu is the Edit menu, without Find.
    auto* view = window->findChild<ConversationView*>("brwMessage");
    const QPoint at(10, 10);
    // The event needs the position both inside the viewport and on the screen, since a pop-up is
    // placed in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    auto* edit = window->findChild<QMenu*>("mnuEdit");
    QVERIFY(edit->isVisible());
    // An open pop-up would keep catching the input meant for the rest of the window, so it is
    // hidden before the next step.
    edit->hide();

    // Save As with the conversation log's title and filter.
    h->fileDialogs.path = h->home.filePath("log.txt");
    window->findChild<QAction*>("mnuFileSaveAs")->trigger();
    QCOMPARE(h->fileDialogs.requests.size(), 1);
    QCOMPARE(h->fileDialogs.requests.first().title, QStringLiteral("Save IM Log As..."));
    QVERIFY(QFile::exists(h->home.filePath("log.txt")));

    // Help is the help file, owned by this window.
    window->findChild<QAction*>("mnuHelpHelp")->trigger();
    QCOMPARE(h->helpOwners(), (QList<QWidget*>{window}));
}

void TestFrmConf::layoutFollowsTheWindow() {
    frmConf* window = openWindow();
    // The layout is given in twips, 1440 to the inch. At 96 dpi one pixel is 15 twips, so the top
    // edge of 375 is 25 pixels.
    const auto twips = [&](int pixels) { return Twips::fromPixels(pixels, window->logicalDpiX()); };
    const auto px = [&](int t) { return Twips::toPixels(t, window->logicalDpiX()); };
    window->resize(800, 500);
    // resize sets the size without the frame, and the window system may apply it later, so the
    // test waits before it measures.
    QVERIFY(waitUntil([&] { return window->frameGeometry().width() >= 800; }));
    const int W = twips(window->frameGeometry().width());
    const int H = twips(window->frameGeometry().height());
    auto* tree = window->findChild<QWidget*>("tvUsers");
    auto* view = window->findChild<QWidget*>("brwMessage");
    auto* box = window->findChild<QWidget*>("txtSendMsg");
    auto* send = window->findChild<QWidget*>("cmdSend");
    // Positions are counted from the outer size of the window. With a frame 800 pixels wide at 96
    // dpi W is 12000, so the tree starts at 9825 twips, or pixel 655, and is 137 pixels wide.
    QCOMPARE(tree->geometry(), QRect(px(W - 2175), px(375), px(2055), px(H - 1350)));
    // The view ends at W - 2200, 25 twips short of the tree. In the same way the send box ends at
    // W - 3000 and the button starts 50 twips further on.
    QCOMPARE(view->geometry(), QRect(0, px(375), px(W - 2200), px(H - 2130)));
    QCOMPARE(box->geometry().topLeft(), QPoint(0, px(H - 1705)));
    QCOMPARE(box->width(), px(W - 3000));
    QCOMPARE(send->geometry().topLeft(), QPoint(px(W - 2950), px(H - 1705)));
    // Too small for some controls: those keep their places, the others follow.
    const QRect viewBefore = view->geometry();
    // At 96 dpi a frame about 130 pixels wide is 1950 twips, so the view's width of W - 2200 would
    // be negative. The view then keeps its old geometry, while the button still moves to its new
    // height.
    window->resize(120, 110);
    QVERIFY(waitUntil([&] { return window->frameGeometry().width() < 200; }));
    QCOMPARE(view->geometry(), viewBefore);
    QCOMPARE(send->geometry().top(), px(twips(window->frameGeometry().height()) - 1705));
}

void TestFrmConf::designedSizeIsTheOuterSize_data() {
    QTest::addColumn<bool>("otherWindowShown");
    QTest::newRow("the first window on screen") << false;
    QTest::newRow("beside another window") << true;
}

void TestFrmConf::designedSizeIsTheOuterSize() {
    QFETCH(bool, otherWindowShown);
    QWidget other;
    if (otherWindowShown) {
        other.resize(200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The test makes sense only where windows have a frame. Without one the outer and inner
        // sizes would be equal, and the checks below could not tell them apart.
        QVERIFY(other.frameGeometry().size() != other.size()); // the desktop draws frames
    }
    frmConf* window = openWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Each direction is converted with its own resolution, since the horizontal and vertical dpi
    // of a screen can differ.
    const QSize designed(Twips::toPixels(frmConf::DesignedWidthTwips, window->logicalDpiX()),
                         Twips::toPixels(frmConf::DesignedHeightTwips, window->logicalDpiY()));
    // Title bar and borders included: the window is as tall and wide as designed, no more.
    QVERIFY(waitUntil([&] { return window->frameGeometry().size() == designed; }));
    QVERIFY(window->size() != designed);
    // And it stands in the middle of the screen, frame included.
    const QPoint centre = window->screen()->availableGeometry().center();
    // Centres are rounded to whole pixels, so a difference of up to two is accepted in each
    // direction.
    QVERIFY(qAbs(window->frameGeometry().center().x() - centre.x()) <= 2);
    QVERIFY(qAbs(window->frameGeometry().center().y() - centre.y()) <= 2);
}

void TestFrmConf::theSendBoxHasTheKeyboard_data() {
    QTest::addColumn<bool>("accepting");
    QTest::newRow("opening a room") << false;
    QTest::newRow("accepting an invitation") << true;
}

// The conference window comes up with the keyboard in its send box: what the user types goes
// there, and no font list drops open when the window first becomes active.
void TestFrmConf::theSendBoxHasTheKeyboard() {
    // The two ways into a room are tried separately because only opening one brings up the
    // invitation dialog, which can take the keyboard first.
    QFETCH(bool, accepting);
    if (accepting) {
        QVERIFY(h->conference->AcceptInvitation(QStringLiteral("lobby1")));
    } else {
        h->conference->OpenRoom(QStringLiteral("lobby1"));
        // The invitation dialog goes; the conference window is what is left.
        QWidget* invite = QApplication::activeWindow();
        // Closed only if it really is the invitation dialog: the active window may be null or,
        // depending on the desktop, a different one.
        if (invite && invite->objectName() == QLatin1String("frmInviteConference"))
            invite->close();
    }
    frmConf* window = h->conference->conferenceWindow();
    QVERIFY(window);
    // Qt reports a focus widget only for the active window, so the window must be active before
    // the focus is checked.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    auto* sendBox = window->findChild<SendBox*>(QStringLiteral("txtSendMsg"));
    QVERIFY(sendBox);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(sendBox));
    for (const char* name : {"cboFontName", "cboFontSize"}) {
        auto* field = window->findChild<QComboBox*>(QLatin1String(name));
        QVERIFY(field);
        QVERIFY2(!field->view()->isVisible(), name);
    }
    // The keys go to whichever widget has the focus and not straight to the send box. Finding the
    // text there shows that typing reaches it without a click.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hello"));
    QCOMPARE(sendBox->toPlainText(), QStringLiteral("hello"));
}

// The tests build real windows, so this main creates a full QApplication.
QTEST_MAIN(TestFrmConf)
#include "tst_frmconf.moc"
