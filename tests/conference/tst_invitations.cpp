/*
 * Feeds "+CI" records to the client through the harness and checks what follows: which dialogs are
 * open, what they show, which bytes go out and what becomes of the conference window. init()
 * builds a new connected harness before each test row and cleanup() destroys it, so no dialog,
 * clock change or sent byte carries over to the next. The tests find the dialogs among the
 * harness's open windows and reach their controls by object name, so a renamed control fails at
 * run time, not at compile time.
 */
#include "conference/conference.h"
#include "conference/conferencemembers.h"
#include "conference/frmconf.h"
#include "conference/frminvconf.h"
#include "conferenceharness.h"
#include "desktop/captionwidth.h"
#include "desktop/twips.h"
#include "support/appfont.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QtTest>

using ConferenceTest::Harness;

// "+CI" and the invitation dialogs: one per inviting user and room, refreshed by a repeated
// invitation, bounded in number; Yes joins the room, No sends nothing.
class TestInvitations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void invitationShowsAllItsTexts_data();
    void invitationShowsAllItsTexts();

    void invitationShowsItsDialog();
    void repeatRefreshesOtherwiseNew_data();
    void repeatRefreshesOtherwiseNew();
    void aRepeatedInvitationLeavesTheKeyboard();
    void stormsAreBounded();
    void yesJoinsTheRoom();
    void yesSendsBeforeTheWindowOpens();
    void yesReTargetsTheOpenWindow();
    void noSendsNothing();
    void onlyYesAndNoAnswer();
    void everyTextFits_data();
    void everyTextFits();

private:
    // The open invitation dialogs, in the order in which openWindows() lists them. The tests take
    // first() as the oldest dialog and last() as the newest, so that order matters.
    QList<frmInvConf*> dialogs() const;
    std::unique_ptr<Harness> h;
};

void TestInvitations::init() {
    h = std::make_unique<Harness>();
    // If this check fails, Qt Test skips the test body, so the tests use the connection without
    // checking it again.
    QVERIFY(h->connect());
}

void TestInvitations::cleanup() {
    h.reset();
}

QList<frmInvConf*> TestInvitations::dialogs() const {
    QList<frmInvConf*> open;
    for (QWidget* window : h->windows.openWindows()) {
        // The cast gives null for other kinds of window, such as the conference window, so the
        // counts cover invitations alone.
        if (auto* dialog = qobject_cast<frmInvConf*>(window))
            open << dialog;
    }
    return open;
}

void TestInvitations::invitationShowsItsDialog() {
    // In the message field "%%" stands for a space and "\r\n" for one line break, which the text
    // box gives back as "\n".
    h->receive("+CI", {"bobby1", "lobby1", "Please%%come%%and%%join\r\nus!"});
    QCOMPARE(dialogs().size(), 1);
    frmInvConf* dialog = dialogs().first();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), &h->mainWindow);
    // The expected title is built from the harness clock, the same one the dialog takes its time
    // from, so the comparison can be exact.
    QCOMPARE(dialog->windowTitle(),
             "Conference Invitation - [" + h->clock.timeOfDayText() + QLatin1Char(']'));
    QCOMPARE(dialog->findChild<QLabel*>("lblCapt0")->text(),
             QStringLiteral("bobby1 has invited you to the conference \"lobby1\"."));
    // The names come from another user: as plain text, any markup characters in them show as they
    // are instead of being rendered.
    QCOMPARE(dialog->findChild<QLabel*>("lblCapt0")->textFormat(), Qt::PlainText);
    QCOMPARE(dialog->findChild<QPlainTextEdit*>("txtMsg")->toPlainText(),
             QStringLiteral("Please come and join\nus!"));
    QVERIFY(dialog->findChild<QPlainTextEdit*>("txtMsg")->isReadOnly());
    QCOMPARE(dialog->findChild<QLabel*>("lblCapt1")->text(),
             QStringLiteral("Do you wish to accept the invitation?"));
    QCOMPARE(dialog->strFromWho(), QStringLiteral("bobby1"));
    QCOMPARE(dialog->strConfName(), QStringLiteral("lobby1"));
    // An invitation alone opens no conference window; that is left to the Yes button.
    QVERIFY(!h->conference->conferenceWindow());
}

