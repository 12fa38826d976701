// Faults found by using the real client, each kept from coming back.

#include "conference/frmconf.h"
#include "conference/frminvconf.h"
#include "conferenceharness.h"
#include "messaging/sendbox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using ConferenceTest::Harness;

// Each data row runs on a fresh Harness, logged in as alice1 with a limit of 10 conference users,
// so no window or setting carries over from one row to the next. The tests open windows through
// the conference or a server record, then find the controls by object name, so renaming a control
// breaks them.
class TestConferenceRegressions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void theSendBoxHasTheKeyboard_data();
    void theSendBoxHasTheKeyboard();
    void invitationShowsAllItsTexts_data();
    void invitationShowsAllItsTexts();

private:
    std::unique_ptr<Harness> h;
};

// When the login fails here, QtTest skips the test function for that row.
void TestConferenceRegressions::init() {
    h = std::make_unique<Harness>();
    QVERIFY(h->connect());
}

// Destroying the harness closes its windows first and only then releases the conference they refer
// to.
void TestConferenceRegressions::cleanup() {
    h.reset();
}

void TestConferenceRegressions::theSendBoxHasTheKeyboard_data() {
    QTest::addColumn<bool>("accepting");
    QTest::newRow("opening a room") << false;
    QTest::newRow("accepting an invitation") << true;
}

// The conference window comes up with the keyboard in its send box: what the user types goes
// there, and no font list drops open when the window first becomes active.
void TestConferenceRegressions::theSendBoxHasTheKeyboard() {
    QFETCH(bool, accepting);
    if (accepting) {
        QVERIFY(h->conference->AcceptInvitation(QStringLiteral("lobby1")));
    } else {
        // Unlike accepting, opening a room also brings up the invitation dialog, which may hold
        // the focus.
        h->conference->OpenRoom(QStringLiteral("lobby1"));
        // The invitation dialog goes; the conference window is what is left.
        QWidget* invite = QApplication::activeWindow();
        // The name check matters: the active window may be the conference window itself, or there
        // may be none.
        if (invite && invite->objectName() == QLatin1String("frmInviteConference"))
            invite->close();
    }
    frmConf* window = h->conference->conferenceWindow();
    QVERIFY(window);
    window->activateWindow();
    // Activation is only requested above and arrives later through the event loop; the focus
    // widget is not settled until then.
    QVERIFY(QTest::qWaitForWindowActive(window));

    auto* sendBox = window->findChild<SendBox*>(QStringLiteral("txtSendMsg"));
    QVERIFY(sendBox);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(sendBox));
    for (const char* name : {"cboFontName", "cboFontSize"}) {
        auto* field = window->findChild<QComboBox*>(QLatin1String(name));
        QVERIFY(field);
        QVERIFY2(!field->view()->isVisible(), name);
    }
    // The keys go to whichever widget has the focus, not to the send box by name, so the text
    // below proves where typing lands.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hello"));
    QCOMPARE(sendBox->toPlainText(), QStringLiteral("hello"));
}

void TestConferenceRegressions::invitationShowsAllItsTexts_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("room");
    QTest::newRow("short names") << "alice1"
                                 << "lobby1";
    // 25 characters for the user and 30 for the room, to make the sentence wrap as far as it can.
    QTest::newRow("longest names") << "abcdefghijklmnopqrstuvwxy"
                                   << "abcdefghijklmnopqrstuvwxyz1234";
}

// Every text of an invitation can be read: no label is squeezed below the height its wrapped
// lines need, and the buttons keep their size.
void TestConferenceRegressions::invitationShowsAllItsTexts() {
    QFETCH(QString, from);
    QFETCH(QString, room);
    // The fields are the inviter, the room and the text, with "%%" in place of a space. The call
    // returns once the dispatcher is idle, so the dialog can be looked up at once.
    h->receive(QStringLiteral("+CI"), {from, room, QStringLiteral("Please%%come")});
    frmInvConf* dialog = nullptr;
    for (QWidget* window : h->windows.openWindows()) {
        if (auto* found = qobject_cast<frmInvConf*>(window))
            dialog = found;
    }
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Applies any pending layout now, so the sizes measured below are the final ones.
    dialog->layout()->activate();

    const auto* sentence = dialog->findChild<QLabel*>(QStringLiteral("lblCapt0"));
    QVERIFY(sentence);
    QVERIFY(sentence->text().contains(room));
    for (const char* name : {"lblCapt0", "lblMessage", "lblCapt1"}) {
        const auto* label = dialog->findChild<QLabel*>(QLatin1String(name));
        QVERIFY(label);
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), name);
        // The label's corner is mapped into the dialog's coordinates, as a label's own position is
        // relative to its direct parent.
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
    QVERIFY(message->height() >= message->fontMetrics().lineSpacing() * 2);
}

QTEST_MAIN(TestConferenceRegressions)
#include "tst_conference_regressions.moc"
