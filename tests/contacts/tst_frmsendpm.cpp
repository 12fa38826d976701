/*
 * Exercises the dialog that picks a user for a private chat: its list of buddies, the rules that
 * enable its open button, and what opening and cancelling do. init() builds a context, picture
 * list and dialog factory for each test and puts four buddies in the tree model; open() then shows
 * the dialog. The helpers find its child widgets by object name and send them simulated key and
 * mouse events. Names the dialog opens are recorded in m_conversations, which also passes them to
 * the context's PM windows, so a test can check both the request and the resulting window.
 */
#include "support/pmtestcontext.h"

#include "contacts/imagelist.h"
#include "desktop/twips.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

using namespace PMTest;

class TestFrmSendPM : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void loadListsTheBuddiesWithTheirPictures();
    void oneContactTickedAtATime();
    void optionButtonsRestoreOpenFromTheLastTick();
    void typedNameRules_data();
    void typedNameRules();
    void openTheTickedContact();
    void openTheTypedUser();
    void openWithNothingTickedOpensNothing();
    void cancelClosesAndEmptiesTheTree();

private:
    frmSendPM* open();
    // Gives null when no top-level item has exactly this text.
    QTreeWidgetItem* node(frmSendPM* d, const QString& text);
    // Ticks or unticks a contact as the user does: the node selected, then Space.
    void toggle(frmSendPM* d, const QString& text);
    QStringList ticked(frmSendPM* d);
    // Clicks an option button on its circle.
    void choose(frmSendPM* d, int index);

    std::unique_ptr<PMTestContext> m_t;
    std::unique_ptr<ImageList> m_images;
    RecordingConversationLink m_conversations;
    // Refers to the list inside m_conversations, so it shows new entries at once. It is declared
    // after that member so the object it binds to already exists.
    const QStringList& m_opened = m_conversations.opened;
    std::unique_ptr<BuddyDialogs> m_dialogs;
};

void TestFrmSendPM::init() {
    m_t = std::make_unique<PMTestContext>();
    m_images = std::make_unique<ImageList>(m_t->paths.iconsDir());
    // Qt Test runs every test function on the same object, so names recorded by the previous test
    // are dropped here.
    m_conversations.opened.clear();
    // The lambda captures this, so it looks up m_t when a user is opened and reaches the context
    // of the running test, not the one that existed when the lambda was made.
    m_conversations.then = [this](const QString& user) { m_t->pm.OpenPMWindow(user); };
    // The chooser with the main window's pictures, its openings noted.
    m_dialogs = std::make_unique<BuddyDialogs>(m_t->addBuddyServices(), m_t->model(),
                                               m_images.get(), m_conversations);
    BuddyTreeModel& tree = m_t->model();
    // The four buddies go in out of order, with two online and two offline, so that the listing
    // test can tell the tree's order from the order of adding.
    tree.addBuddy(false, QStringLiteral("dave01"), tree.nextNodeKeySerial());
    tree.addBuddy(true, QStringLiteral("bobby1"), tree.nextNodeKeySerial());
    tree.addBuddy(true, QStringLiteral("alice1"), tree.nextNodeKeySerial());
    tree.addBuddy(false, QStringLiteral("carol1"), tree.nextNodeKeySerial());
}

void TestFrmSendPM::cleanup() {
    m_t.reset();
    // The dialogs were given a raw pointer to the picture list, so they are destroyed before it.
    m_dialogs.reset();
    m_images.reset();
}

frmSendPM* TestFrmSendPM::open() {
    frmSendPM* dialog = m_dialogs->sendPMDialog();
    if (dialog)
        dialog->show();
    return dialog;
}

QTreeWidgetItem* TestFrmSendPM::node(frmSendPM* d, const QString& text) {
    const QList<QTreeWidgetItem*> found =
        d->findChild<QTreeWidget*>(QStringLiteral("tvUsers"))->findItems(text, Qt::MatchExactly);
    // value(0) returns null for an empty result, where first() would assert.
    return found.value(0);
}

void TestFrmSendPM::toggle(frmSendPM* d, const QString& text) {
    auto* tree = d->findChild<QTreeWidget*>(QStringLiteral("tvUsers"));
    tree->setFocus(Qt::OtherFocusReason);
    // Space acts on the current item's check box, so the item has to be made current before the
    // key is sent.
    tree->setCurrentItem(node(d, text));
    QTest::keyClick(tree, Qt::Key_Space);
}

void TestFrmSendPM::choose(frmSendPM* d, int index) {
    auto* option = d->findChild<QRadioButton*>(QStringLiteral("optUser(%1)").arg(index));
    // A click without a position lands in the widget's centre, which can miss the button when the
    // widget is wider than its text. Six pixels from the left at half height lands on the circle.
    QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(6, option->height() / 2));
}