void TestInvitations::repeatRefreshesOtherwiseNew_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("room");
    // How many dialogs are open after the second invitation: 1 if it refreshed the first, 2 if it
    // opened its own.
    QTest::addColumn<int>("dialogs");
    QTest::newRow("same user, same room") << "bobby1"
                                          << "lobby1" << 1;
    QTest::newRow("same user, other room") << "bobby1"
                                           << "lobby2" << 2;
    QTest::newRow("other user, same room") << "carol1"
                                           << "lobby1" << 2;
    // User and room are compared exactly, so a change of letter case alone counts as a different
    // invitation.
    QTest::newRow("user in other letter case") << "BOBBY1"
                                               << "lobby1" << 2;
    QTest::newRow("room in other letter case") << "bobby1"
                                               << "LOBBY1" << 2;
}

void TestInvitations::repeatRefreshesOtherwiseNew() {
    QFETCH(QString, from);
    QFETCH(QString, room);
    // This local hides the method of the same name, which is why the calls below are written
    // this->dialogs().
    QFETCH(int, dialogs);
    h->receive("+CI", {"bobby1", "lobby1", "first%%text"});
    frmInvConf* first = this->dialogs().first();
    // More than a minute, so the time text changes even if it shows no seconds. Without the step
    // the old and new titles would be equal and the checks on them would prove nothing.
    h->clock.current = h->clock.current.addSecs(75);
    h->receive("+CI", {from, room, "second%%text"});
    QCOMPARE(this->dialogs().size(), dialogs);
    const QString later = "Conference Invitation - [" + h->clock.timeOfDayText() + "]";
    // A refresh keeps the dialog object and replaces its time and message, so the pointer taken
    // before the second record must show the new text.
    if (dialogs == 1) {
        QCOMPARE(first->windowTitle(), later);
        QCOMPARE(first->message(), QStringLiteral("second text"));
        QVERIFY(first->isVisible());
    } else {
        QCOMPARE(first->message(), QStringLiteral("first text"));
        QVERIFY(first->windowTitle() != later);
        frmInvConf* second = this->dialogs().last();
        QCOMPARE(second->windowTitle(), later);
        QCOMPARE(second->strFromWho(), from);
        QCOMPARE(second->strConfName(), room);
        QCOMPARE(second->message(), QStringLiteral("second text"));
    }
}

void TestInvitations::aRepeatedInvitationLeavesTheKeyboard() {
    h->receive("+CI", {"bobby1", "lobby1", "first%%text"});
    // The user is typing elsewhere when the invitation comes again.
    h->mainWindow.show();
    h->mainWindow.activateWindow();
    // Activation is asynchronous. Without this wait the main window might not be active yet, and
    // the check at the end would fail for the wrong reason.
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == &h->mainWindow; }));
    h->receive("+CI", {"bobby1", "lobby1", "second%%text"});
    QCOMPARE(dialogs().first()->message(), QStringLiteral("second text"));
    // A negated wait: it passes only if the main window stays active for the whole 200 ms, so a
    // late activation of the dialog is noticed too.
    QVERIFY(!waitUntil([&] { return QApplication::activeWindow() != &h->mainWindow; }, 200));
}

