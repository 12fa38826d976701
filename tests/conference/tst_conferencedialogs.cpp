/*
 * Drives the two dialogs through their real widgets and checks the result in the bytes sent, the
 * recorded message boxes, the beep count and which windows remain. Each test starts from a fresh
 * logged-in harness; the helpers below open a dialog or put a room with given members on screen. A
 * test that opens a room through the dialog follows the whole chain from the name typed to the
 * invitation dialog, while the invitation tests load the conference window directly. Dialogs
 * expected to go away are held in a QPointer, which turns null once deleteClosedWindows has let
 * them be deleted.
 */
#include "conference/conferencemembers.h"
#include "conference/frmconf.h"
#include "conference/frmconfopen.h"
#include "conference/frminviteconference.h"
#include "conference/invitationtextbox.h"
#include "conferenceharness.h"
#include "desktop/captionwidth.h"
#include "desktop/twips.h"
#include "protocol/messageservice.h"
#include "support/appfont.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>
#include <QtTest>

using ConferenceTest::Harness;

// The Open Conference Room and Invite Users dialogs: their enabling rules, their messages and
// the commands they send.
class TestConferenceDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void openDialogEnabling();
    void openShortNameBeeps();
    void openInvalidName_data();
    void openInvalidName();
    void openRoomSequence();
    void openRoomWithoutConnection();
    void openDialogKeysAndCancel();

    void inviteCandidates();
    void inviteEnabling();
    void inviteSendsTheList();
    void inviteRoomAtItsLimit();
    void inviteWithoutRoomBeeps();
    void inviteTextLimits();
    void inviteTextsFit_data();
    void inviteTextsFit();

private:
    frmConfOpen* openDialog();
    frmConf* roomWith(const QString& details);
    frmInviteConference* inviteDialog(frmConf* owner);
    std::unique_ptr<Harness> h;
};

void TestConferenceDialogs::init() {
    h = std::make_unique<Harness>();
    QVERIFY(h->connect());
}

void TestConferenceDialogs::cleanup() {
    h.reset();
}

// Returns the dialog found among the open windows, so a test that opens a second one first has the
// closed one deleted.
frmConfOpen* TestConferenceDialogs::openDialog() {
    // As the main window opens it: through its link.
    h->conference->openConferenceRoom(&h->mainWindow);
    return h->windows.find<frmConfOpen>();
}

// Puts lobby1 on screen without sending the command that opens a room, so a later check of the
// sent bytes sees just the invitation. The details are a member list in the server's form, with "
// :/ " before each name; an empty string leaves the list as the window loaded it.
frmConf* TestConferenceDialogs::roomWith(const QString& details) {
    frmConf* window = h->conference->loadConferenceWindow();
    window->openRoom("lobby1");
    window->show();
    if (!details.isEmpty())
        h->receive("+CDet", {details});
    return window;
}

// Uses the same room name as roomWith, so the dialog and its owner agree.
frmInviteConference* TestConferenceDialogs::inviteDialog(frmConf* owner) {
    return h->conference->showInviteDialog(owner, "lobby1");
}

// --- Open Conference Room -----------------------------------------------------------------

void TestConferenceDialogs::openDialogEnabling() {
    frmConfOpen* dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Open Conference Room"));
    QCOMPARE(dialog->parentWidget(), &h->mainWindow);
    auto* name = dialog->findChild<QLineEdit*>("txtConfName");
    auto* ok = dialog->findChild<QPushButton*>("cmdOK");
    QVERIFY(!ok->isEnabled());
    // A name needs at least four characters: "abc" leaves OK disabled, "abcd" enables it, and
    // Backspace takes it away again.
    QTest::keyClicks(name, "abc");
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(name, "d");
    QVERIFY(ok->isEnabled());
    QTest::keyClick(name, Qt::Key_Backspace);
    QVERIFY(!ok->isEnabled());
    // The field still holds "abc", so 3 + 40 characters are offered and the field stops at 30.
    QTest::keyClicks(name, QString(40, QLatin1Char('x')));
    QCOMPARE(name->text().size(), 30);
}