// Collects the names from top to bottom, so a comparison with a list of several names would depend
// on the tree's order too.
QStringList TestFrmSendPM::ticked(frmSendPM* d) {
    QStringList names;
    auto* tree = d->findChild<QTreeWidget*>(QStringLiteral("tvUsers"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->checkState(0) == Qt::Checked)
            names << tree->topLevelItem(i)->text(0);
    }
    return names;
}

void TestFrmSendPM::loadListsTheBuddiesWithTheirPictures() {
    frmSendPM* d = open();
    QCOMPARE(d->windowTitle(), QStringLiteral("Open A PM Window"));
    // A twip is 1/1440 inch, so at 96 DPI the expected size is 266 by 272 pixels. Each axis uses
    // the dialog's own DPI.
    QCOMPARE(d->size(), QSize(Twips::toPixels(3990, d->logicalDpiX()),
                              Twips::toPixels(4080, d->logicalDpiY())));
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    QCOMPARE(d->minimumSize(), d->maximumSize());
    auto* contacts = d->findChild<QRadioButton*>(QStringLiteral("optUser(0)"));
    auto* other = d->findChild<QRadioButton*>(QStringLiteral("optUser(1)"));
    QCOMPARE(contacts->text(), QStringLiteral("One of my contacts:"));
    QCOMPARE(other->text(), QStringLiteral("Other User:"));
    QVERIFY(contacts->isChecked());
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("txtUserName"));
    QVERIFY(!name->isEnabled());
    // While disabled, the name field takes the button colour as its background; the option button
    // test checks that it returns to the normal field colour.
    QCOMPARE(name->palette().color(QPalette::Base),
             QGuiApplication::palette().color(QPalette::Button));
    QCOMPARE(d->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->text(),
             QStringLiteral("&Cancel"));
    auto* openButton = d->findChild<QPushButton*>(QStringLiteral("cmdOpen"));
    QCOMPARE(openButton->text(), QStringLiteral("&Open"));
    QVERIFY(!openButton->isEnabled());
    QVERIFY(!d->contactTicked());

    // The buddies in the tree's order (online first), no groups, each with its picture.
    auto* tree = d->findChild<QTreeWidget*>(QStringLiteral("tvUsers"));
    QStringList listed;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        // Name and stored value are joined so that one comparison covers order, text and data. The
        // online buddies carry 3 and the offline ones 4.
        listed << item->text(0) + QLatin1Char('/') + item->data(0, Qt::UserRole).toString();
        QVERIFY(item->childCount() == 0);
        QVERIFY(item->flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(item->checkState(0), Qt::Unchecked);
        QVERIFY(!item->icon(0).isNull());
    }
    QCOMPARE(listed, (QStringList{"alice1/3", "bobby1/3", "carol1/4", "dave01/4"}));
}

void TestFrmSendPM::oneContactTickedAtATime() {
    frmSendPM* d = open();
    auto* openButton = d->findChild<QPushButton*>(QStringLiteral("cmdOpen"));
    toggle(d, "bobby1");
    QCOMPARE(ticked(d), QStringList{"bobby1"});
    QVERIFY(openButton->isEnabled());
    QVERIFY(d->contactTicked());
    // The test never unticks bobby1 itself, so a list holding only dave01 shows that the dialog
    // cleared the earlier tick.
    toggle(d, "dave01");
    QCOMPARE(ticked(d), QStringList{"dave01"});
    QVERIFY(openButton->isEnabled());
    // A second Space on the ticked contact leaves no tick at all, which disables the open button
    // again.
    toggle(d, "dave01");
    QCOMPARE(ticked(d), QStringList());
    QVERIFY(!openButton->isEnabled());
    QVERIFY(!d->contactTicked());
}