// arg() replaces only the "%1" in "again%%%1", so the last round sends "again%%499", which is
// shown as "again 499".
void TestInvitations::stormsAreBounded() {
    for (int i = 0; i < 500; ++i)
        h->receive("+CI", {"bobby1", "lobby1", QStringLiteral("again%%%1").arg(i)});
    QCOMPARE(dialogs().size(), 1);
    QCOMPARE(dialogs().first()->message(), QStringLiteral("again 499"));
    // With the dialog for lobby1 these make 51 different invitations, which has to be more than
    // the limit for the test to mean anything. If MaxInvitationDialogs is raised that far, raise
    // the number of rooms too.
    for (int i = 0; i < 50; ++i)
        h->receive("+CI", {"bobby1", QStringLiteral("room%1").arg(i), "x"});
    QCOMPARE(dialogs().size(), Conference::MaxInvitationDialogs);
    // The open ones are still refreshed; closing one makes room for the next.
    h->receive("+CI", {"bobby1", "lobby1", "still%%here"});
    QCOMPARE(dialogs().first()->message(), QStringLiteral("still here"));
    // The refresh above did not move the dialog in the list, so this closes the one for lobby1.
    dialogs().first()->findChild<QPushButton*>("cmdNo")->click();
    QCOMPARE(dialogs().size(), Conference::MaxInvitationDialogs - 1);
    h->receive("+CI", {"carol1", "lobby9", "x"});
    QCOMPARE(dialogs().size(), Conference::MaxInvitationDialogs);
    QCOMPARE(dialogs().last()->strFromWho(), QStringLiteral("carol1"));
    // Invitations over the limit are dropped silently: no message box for the user and no answer
    // to the server.
    QVERIFY(h->messages.calls().isEmpty());
    QCOMPARE(h->sent(), QByteArray());
}

void TestInvitations::yesJoinsTheRoom() {
    h->receive("+CI", {"bobby1", "lobby1", "hi"});
    // A QPointer turns null when its object is destroyed, which lets the test tell a closed dialog
    // from a deleted one.
    QPointer<frmInvConf> dialog = dialogs().first();
    dialog->findChild<QPushButton*>("cmdYes")->click();
    QCOMPARE(h->sent(), QByteArray(" ## cmdCO /:/ alice1 /:/ lobby1"));
    frmConf* window = h->conference->conferenceWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("lobby1"));
    QCOMPARE(window->strConfName(), QStringLiteral("lobby1"));
    // Until the server's "+CDet" arrives, the window has no members and its title is the bare room
    // name.
    QVERIFY(window->members().isEmpty());
    QVERIFY(dialogs().isEmpty());
    // Closing clears both names at once but leaves the object alive, since it is still handling
    // the click; it is deleted later.
    QVERIFY(dialog && dialog->strConfName().isEmpty() && dialog->strFromWho().isEmpty());
    deleteClosedWindows();
    QVERIFY(dialog.isNull());
    // The server answers with the members.
    h->receive("+CDet", {" :/ bobby1 :/ alice1"});
    QCOMPARE(window->members().names(), (QStringList{"bobby1", "alice1"}));
    QCOMPARE(window->windowTitle(), QStringLiteral("lobby1 - [ Conference Room ]"));
}

void TestInvitations::yesSendsBeforeTheWindowOpens() {
    h->receive("+CI", {"bobby1", "lobby1", "hi"});
    // The dialog stays open when the socket goes, so Yes can still be clicked and its command then
    // fails.
    h->session.closeSocket();
    dialogs().first()->findChild<QPushButton*>("cmdYes")->click();
    // The command could not go out, so no window was opened for the room; the close path ran.
    QVERIFY(!h->conference->conferenceWindow());
    QCOMPARE(h->view.status, QStringLiteral("-> Disconnected"));
    QVERIFY(h->messages.calls().isEmpty());
    QVERIFY(dialogs().isEmpty());
}

void TestInvitations::yesReTargetsTheOpenWindow() {
    // Sets up a window already in lobby1, with two members and a line of chat, so that the change
    // of room has old state to replace.
    frmConf* window = h->conference->loadConferenceWindow();
    window->openRoom("lobby1");
    window->show();
    h->receive("+CDet", {" :/ alice1 :/ carol1"});
    h->receive("+CM", {"carol1", "earlier", "Arial", "10", ""});
    h->receive("+CI", {"bobby1", "lobby2", "hi"});
    dialogs().first()->findChild<QPushButton*>("cmdYes")->click();
    // The whole output is compared, so this also shows that openRoom() sent nothing by itself.
    QCOMPARE(h->sent(), QByteArray(" ## cmdCO /:/ alice1 /:/ lobby2"));
    // The same window object moves to the new room; the members of lobby1 must go at once, before
    // the server lists those of lobby2.
    QCOMPARE(h->conference->conferenceWindow(), window);
    QVERIFY(window->members().isEmpty());
    QCOMPARE(window->windowTitle(), QStringLiteral("lobby2"));
    QCOMPARE(window->strConfName(), QStringLiteral("lobby2"));
}

