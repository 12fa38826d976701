/*
 * Works the Add A Buddy dialog with real key and mouse events and checks what comes of it in three
 * places: the recorded messages, the buddy tree and the bytes at a recording server. Before each
 * test init logs in as bobby1, which leaves a tree with just the two groups; fillBuddies then
 * brings it near the limit where a test needs that. A name either fails a check, which shows one
 * message and changes nothing, or passes them all, which adds an offline node, sends one command
 * and switches the dialog from its entry frame to its success frame.
 */
#include "support/pmtestcontext.h"

#include "desktop/twips.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace PMTest;

class TestFrmAddBuddy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void dialogAsDesigned();
    void addButtonFollowsTheName();
    void checksInTheirOrder_data();
    void checksInTheirOrder();
    void successAddsTheOfflineBuddyAndSendsCmdAB();
    void exitInTheEntryStateSendsNothing();

private:
    frmAddBuddy* open();
    void fillBuddies(int count);

    std::unique_ptr<PMTestContext> m_t;
    std::unique_ptr<WireRecorder> m_server;
};

// The name matters later: it is the "own name" that the checks refuse and the sender in the
// expected command. If the login fails, QtTest skips the test function.
void TestFrmAddBuddy::init() {
    m_t = std::make_unique<PMTestContext>();
    m_server = std::make_unique<WireRecorder>();
    QVERIFY(m_t->logIn(*m_server, QStringLiteral("bobby1")));
}

// The context is logged in to the server, so it goes first. Left to the destructor the order would
// be the other way round, as members are destroyed in reverse order of declaration.
void TestFrmAddBuddy::cleanup() {
    m_t.reset();
    m_server.reset();
}

// Shows the dialog because isVisible() on a frame is false until its window is shown. While a
// dialog is open, a further call returns that same one.
frmAddBuddy* TestFrmAddBuddy::open() {
    frmAddBuddy* dialog = m_t->buddyDialogs.addBuddyDialog();
    if (dialog)
        dialog->show();
    return dialog;
}

// Adds straight to the model, past the checks of the dialog. Buddies take the serials from 3 on,
// so a count of 74 ends at serial 76.
void TestFrmAddBuddy::fillBuddies(int count) {
    for (int i = 0; i < count; ++i) {
        m_t->model().addBuddy(i % 2 == 0, QStringLiteral("buddy%1").arg(i, 2, 10, QLatin1Char('0')),
                              m_t->model().nextNodeKeySerial());
    }
}

void TestFrmAddBuddy::dialogAsDesigned() {
    frmAddBuddy* d = open();
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("Add A Buddy"));
    // A twip is 1/1440 inch, so at 96 dpi the size is 384 by 99 pixels.
    QCOMPARE(d->size(), QSize(Twips::toPixels(5760, d->logicalDpiX()),
                              Twips::toPixels(1485, d->logicalDpiY())));
    // Equal minimum and maximum sizes mean that the user can't resize the dialog.
    QCOMPARE(d->minimumSize(), d->maximumSize());
    QVERIFY(!(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // Controls are found by object name, index included. findChild gives null for an unknown name,
    // so renaming a control makes these lines crash and not just fail.
    QVERIFY(d->findChild<QFrame*>(QStringLiteral("frame(0)"))->isVisible());
    QVERIFY(!d->findChild<QFrame*>(QStringLiteral("frame(1)"))->isVisible());
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("lblCapt(0)"))->text(),
             QStringLiteral("Username Of The Person You Wish To Add:"));
    QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("txtUName"))->maxLength(), 25);
    QCOMPARE(d->findChild<QPushButton*>(QStringLiteral("cmdAddBuddy"))->text(),
             QStringLiteral("&Add Buddy"));
    // The indexes cross over: cmdExit(1) closes the entry frame, frame(0), while cmdExit(0) closes
    // the success frame, frame(1).
    QCOMPARE(d->findChild<QPushButton*>(QStringLiteral("cmdExit(1)"))->text(),
             QStringLiteral("&Exit"));
    QCOMPARE(d->findChild<QPushButton*>(QStringLiteral("cmdExit(0)"))->text(),
             QStringLiteral("&Exit"));
    auto* success = d->findChild<QLabel*>(QStringLiteral("lblCapt(2)"));
    QCOMPARE(success->text(), QStringLiteral("Success"));
    QCOMPARE(success->font().pointSize(), 12);
    QVERIFY(success->font().bold());
    QCOMPARE(success->alignment(), Qt::AlignCenter);
    // Centred on the screen.
    const QPoint centre = d->screen()->availableGeometry().center();
    // One pixel of play, because the centre of a rectangle with an even side is rounded to a whole
    // pixel.
    QVERIFY(qAbs(d->frameGeometry().center().x() - centre.x()) <= 1);
    QVERIFY(qAbs(d->frameGeometry().center().y() - centre.y()) <= 1);
    // One dialog at a time.
    QCOMPARE(open(), d);
}