// Each mode has its own condition for the open button: a tick for contacts, an acceptable name for
// another user. Switching modes evaluates the condition of the new mode, and neither the tick nor
// the typed name is lost.
void TestFrmSendPM::optionButtonsRestoreOpenFromTheLastTick() {
    frmSendPM* d = open();
    auto* openButton = d->findChild<QPushButton*>(QStringLiteral("cmdOpen"));
    auto* tree = d->findChild<QTreeWidget*>(QStringLiteral("tvUsers"));
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("txtUserName"));
    toggle(d, "carol1");

    choose(d, 1);
    QVERIFY(!tree->isEnabled());
    QVERIFY(name->isEnabled());
    QCOMPARE(name->palette().color(QPalette::Base),
             QGuiApplication::palette().color(QPalette::Base));
    QVERIFY(!openButton->isEnabled()); // the empty name
    QTest::keyClicks(name, QStringLiteral("erin01"));
    QVERIFY(openButton->isEnabled());

    choose(d, 0);
    QVERIFY(tree->isEnabled());
    QVERIFY(!name->isEnabled());
    QVERIFY(openButton->isEnabled()); // carol1 is still ticked
    // Unticks carol1 while erin01 is still in the name field, so the two modes now disagree about
    // the button.
    toggle(d, "carol1");
    QVERIFY(!openButton->isEnabled());

    // Back to the other user: the typed name decides again.
    choose(d, 1);
    QVERIFY(openButton->isEnabled());
    choose(d, 0);
    QVERIFY(!openButton->isEnabled());
}

void TestFrmSendPM::typedNameRules_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("openEnabled");
    // Four and five characters stand on either side of the minimum length.
    QTest::newRow("four characters") << "abcd" << false;
    QTest::newRow("five characters") << "abcde" << true;
    QTest::newRow("letters, digits, _ and -") << "a_b-1" << true;
    // This name has six characters and the next one ten, so both are long enough and are refused
    // for the characters they contain.
    QTest::newRow("with a space") << "ab cde" << false;
    QTest::newRow("with markup") << "<b>abc</b>" << false;
}

void TestFrmSendPM::typedNameRules() {
    QFETCH(QString, typed);
    QFETCH(bool, openEnabled);
    frmSendPM* d = open();
    choose(d, 1);
    QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("txtUserName")), typed);
    QCOMPARE(d->findChild<QPushButton*>(QStringLiteral("cmdOpen"))->isEnabled(), openEnabled);
}

void TestFrmSendPM::openTheTickedContact() {
    frmSendPM* d = open();
    toggle(d, "alice1");
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmdOpen")), Qt::LeftButton);
    QCOMPARE(m_opened, QStringList{"alice1"});
    // The window exists because the callback set in init() opens it when the name is recorded.
    frmPM* w = m_t->pm.findPMWindow(QStringLiteral("alice1"));
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QVERIFY(!d->isVisible());
    // After opening, the dialog is no longer found among the context's windows, which says more
    // than that it is hidden.
    QVERIFY(!m_t->windows.find<frmSendPM>());
}

void TestFrmSendPM::openTheTypedUser() {
    frmSendPM* d = open();
    toggle(d, "alice1"); // a tick does not count in the other mode
    choose(d, 1);
    QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("txtUserName")),
                     QStringLiteral("Zed_99"));
    // Return in the name field opens the user without a click on the button. The name is recorded
    // as typed, and the window lookup below finds it in lower case, so that lookup ignores case.
    QTest::keyClick(d->findChild<QLineEdit*>(QStringLiteral("txtUserName")), Qt::Key_Return);
    QCOMPARE(m_opened, QStringList{"Zed_99"});
    QVERIFY(m_t->pm.findPMWindow(QStringLiteral("zed_99")));
    QVERIFY(!d->isVisible());
}

void TestFrmSendPM::openWithNothingTickedOpensNothing() {
    frmSendPM* d = open();
    // The slot is called directly because the button is disabled while nothing is ticked, and a
    // click on it would do nothing.
    d->cmdOpen_Click();
    QVERIFY(m_opened.isEmpty());
    QVERIFY(m_t->pmWindows().isEmpty());
    QVERIFY(!d->isVisible());
}

void TestFrmSendPM::cancelClosesAndEmptiesTheTree() {
    frmSendPM* d = open();
    auto* tree = d->findChild<QTreeWidget*>(QStringLiteral("tvUsers"));
    toggle(d, "bobby1");
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmdCancel")), Qt::LeftButton);
    QVERIFY(!d->isVisible());
    // The tree is emptied by closing, not merely hidden with the dialog.
    QCOMPARE(tree->topLevelItemCount(), 0);
    QVERIFY(m_opened.isEmpty());
    // The next opening lists the buddies afresh, nothing ticked.
    frmSendPM* next = open();
    // The next opening may give a new dialog or the same one again; if it is the same object, it
    // must be visible once more.
    QVERIFY(next != d || next->isVisible());
    // Exactly the four buddies from init(): the earlier rows are neither missing nor doubled.
    QCOMPARE(next->findChild<QTreeWidget*>(QStringLiteral("tvUsers"))->topLevelItemCount(), 4);
    QCOMPARE(ticked(next), QStringList());
}

QTEST_MAIN(TestFrmSendPM)
#include "tst_frmsendpm.moc"