void TestConferenceDialogs::openShortNameBeeps() {
    frmConfOpen* dialog = openDialog();
    auto* name = dialog->findChild<QLineEdit*>("txtConfName");
    QTest::keyClicks(name, "abc");
    // Return reaches the dialog even while OK is disabled, so the length rule has to hold on this
    // path too. The refusal is a beep without a message box, and the dialog stays usable.
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(h->beeper.count, 1);
    QVERIFY(name->isEnabled());
    QVERIFY(dialog->findChild<QPushButton*>("cmdCancel")->isEnabled());
    QVERIFY(!dialog->findChild<QPushButton*>("cmdOK")->isEnabled());
    QVERIFY(dialog->isVisible());
    QVERIFY(!h->conference->conferenceWindow());
    QCOMPARE(h->sent(), QByteArray());
}

// All three names have at least four characters, so OK is enabled and the click gets as far as the
// check of the characters.
void TestConferenceDialogs::openInvalidName_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("space") << "my room";
    QTest::newRow("punctuation") << "room!";
    QTest::newRow("markup") << "<b>room";
}

void TestConferenceDialogs::openInvalidName() {
    QFETCH(QString, name);
    frmConfOpen* dialog = openDialog();
    QTest::keyClicks(dialog->findChild<QLineEdit*>("txtConfName"), name);
    dialog->findChild<QPushButton*>("cmdOK")->click();
    QCOMPARE(h->messages.count(), 1);
    const auto& call = h->messages.calls().first();
    QCOMPARE(call.text, QStringLiteral("Error: You have not entered a valid conference name!\r\n"
                                       "Conference names can only contain Alpha Numberic "
                                       "Characters!\r\n[With the exception of \"-\" and \"_\"]"));
    QCOMPARE(call.caption, QStringLiteral("Input Error"));
    QCOMPARE(call.style, int(MsgBox::Information));
    // The box belongs to the dialog, not to the main window behind it.
    QCOMPARE(call.owner, static_cast<QObject*>(dialog));
    QVERIFY(dialog->isVisible());
    // After the refusal the user can correct the name or cancel, so none of the controls may stay
    // disabled.
    for (const char* control : {"txtConfName", "cmdOK", "cmdCancel"})
        QVERIFY2(dialog->findChild<QWidget*>(control)->isEnabled(), control);
    QVERIFY(!h->conference->conferenceWindow());
    QCOMPARE(h->sent(), QByteArray());
}

// The full path of a successful opening: Return in the name field shows the room window, sends the
// command and offers the invitation dialog, and the opening dialog goes away by itself. The
// underscore in the name also covers one of the two punctuation characters allowed.
void TestConferenceDialogs::openRoomSequence() {
    h->addOnlineBuddy("bobby1");
    QPointer<frmConfOpen> dialog = openDialog();
    auto* name = dialog->findChild<QLineEdit*>("txtConfName");
    QTest::keyClicks(name, "lobby_1");
    QTest::keyClick(name, Qt::Key_Return);
    frmConf* window = h->conference->conferenceWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->strConfName(), QStringLiteral("lobby_1"));
    // The room is a top-level window of its own, while the invitation dialog below is a child of
    // the room.
    QCOMPARE(window->parentWidget(), nullptr);
    // The command carries the current user first and the room second, with " /:/ " before each
    // field.
    QCOMPARE(h->sent(), QByteArray(" ## cmdCO /:/ alice1 /:/ lobby_1"));
    auto* invite = h->windows.find<frmInviteConference>();
    QVERIFY(invite);
    QVERIFY(invite->isVisible());
    QCOMPARE(invite->parentWidget(), window);
    QCOMPARE(invite->strConfName(), QStringLiteral("lobby_1"));
    // The invitation dialog must not block the room window, which stays usable beside it.
    QVERIFY(!invite->isModal());
    deleteClosedWindows();
    QVERIFY(dialog.isNull());
    QVERIFY(!h->windows.find<frmConfOpen>());
}

