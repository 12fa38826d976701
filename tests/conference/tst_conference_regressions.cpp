// Faults found by using the real client, each kept from coming back.

#include "conference/frmconf.h"
#include "conferenceharness.h"
#include "messaging/sendbox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QtTest>

using ConferenceTest::Harness;

class TestConferenceRegressions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void theSendBoxHasTheKeyboard_data();
    void theSendBoxHasTheKeyboard();

private:
    std::unique_ptr<Harness> h;
};

void TestConferenceRegressions::init() {
    h = std::make_unique<Harness>();
    QVERIFY(h->connect());
}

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
        h->conference->OpenRoom(QStringLiteral("lobby1"));
        // The invitation dialog goes; the conference window is what is left.
        QWidget* invite = QApplication::activeWindow();
        if (invite && invite->objectName() == QLatin1String("frmInviteConference"))
            invite->close();
    }
    frmConf* window = h->conference->conferenceWindow();
    QVERIFY(window);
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
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hello"));
    QCOMPARE(sendBox->toPlainText(), QStringLiteral("hello"));
}

QTEST_MAIN(TestConferenceRegressions)
#include "tst_conference_regressions.moc"