void TestInvitations::noSendsNothing() {
    h->receive("+CI", {"bobby1", "lobby1", "hi"});
    QPointer<frmInvConf> dialog = dialogs().first();
    dialog->findChild<QPushButton*>("cmdNo")->click();
    QVERIFY(dialogs().isEmpty());
    // The closed dialog can still be read here because its deletion is deferred.
    QVERIFY(dialog->strConfName().isEmpty());
    QVERIFY(dialog->strFromWho().isEmpty());
    QVERIFY(!h->conference->conferenceWindow());
    QCOMPARE(h->sent(), QByteArray());
    // A later invitation for the same room opens a new dialog.
    h->receive("+CI", {"bobby1", "lobby1", "again"});
    QCOMPARE(dialogs().size(), 1);
    // A closed dialog is not used again. If it has been deleted by now, the pointer is null and
    // the comparison still holds.
    QVERIFY(dialogs().first() != dialog.data());
}

void TestInvitations::onlyYesAndNoAnswer() {
    h->receive("+CI", {"bobby1", "lobby1", "hi"});
    QPointer<frmInvConf> dialog = dialogs().first();
    dialog->activateWindow();
    // Escape, on the dialog or on any of its controls, leaves the invitation open.
    QTest::keyClick(dialog, Qt::Key_Escape);
    for (QWidget* control : dialog->findChildren<QWidget*>()) {
        // Controls that take no focus never get key presses from a user, so they are left out.
        if (control->focusPolicy() != Qt::NoFocus)
            QTest::keyClick(control, Qt::Key_Escape);
    }
    // So does the window manager's close (the dialog has no close box).
    QCloseEvent fromDesktop;
    // The spontaneous flag marks an event as coming from the windowing system, which is how a
    // close by the user differs from a call of close(). The cast below is needed because event()
    // is protected in QWidget but public in QObject.
    QSpontaneKeyEvent::setSpontaneous(&fromDesktop);
    // Straight to the window, as the windowing system delivers it (sendEvent would make it a
    // close of the program's own).
    static_cast<QObject*>(dialog.data())->event(&fromDesktop);
    // A close event starts out accepted, so this shows that the dialog refused it explicitly.
    QVERIFY(!fromDesktop.isAccepted());
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialogs().size(), 1);
    QCOMPARE(dialog->strConfName(), QStringLiteral("lobby1"));
    QCOMPARE(h->sent(), QByteArray());

    // The answer is still the user's to give.
    dialog->findChild<QPushButton*>("cmdYes")->click();
    QCOMPARE(h->sent(), QByteArray(" ## cmdCO /:/ alice1 /:/ lobby1"));
    QVERIFY(dialogs().isEmpty());
}

void TestInvitations::everyTextFits_data() {
    QTest::addColumn<int>("pointSize"); // of the desktop's font; 0: as it is
    QTest::newRow("the desktop's font") << 0;
    QTest::newRow("a larger font") << 14;
    QTest::newRow("a very large font") << 20;
}