void TestFrmAddBuddy::addButtonFollowsTheName() {
    frmAddBuddy* d = open();
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("txtUName"));
    auto* add = d->findChild<QPushButton*>(QStringLiteral("cmdAddBuddy"));
    QVERIFY(!add->isEnabled());
    // A single character is enough to enable the button; the minimum length is checked on the
    // click, with a message.
    QTest::keyClicks(name, QStringLiteral("a"));
    QVERIFY(add->isEnabled());
    QTest::keyClick(name, Qt::Key_Backspace);
    QVERIFY(!add->isEnabled());
    // At most 25 characters.
    QTest::keyClicks(name, QString(30, QLatin1Char('x')));
    QCOMPARE(name->text(), QString(25, QLatin1Char('x')));
}

// The order is length, own name, buddy limit, valid characters, duplicate. Several rows break two
// checks at once, and the expected text tells which one comes first.
void TestFrmAddBuddy::checksInTheirOrder_data() {
    QTest::addColumn<int>("buddies");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");

    QTest::newRow("four characters")
        << 0 << QStringList() << "abcd" << frmAddBuddy::TooShortText << "Input Error";
    // "bob!" is too short, has a character that isn't allowed and meets a full list; the length
    // wins.
    QTest::newRow("four characters, even when full")
        << 75 << QStringList() << "bob!" << frmAddBuddy::TooShortText << "Input Error";
    QTest::newRow("own name in other case before the limit")
        << 75 << QStringList() << "BOBBY1" << frmAddBuddy::OwnNameText << "";
    // 75 buddies and the two groups make 77 nodes, which is the limit. The next row has one buddy
    // fewer and the same name, and so gets as far as the character check.
    QTest::newRow("75 buddies refuse even an invalid name")
        << 75 << QStringList() << "no such name!" << frmAddBuddy::LimitText() << "";
    QTest::newRow("74 buddies: the name check")
        << 74 << QStringList() << "no such name!" << frmAddBuddy::InvalidNameText() << "";
    QTest::newRow("angle brackets")
        << 0 << QStringList() << "<b>evil</b>" << frmAddBuddy::InvalidNameText() << "";
    QTest::newRow("already there in other case")
        << 0 << QStringList{"Alice1"} << "aLICE1" << frmAddBuddy::DuplicateText << "";
    QTest::newRow("a valid name before the duplicate check")
        << 3 << QStringList{"carol1"} << "carol1" << frmAddBuddy::DuplicateText << "";
}

void TestFrmAddBuddy::checksInTheirOrder() {
    QFETCH(int, buddies);
    QFETCH(QStringList, present);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    fillBuddies(buddies);
    for (const QString& buddy : present)
        m_t->model().addBuddy(false, buddy, m_t->model().nextNodeKeySerial());
    // Taken after the filling, so that the comparisons at the end show what the dialog itself
    // changed.
    const int nodes = m_t->model().nodeCount();
    const qint32 serial = m_t->model().NodeKeySerial();

    frmAddBuddy* d = open();
    auto* box = d->findChild<QLineEdit*>(QStringLiteral("txtUName"));
    // While the message shows, the dialog is usable again.
    bool enabledWhileShown = false;
    m_t->messages.setWhileShown([&](const RecordingMessageService::Call&) {
        enabledWhileShown = true;
        for (QWidget* control : d->findChildren<QWidget*>())
            enabledWhileShown = enabledWhileShown && control->isEnabled();
    });
    QTest::keyClicks(box, name);
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmdAddBuddy")), Qt::LeftButton);

    QCOMPARE(m_t->messages.count(), 1);
    const RecordingMessageService::Call& shown = m_t->messages.calls().first();
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.caption, caption);
    QCOMPARE(shown.style, int(MsgBox::Information));
    // The message belongs to the dialog and not to another window.
    QCOMPARE(shown.owner, static_cast<QObject*>(d));
    QVERIFY(enabledWhileShown);
    // Back in the entry state with the typed name kept; nothing changed, nothing sent.
    QCOMPARE(box->text(), name);
    QVERIFY(d->findChild<QFrame*>(QStringLiteral("frame(0)"))->isVisible());
    QVERIFY(!d->succeeded());
    // This covers the controls on the hidden success frame too, as isEnabled() doesn't depend on
    // visibility.
    for (QWidget* control : d->findChildren<QWidget*>())
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    QCOMPARE(m_t->model().nodeCount(), nodes);
    // A refused name must not use up a serial, or the next key would skip a number.
    QCOMPARE(m_t->model().NodeKeySerial(), serial);
    QCOMPARE(m_t->sentTo(*m_server), QByteArray());
}