void TestConferenceDialogs::openRoomWithoutConnection() {
    // The window shows the room before the command goes out: a failing send finds it open.
    QPointer<frmConfOpen> dialog = openDialog();
    // The socket closes after the dialog is open and before OK, so the failure happens in the send
    // itself.
    h->session.closeSocket();
    QTest::keyClicks(dialog->findChild<QLineEdit*>("txtConfName"), "lobby1");
    dialog->findChild<QPushButton*>("cmdOK")->click();
    frmConf* window = h->conference->conferenceWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // The send found no connection: the close path ran, without a box, and no invitation
    // dialog was offered.
    QCOMPARE(h->view.status, QStringLiteral("-> Disconnected"));
    QVERIFY(h->messages.calls().isEmpty());
    // The room name is empty again although the window is still visible: the close path took the
    // room out of it.
    QCOMPARE(window->strConfName(), QString());
    QVERIFY(!h->windows.find<frmInviteConference>());
    // Unlike a successful opening, the dialog stays, with Cancel enabled, so the name can be tried
    // again or given up.
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(dialog->findChild<QPushButton*>("cmdCancel")->isEnabled());
}

// Both ways out of the dialog, Escape and Cancel, delete it and leave no trace: no room window and
// nothing sent, even with a valid name typed.
void TestConferenceDialogs::openDialogKeysAndCancel() {
    QPointer<frmConfOpen> dialog = openDialog();
    QTest::keyClick(dialog->findChild<QLineEdit*>("txtConfName"), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    deleteClosedWindows();
    QVERIFY(dialog.isNull());

    dialog = openDialog();
    QTest::keyClicks(dialog->findChild<QLineEdit*>("txtConfName"), "lobby1");
    dialog->findChild<QPushButton*>("cmdCancel")->click();
    deleteClosedWindows();
    QVERIFY(dialog.isNull());
    QVERIFY(!h->conference->conferenceWindow());
    QCOMPARE(h->sent(), QByteArray());
}

// --- Invite Users -------------------------------------------------------------------------

namespace {

// The names in the order the tree shows them, so a comparison also checks the order.
QStringList candidates(frmInviteConference* dialog) {
    auto* tree = dialog->findChild<QTreeWidget*>("tvUsers");
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    return names;
}

// Changes the check box as a click would, through the item's state. A failing QVERIFY returns from
// this helper only: the test is marked as failed but its remaining lines still run.
void tick(frmInviteConference* dialog, const QString& name, bool on = true) {
    auto* tree = dialog->findChild<QTreeWidget*>("tvUsers");
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly);
    QVERIFY(found.size() == 1);
    found.first()->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

} // namespace

void TestConferenceDialogs::inviteCandidates() {
    h->addOnlineBuddy("bobby1");
    h->addOnlineBuddy("Carol1");
    h->addOnlineBuddy("erin01");
    h->addOfflineBuddy("dave01");
    // Of the four buddies, Carol1 drops out because CAROL1 is in the room, whatever the letter
    // case, and dave01 because he is offline. That leaves bobby1 and erin01.
    frmConf* window = roomWith(" :/ alice1 :/ CAROL1");
    frmInviteConference* dialog = inviteDialog(window);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Invite Users To The Conference"));
    QCOMPARE(candidates(dialog), (QStringList{"bobby1", "erin01"}));
    auto* tree = dialog->findChild<QTreeWidget*>("tvUsers");
    // Nobody is invited unless the user ticks them.
    QCOMPARE(tree->topLevelItem(0)->checkState(0), Qt::Unchecked);
    // Read when it loads: a later member changes nothing here.
    h->receive("+CO", {"bobby1"});
    QCOMPARE(candidates(dialog), (QStringList{"bobby1", "erin01"}));
}

// The Invite button needs both a ticked user and some text. The steps take away one condition at a
// time: no tick, then a tick, then no text, then text again, then no tick.
void TestConferenceDialogs::inviteEnabling() {
    h->addOnlineBuddy("bobby1");
    frmInviteConference* dialog = inviteDialog(roomWith(" :/ alice1"));
    auto* invite = dialog->findChild<QPushButton*>("cmdInvite");
    auto* text = dialog->findChild<InvitationTextBox*>("txtSendMsg");
    // The text is read back with "\r\n" for each line break, the form in which it is sent.
    QCOMPARE(text->text(),
             QStringLiteral("Please come and join the conference which is \r\nbeing held!\r\n"));
    QVERIFY(!invite->isEnabled());
    tick(dialog, "bobby1");
    QVERIFY(invite->isEnabled());
    text->clear();
    QVERIFY(!invite->isEnabled());
    QTest::keyClicks(text, "hi");
    QVERIFY(invite->isEnabled());
    tick(dialog, "bobby1", false);
    QVERIFY(!invite->isEnabled());
    // Enter types no line break.
    QTest::keyClick(text, Qt::Key_Return);
    QCOMPARE(text->text(), QStringLiteral("hi"));
}

void TestConferenceDialogs::inviteSendsTheList() {
    h->addOnlineBuddy("bobby1");
    h->addOnlineBuddy("carol1");
    h->addOnlineBuddy("erin01");
    QPointer<frmInviteConference> dialog = inviteDialog(roomWith(" :/ alice1"));
    tick(dialog, "bobby1");
    tick(dialog, "erin01");
    // Each ticked name gets " :/ " in front of it, the first one included; carol1 is not ticked
    // and does not appear.
    QCOMPARE(dialog->inviteeList(), QStringLiteral(" :/ bobby1 :/ erin01"));
    // Because the list itself starts with a space, two spaces stand between the field separator
    // and ":/" in the record.
    dialog->findChild<QPushButton*>("cmdInvite")->click();
    // The invitation keeps its line breaks; each space travels as "%%".
    QCOMPARE(h->sent(), QByteArray(" ## cmdCI /:/ alice1 /:/  :/ bobby1 :/ erin01 /:/ lobby1 /:/ "
                                   "Please%%come%%and%%join%%the%%conference%%which%%is%%\r\n"
                                   "being%%held!\r\n"));
    deleteClosedWindows();
    QVERIFY(dialog.isNull());
}

void TestConferenceDialogs::inviteRoomAtItsLimit() {
    h->addOnlineBuddy("bobby1");
    // With a limit of 2 and both alice1 and carol1 present, the room is full and the invitation is
    // refused before anything is sent.
    h->session.setMaxConfUsers(2);
    QPointer<frmInviteConference> dialog = inviteDialog(roomWith(" :/ alice1 :/ carol1"));
    tick(dialog, "bobby1");
    dialog->findChild<QPushButton*>("cmdInvite")->click();
    QCOMPARE(h->messages.count(), 1);
    const auto& call = h->messages.calls().first();
    QCOMPARE(call.text, QStringLiteral("Error: The conference already has the maximum users "
                                       "allowed!"));
    QCOMPARE(call.caption, QString());
    QCOMPARE(call.style, int(MsgBox::Information));
    QCOMPARE(call.owner, static_cast<QObject*>(dialog.data()));
    // The refusal keeps the dialog and its ticks, so the same invitation can go out below once
    // carol1 has left.
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(h->sent(), QByteArray());
    // Only the members present count: one place left takes any number of invitees.
    h->receive("+CE", {"carol1"});
    // The dialog read its candidates earlier, so erin01 is not among them and the record names
    // only bobby1.
    h->addOnlineBuddy("erin01");
    dialog->findChild<QPushButton*>("cmdInvite")->click();
    QCOMPARE(h->sent(), QByteArray(" ## cmdCI /:/ alice1 /:/  :/ bobby1 /:/ lobby1 /:/ "
                                   "Please%%come%%and%%join%%the%%conference%%which%%is%%\r\n"
                                   "being%%held!\r\n"));
}

// An empty room name is answered by a beep. Nothing is sent, yet the dialog closes as it does
// after a successful invitation.
void TestConferenceDialogs::inviteWithoutRoomBeeps() {
    h->addOnlineBuddy("bobby1");
    frmConf* window = roomWith(" :/ alice1");
    // Goes past inviteDialog, which would pass "lobby1", to hand over no room name.
    QPointer<frmInviteConference> dialog = h->conference->showInviteDialog(window, QString());
    tick(dialog, "bobby1");
    dialog->findChild<QPushButton*>("cmdInvite")->click();
    QCOMPARE(h->beeper.count, 1);
    QCOMPARE(h->sent(), QByteArray());
    deleteClosedWindows();
    QVERIFY(dialog.isNull());

    dialog = inviteDialog(window);
    // A tick alone commits to nothing: cancelling with bobby1 ticked sends no invitation.
    tick(dialog, "bobby1");
    dialog->findChild<QPushButton*>("cmdCancel")->click();
    QCOMPARE(h->sent(), QByteArray());
}

void TestConferenceDialogs::inviteTextLimits() {
    frmInviteConference* dialog = inviteDialog(roomWith(" :/ alice1"));
    auto* text = dialog->findChild<InvitationTextBox*>("txtSendMsg");
    // The limit of 150 holds for the whole text, so typing stops having any effect once it is
    // reached.
    QTest::keyClicks(text, QString(200, QLatin1Char('a')));
    QCOMPARE(text->text().size(), 150);
    // A line break counts as two characters.
    text->setText(QString(149, QLatin1Char('b')));
    // The cursor goes to the end so that the break is added after the last character. The text
    // then has 149 + 2 = 151 characters, one over the limit, so the break is refused whole and not
    // cut in half.
    text->moveCursor(QTextCursor::End);
    text->insertPlainText("\n");
    QCOMPARE(text->text(), QString(149, QLatin1Char('b')));
}

void TestConferenceDialogs::inviteTextsFit_data() {
    QTest::addColumn<int>("pointSize"); // of the desktop's font; 0: as it is
    QTest::newRow("the desktop's font") << 0;
    QTest::newRow("a larger font") << 14;
    QTest::newRow("a very large font") << 20;
}

void TestConferenceDialogs::inviteTextsFit() {
    QFETCH(int, pointSize);
    // Set before the room and the dialog are built, so that they are laid out with this font. It
    // has a name because an unnamed object would be destroyed at the end of this line.
    const ScopedAppFont font(pointSize);
    frmConf* room = roomWith(" :/ alice1");
    frmInviteConference* dialog = inviteDialog(room);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Lets layout work still waiting in the event queue finish before anything is measured.
    QCoreApplication::processEvents();
    // A twip is 1/1440 inch, so the designed width is converted at the dialog's own resolution. It
    // is a lower bound: larger fonts may widen the dialog.
    QVERIFY(dialog->width() >=
            Twips::toPixels(frmInviteConference::DesignedWidthTwips, dialog->logicalDpiX()));
    // The caption whole in the title bar.
    QVERIFY(dialog->frameGeometry().width() >= CaptionWidth(*dialog));
    // Each line of the invitation text on a line of its own, all of them in sight.
    auto* text = dialog->findChild<QPlainTextEdit*>("txtSendMsg");
    const QTextDocument* document = text->document();
    // Two line breaks make three blocks, the last one empty after the closing break.
    QCOMPARE(document->blockCount(), 3);
    // A block laid out in one line has not been wrapped, so the breaks on screen are those of the
    // text itself.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        QVERIFY2(block.layout()->lineCount() == 1, qPrintable(block.text()));
    // A scroll range of zero means no part of the text is hidden above or below.
    QCOMPARE(text->verticalScrollBar()->maximum(), 0);
    // The button texts.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
}

QTEST_MAIN(TestConferenceDialogs)
#include "tst_conferencedialogs.moc"