void TestInvitations::everyTextFits() {
    QFETCH(int, pointSize);
    // Set before the record arrives, so that the dialog is created and laid out with this font.
    const ScopedAppFont font(pointSize);
    // The invitation another client sends by default: three lines, the last one empty.
    h->receive("+CI", {"carol1", "bookclub",
                       "Please%%come%%and%%join%%the%%conference%%which%%is%%\r\nbeing%%held!"
                       "\r\n"});
    frmInvConf* dialog = dialogs().first();
    // Sizes and the window frame are only final once the window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCoreApplication::processEvents();

    // A twip is 1/1440 inch: at 96 dpi, 1500 twips are 100 pixels. The dialog may grow with the
    // font but must not fall below its designed size.
    QVERIFY(dialog->width() >=
            Twips::toPixels(frmInvConf::DesignedWidthTwips, dialog->logicalDpiX()));
    QVERIFY(dialog->height() >=
            Twips::toPixels(frmInvConf::DesignedHeightTwips, dialog->logicalDpiY()));
    // The caption: "Conference Invitation - [time]" whole in the title bar.
    QVERIFY2(dialog->frameGeometry().width() >= CaptionWidth(*dialog),
             qPrintable(QString::number(dialog->width())));
    // The question on one line, beside its buttons.
    auto* question = dialog->findChild<QLabel*>("lblCapt1");
    QVERIFY(question->width() >= question->fontMetrics().horizontalAdvance(question->text()));
    QVERIFY(question->height() >= question->fontMetrics().height());
    // The sentence with all its wrapped lines.
    for (const char* name : {"lblCapt0", "lblMessage"}) {
        auto* label = dialog->findChild<QLabel*>(name);
        // heightForWidth() gives the height the wrapped text needs at the label's present width;
        // anything less would cut off lines.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), name);
    }
    // The whole message, its last line included, without scrolling.
    auto* message = dialog->findChild<QPlainTextEdit*>("txtMsg");
    // The scroll bar's maximum is 0 only when the whole document fits, the empty third line
    // included.
    QCOMPARE(message->verticalScrollBar()->maximum(), 0);
}

void TestInvitations::invitationShowsAllItsTexts_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("room");
    QTest::newRow("short names") << "alice1"
                                 << "lobby1";
    // 25 characters for the user and 30 for the room, with no space where word wrap could break
    // them.
    QTest::newRow("longest names") << "abcdefghijklmnopqrstuvwxy"
                                   << "abcdefghijklmnopqrstuvwxyz1234";
}

// Every text of an invitation can be read: no label is squeezed below the height its wrapped
// lines need, and the buttons keep their size.
void TestInvitations::invitationShowsAllItsTexts() {
    QFETCH(QString, from);
    QFETCH(QString, room);
    h->receive(QStringLiteral("+CI"), {from, room, QStringLiteral("Please%%come")});
    frmInvConf* dialog = nullptr;
    for (QWidget* window : h->windows.openWindows()) {
        if (auto* found = qobject_cast<frmInvConf*>(window))
            dialog = found;
    }
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Lays the dialog out now, so that the sizes read below are not those of a pending layout.
    dialog->layout()->activate();

    const auto* sentence = dialog->findChild<QLabel*>(QStringLiteral("lblCapt0"));
    QVERIFY(sentence);
    QVERIFY(sentence->text().contains(room));
    for (const char* name : {"lblCapt0", "lblMessage", "lblCapt1"}) {
        const auto* label = dialog->findChild<QLabel*>(QLatin1String(name));
        QVERIFY(label);
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), name);
        // mapTo() turns the label's corner into dialog coordinates, so the check also holds for a
        // label nested inside another widget.
        QVERIFY2(dialog->rect().contains(QRect(label->mapTo(dialog, QPoint(0, 0)), label->size())),
                 name);
    }
    for (const char* name : {"cmdYes", "cmdNo"}) {
        const auto* button = dialog->findChild<QPushButton*>(QLatin1String(name));
        QVERIFY(button);
        QVERIFY2(button->height() >= button->sizeHint().height(), name);
    }
    const auto* message = dialog->findChild<QPlainTextEdit*>(QStringLiteral("txtMsg"));
    QVERIFY(message);
    // Room for at least two lines of text, whatever the names above it take up.
    QVERIFY(message->height() >= message->fontMetrics().lineSpacing() * 2);
}

// The class with Q_OBJECT is in a .cpp file, so its generated moc code has to be included here,
// after the class.
QTEST_MAIN(TestInvitations)
#include "tst_invitations.moc"