void TestFrmAddBuddy::successAddsTheOfflineBuddyAndSendsCmdAB() {
    // The last free place: 76 nodes before and 77 after.
    fillBuddies(74);
    const qint32 serial = m_t->model().NodeKeySerial();
    frmAddBuddy* d = open();
    QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("txtUName")),
                     QStringLiteral("Carol_1"));
    // Return in the name box does the same as a click on Add Buddy.
    QTest::keyClick(d->findChild<QLineEdit*>(QStringLiteral("txtUName")), Qt::Key_Return);

    QVERIFY(m_t->messages.texts().isEmpty());
    QVERIFY(d->succeeded());
    QVERIFY(!d->findChild<QFrame*>(QStringLiteral("frame(0)"))->isVisible());
    QVERIFY(d->findChild<QFrame*>(QStringLiteral("frame(1)"))->isVisible());
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("lblCapt(1)"))->text(),
             QStringLiteral("The user Carol_1 was added to your buddy list!"));

    // Under "Offline Buddies", with the next serial and the offline picture, whatever its
    // real presence.
    const QString key = QStringLiteral("f%1").arg(serial + 1);
    const QModelIndex node = m_t->model().indexOfKey(key);
    QVERIFY(node.isValid());
    QCOMPARE(BuddyTreeModel::text(node), QStringLiteral("Carol_1"));
    QCOMPARE(node.data(BuddyTreeModel::ImageRole).toInt(), 4);
    QCOMPARE(node.parent(), m_t->model().groupIndex(false));
    QCOMPARE(m_t->model().NodeKeySerial(), serial + 1);
    QCOMPARE(m_t->model().nodeCount(), 77);

    const QByteArray expected = Wire::toWire(Command::AB("bobby1", "Carol_1"));
    // Pins the wire text literally, so that an error in the command builder can't hide by
    // appearing on both sides of the comparison.
    QCOMPARE(expected, QByteArray(" ## cmdAB /:/ bobby1 /:/ Carol_1"));
    QVERIFY(m_server->waitForBytes(expected));
    // waitForBytes lets the data arrive; the exact comparison then shows that nothing else came
    // with it.
    QCOMPARE(m_server->received(), expected);

    // From the success state the dialog can only be closed.
    QPointer<frmAddBuddy> dialog = d;
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmdExit(0)")), Qt::LeftButton);
    QVERIFY(!dialog || !dialog->isVisible());
    QVERIFY(!m_t->windows.find<frmAddBuddy>());
    // The next opening is a new, empty dialog.
    frmAddBuddy* next = open();
    QVERIFY(next->findChild<QLineEdit*>(QStringLiteral("txtUName"))->text().isEmpty());
    QVERIFY(next->findChild<QFrame*>(QStringLiteral("frame(0)"))->isVisible());
}

void TestFrmAddBuddy::exitInTheEntryStateSendsNothing() {
    frmAddBuddy* d = open();
    // The name would pass the checks, so it is the Exit button that keeps it from being added and
    // sent.
    QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("txtUName")),
                     QStringLiteral("carol1"));
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmdExit(1)")), Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QCOMPARE(m_t->model().nodeCount(), 2);
    QCOMPARE(m_t->sentTo(*m_server), QByteArray());
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestFrmAddBuddy)
#include "tst_frmaddbuddy.moc"
