/*
 * Drives the whole main window against a listening wire recorder and doubles for message boxes,
 * tray, stored password, beeper and browser, then checks what the user sees and which bytes reach
 * the server. A test starts the window, which leaves a login window open. It then either logs in
 * through the recorder or closes the login window and hands raw records to the dispatcher.
 * Records, socket events and some window changes take effect later, so tests wait on a condition
 * before they compare. Settings and tray availability must be set before the window starts, and
 * links or the running-copy check are replaced between creating the window and Form_Load.
 */
#include "contacts/frmaddbuddy.h"
#include "contacts/frmsendpm.h"
#include "contacts/presencenotice.h"
#include "desktop/frmabout.h"
#include "desktop/twips.h"
#include "protocol/sessionview.h"
#include "protocol/sessionwindow.h"
#include "settings/frmsettings.h"
#include "support/linkdoubles.h"
#include "support/testclient.h"
#include "wire/failure.h"

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QtTest>

namespace {

// A PM window as the messaging part builds it: it takes presence notices and learns when the
// connection closes.
class FakePMWindow : public QWidget, public PresenceNoticeTarget, public SessionWindow {
public:
    // The caption decides who gets a notice: the tests title these windows with a buddy name
    // followed by " - Instant Message".
    explicit FakePMWindow(const QString& caption) { setWindowTitle(caption); }
    // Keeps the lines in arrival order, so a test can tell a login notice from the logout that
    // follows it.
    void writeNoticeLine(const NoticeLine& line) override { notices << line; }
    void connectionClosed() override { ++closedCount; }
    QList<NoticeLine> notices;
    // A count and not a flag, so that a test which ends two sessions in a row can see 1 and then
    // 2.
    int closedCount = 0;
};

// Lists the items in order with "-" for a separator, so one comparison covers wording, order and
// grouping. The "&" marks stay in the text, and hidden items are listed too.
QStringList captions(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

// The main window: start-up, menus, toolbar, tree, tray, closing, and its part in the session.
class TestFrmMain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init before and cleanup after each test function and each of its data rows, so
    // no row sees the windows, settings or session of another.
    void init();
    void cleanup();

    void startUpShowsTheLoggedOutWindowAndWaitsForTheLogin();
    // A slot ending in _data is not a test itself: Qt Test calls it to fill the table, then runs
    // the slot of the same name once for each row.
    void automaticLoginAtStart_data();
    void automaticLoginAtStart();
    void damagedAutoConnectIsReportedAndTheLoginWindowWaits_data();
    void damagedAutoConnectIsReportedAndTheLoginWindowWaits();
    void automaticLoginWaitsForTheKeyring();
    void automaticLoginWithoutSavedNameShowsTheInputError();
    void menusAndToolbarCarryTheirCaptions();
    void closingAsksOnlyWhileConnected_data();
    void closingAsksOnlyWhileConnected();
    void aCloseNotAskedForByTheUserDoesNotAsk();
    void logInLogOutAsksAndStartsOver_data();
    void logInLogOutAsksAndStartsOver();
    void trayMenuFollowsTheWindowAndTheSession();
    void minimizeToTrayKeepsTheWindowReachable_data();
    void minimizeToTrayKeepsTheWindowReachable();
    void minimisingWithMinTray_data();
    void minimisingWithMinTray();
    void treeClicksSetTheToolbar();
    void toolsRuleFollowsTheSelection();
    void doubleClickAndSendMessageOpenThePMWindow();
    void deleteContactAsksSendsAndRemoves_data();
    void deleteContactAsksSendsAndRemoves();
    void viewProfileOpensOnlyWebAddresses_data();
    void viewProfileOpensOnlyWebAddresses();
    void serverOptionsShowAndHideTheirCommands();
    void presenceNoticesReachTheBuddysPMWindowOnly();
    void theSelectionStaysOnABuddyWhoMoves();
    void anUnknownUserJustAddedLeavesTheTree_data();
    void anUnknownUserJustAddedLeavesTheTree();
    void everyWayTheSessionEndsRunsTheClosePath();
    void secondCopyGivesWay();
    void laterWindowsOpenThroughTheirLinks();
    void buddyDialogsOpenFromTheirItems();
    void helpAndAboutOpen();
    void trayTipIsCutToItsField();
    void treeFillsTheWindowBelowTheToolbar();

private:
    // Finds a menu or toolbar item by object name. A null result would not tell which lookup
    // failed, so the name is printed first.
    QAction* action(const char* name) const {
        QAction* found = m_h->main->findChild<QAction*>(QLatin1String(name));
        if (!found)
            qWarning("no action %s", name);
        return found;
    }
    QMenu* menu(const char* name) const {
        return m_h->main->findChild<QMenu*>(QLatin1String(name));
    }
    QTreeView* tree() const { return m_h->main->findChild<QTreeView*>("tvBuddies"); }
    // Buttons count from 1. The tests use 1 to open a conversation, 3 for the profile page and 4
    // to add a contact; 2 is enabled for online buddies.
    QAction* button(int i) const {
        return m_h->main->findChild<QAction*>(QStringLiteral("tbMainButton%1").arg(i));
    }
    // The enabled state is read from the action that stands for the menu in the menu bar.
    bool toolsEnabled() const { return menu("mnuTools")->menuAction()->isEnabled(); }
    // Hands bytes to the dispatcher as if they had come from the socket, so no login is needed. In
    // these records "##" starts a record and "/$/" separates fields; in "+BL", ":%:" separates
    // buddies and "%/" parts the state (n online, f offline) from the name.
    void arrive(const QByteArray& records) { m_h->dispatcher.DataArrival(records); }
    // A name that is not in the tree gives an invalid index, so isValid() on the result answers
    // whether the buddy is there.
    QModelIndex node(const QString& name) const { return m_h->model().indexesNamed(name).value(0); }
    // Scrolls first because the click goes to the centre of the row's rectangle, which must lie
    // inside the viewport to hit the row.
    void click(const QModelIndex& index) {
        tree()->scrollTo(index);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                          tree()->visualRect(index).center());
    }
    // Returns the outcome instead of checking it here: QVERIFY leaves only the function it stands
    // in, so the calling test has to do the check in order to stop.
    bool logIn(const QString& user = QStringLiteral("alice1"));

    // Declared before the client, so the client is destroyed first in any case, while the server
    // it may be connected to still exists.
    std::unique_ptr<WireRecorder> m_server;
    std::unique_ptr<TestClient> m_h;
};

// The order matters: the recorder must listen before the client is built, because the client is
// given its host text. If listening fails, Qt Test skips the test function.
void TestFrmMain::init() {
    m_server = std::make_unique<WireRecorder>();
    QVERIFY(m_server->listen());
    m_h = std::make_unique<TestClient>(m_server->hostText());
}

// The client goes first, so that whatever it closes on the way out still has a server at the other
// end.
void TestFrmMain::cleanup() {
    m_h.reset();
    m_server.reset();
}

bool TestFrmMain::logIn(const QString& user) {
    return m_h->logInThroughMainWindow(*m_server, user, QStringLiteral("secret1"));
}

// Checks the state every other test builds on: window shown, commands off, tray icon in place,
// groups open and the login window waiting.
void TestFrmMain::startUpShowsTheLoggedOutWindowAndWaitsForTheLogin() {
    frmMain* main = m_h->startMainWindow();
    QVERIFY(m_h->loaded);
    QVERIFY(main->isVisible());
    QCOMPARE(main->windowTitle(), QStringLiteral("Kelvo - I.M. Client"));
    QCOMPARE(main->connectionStatus(), QStringLiteral("-> Disconnected"));
    QCOMPARE(main->findChild<QStatusBar*>("sbConnect"), main->statusBar());
    QVERIFY(!toolsEnabled());
    QVERIFY(!action("mnuFileEditServerList")->isVisible());
    for (int i = 1; i <= 5; ++i)
        QVERIFY(!button(i)->isEnabled());
    // The profile button is hidden and not just disabled: it appears when the server's options
    // bring a site address.
    QVERIFY(!button(3)->isVisible());

    QCOMPARE(m_h->tray.adds, 1);
    // Image 13 goes with the offline tip; after a login the tray test expects 11 and the user's
    // name.
    QCOMPARE(m_h->tray.image, 13);
    QCOMPARE(m_h->tray.tip, QStringLiteral("Kelvo - I.M. Client - Offline"));
    QVERIFY(m_h->tray.hasPicture);
    QCOMPARE(m_h->tray.menu.data(), menu("mnuTray"));

    // The settings are loaded, the tree holds its two open groups.
    QCOMPARE(m_h->settings().SettingsFile, m_h->paths.settingsFile());
    QCOMPARE(m_h->settings().NewPM, qint16(1));
    QCOMPARE(m_h->model().rowCount(), 2);
    QVERIFY(tree()->isExpanded(m_h->model().groupIndex(true)));
    QVERIFY(tree()->isExpanded(m_h->model().groupIndex(false)));
    QCOMPARE(main->helpFile(), m_h->paths.helpIndex());

    // Size limits and the place at the right edge of the screen.
    QCOMPARE(main->minimumSize(),
             QSize(Twips::toPixelsX(3600, *main), Twips::toPixelsY(6780, *main)));
    QCOMPARE(main->maximumSize(), main->screen()->size());
    // The available area leaves out space the desktop reserves, such as a taskbar, so the window
    // is placed beside it and not under it.
    const QRect area = main->screen()->availableGeometry();
    // QRect::right() is left + width - 1, hence + 1 on both sides to compare real edges. At 15
    // twips a pixel, 120 twips are 8 pixels: on an area 1920 wide starting at 0, the frame ends at
    // 1912.
    QCOMPARE(main->frameGeometry().right() + 1 + Twips::toPixelsX(120, *main), area.right() + 1);

    // The login window waits for the user; nothing has been sent anywhere.
    frmLogin* login = m_h->login();
    QVERIFY(login);
    QVERIFY(login->isVisible());
    // Modality tells the two starts apart in these tests: application modal means the window waits
    // for the user, non-modal means an automatic login is under way.
    QCOMPARE(login->windowModality(), Qt::ApplicationModal);
    QCOMPARE(login->parentWidget(), main);
    QVERIFY(m_h->session.isClosed());
    QVERIFY(m_h->messages.calls().isEmpty());
}

// A stored "1" logs in; "0" and "2" do not.
void TestFrmMain::automaticLoginAtStart_data() {
    QTest::addColumn<QString>("autoConnect");
    QTest::addColumn<bool>("logsIn");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("2 (grey)") << "2" << false;
    // An empty cell means the key is not written at all. That is a normal start, unlike a key
    // written with an empty value, which the damaged-value test expects to be reported.
    QTest::newRow("not set") << "" << false;
}

void TestFrmMain::automaticLoginAtStart() {
    QFETCH(QString, autoConnect);
    QFETCH(bool, logsIn);
    m_h->writeSetting("Login Options", "L-User", "alice1");
    // The name comes from the settings, but the password comes from the credential store, so both
    // have to be in place before the start.
    m_h->credentials.stored = QStringLiteral("secret1");
    m_h->writeSetting("Login Options", "L-Check", "1");
    if (!autoConnect.isEmpty())
        m_h->writeSetting("Login Options", "L-Auto-Connect", autoConnect);
    m_h->startMainWindow();
    frmLogin* login = m_h->login();
    QVERIFY(login);
    QVERIFY(login->isVisible());
    // The login window is shown in both cases; what differs is whether it blocks the main window.
    QCOMPARE(login->windowModality(), logsIn ? Qt::NonModal : Qt::ApplicationModal);
    if (logsIn) {
        QCOMPARE(m_h->main->connectionStatus(), QStringLiteral("-> Connecting...."));
        // Waiting for the exact login record shows more than the status text does: the connection
        // was made, and the saved name and password were sent.
        QVERIFY(m_server->waitForBytes(Wire::toWire(Command::LI("alice1", "secret1", "1.0"))));
    } else {
        QVERIFY(m_h->session.isClosed());
        QCOMPARE(m_h->main->connectionStatus(), QStringLiteral("-> Disconnected"));
    }
    QVERIFY(m_h->messages.calls().isEmpty());
}

// Values that cannot be read as the number the setting needs. "1x" must not pass as 1, and "99999"
// has nothing but digits yet fails for its size.
void TestFrmMain::damagedAutoConnectIsReportedAndTheLoginWindowWaits_data() {
    QTest::addColumn<QString>("autoConnect");
    QTest::newRow("a word") << "yes";
    QTest::newRow("digits and letters") << "1x";
    QTest::newRow("empty") << "";
    QTest::newRow("out of range") << "99999";
}

void TestFrmMain::damagedAutoConnectIsReportedAndTheLoginWindowWaits() {
    QFETCH(QString, autoConnect);
    m_h->writeSetting("Login Options", "L-User", "alice1");
    m_h->credentials.stored = QStringLiteral("secret1");
    m_h->writeSetting("Login Options", "L-Auto-Connect", autoConnect);
    frmMain* main = m_h->startMainWindow();
    QVERIFY(m_h->loaded);

    // The start-up reports the value it could not read ...
    const QStringList reports = m_h->messages.warnings();
    // Picks out reports by their start and the routine they name. Exactly one must match, so a
    // second report of the same value fails the test, while other warnings do not disturb the
    // count.
    const auto fromStartUp = [](const QString& text) {
        return text.startsWith(QStringLiteral("Error #")) &&
               text.contains(QStringLiteral(" in routine Error."));
    };
    QVERIFY2(std::count_if(reports.begin(), reports.end(), fromStartUp) == 1,
             qPrintable(reports.join('|')));
    // ... and then the login window waits for the user, as without automatic login.
    frmLogin* login = m_h->login();
    QVERIFY(login);
    QVERIFY(login->isVisible());
    QCOMPARE(login->windowModality(), Qt::ApplicationModal);
    QCOMPARE(login->parentWidget(), main);
    QVERIFY(m_h->session.isClosed());
    // A closed session could also be one that was opened and ended again; zero connections shows
    // that the server was never contacted.
    QCOMPARE(m_server->connections(), 0);
}

// The password is saved but arrives only after it has been asked for. The automatic login has to
// wait for it and then send it, and must not report missing input in the meantime.
void TestFrmMain::automaticLoginWaitsForTheKeyring() {
    m_h->writeSetting("Login Options", "L-User", "alice1");
    m_h->writeSetting("Login Options", "L-Auto-Connect", "1");
    m_h->credentials.stored = QStringLiteral("secret1");
    // Makes the credential double answer after the request has returned instead of at once.
    m_h->credentials.answerLater = true;
    m_h->startMainWindow();
    QVERIFY(m_server->waitForBytes(Wire::toWire(Command::LI("alice1", "secret1", "1.0"))));
    QVERIFY(m_h->messages.calls().isEmpty());
}

void TestFrmMain::automaticLoginWithoutSavedNameShowsTheInputError() {
    // What a login with "Save Details On Login" clear and "Auto Login" checked leaves behind.
    m_h->writeSetting("Login Options", "L-User", "");
    m_h->writeSetting("Login Options", "L-Auto-Connect", "1");
    m_h->writeSetting("Login Options", "L-Check", "0");
    m_h->startMainWindow();
    // The login runs on its own after the start, so the message may come after startMainWindow has
    // returned.
    QVERIFY(waitUntil([&] { return m_h->messages.count() > 0; }));
    QCOMPARE(m_h->messages.texts(), QStringList{"Error: You have not entered valid information!"});
    QVERIFY(m_h->session.isClosed());
    // The input is rejected before any connection is tried.
    QCOMPARE(m_server->connections(), 0);
}

// Compares whole caption lists, so a moved, added or renamed item fails here even if its command
// still works.
void TestFrmMain::menusAndToolbarCarryTheirCaptions() {
    m_h->startMainWindow();
    QCOMPARE(captions(m_h->main->menuBar()->actions()), (QStringList{"&File", "&Tools", "&Help"}));
    QCOMPARE(captions(menu("mnuFile")->actions()),
             (QStringList{"Log in / Log out", "-", "E&dit Server List", "Edit &Settings", "-",
                          "&Minimize To Tray", "E&xit"}));
    QCOMPARE(
        captions(menu("mnuTools")->actions()),
        (QStringList{"&Add Contact", "Search &Users", "&Selected User", "-", "Send A PM", "-",
                     "&Check Offline Messages", "Conversation &History", "Open Conference Room"}));
    QCOMPARE(captions(menu("mnuToolsSelectedUser")->actions()),
             (QStringList{"Send &Message", "&View Profile", "&Send File", "-", "&Delete Contact"}));
    // "&Send File" is in the list above although it is hidden, since captions() does not look at
    // visibility.
    QVERIFY(!action("mnuToolsSendFile")->isVisible());
    QCOMPARE(captions(menu("mnuHelp")->actions()), (QStringList{"&About", "-", "He&lp"}));
    QCOMPARE(action("mnuHelpHelp")->shortcut(), QKeySequence(Qt::Key_F1));
    // "Show / Hide" is the text before the menu is first prepared; after that it reads "Show
    // Application" or "Hide Application".
    QCOMPARE(
        captions(menu("mnuTray")->actions()),
        (QStringList{"Show / Hide", "-", "Add A Buddy", "Send An &IM", "-", "E&xit Application"}));
    auto* toolbar = m_h->main->findChild<QToolBar*>("tbMain");
    QVERIFY(toolbar);
    QCOMPARE(captions(toolbar->actions()), (QStringList{"Send IM", "Send File", "View Profile",
                                                        "Add Contact", "Open Conference"}));
    for (QAction* item : toolbar->actions())
        QVERIFY(!item->icon().isNull());
    // The other tests reach commands by these object names, so a renamed one is reported here by
    // name.
    for (const char* name : {"mnuFileLogin", "mnuFileSettings", "mnuFileMinTray", "mnuFileExit",
                             "mnuToolsAddContact", "mnuToolsSearchUsers", "mnuToolsSendMessage",
                             "mnuToolsViewProfile", "mnuToolsDeleteContact", "mnuToolsSendPM",
                             "mnuToolsOfflineMessages", "mnuToolsOpenConference", "mnuHelpAbout",
                             "mnuTrayShowHide", "mnuTrayAddBuddy", "mnuTraySendIM", "mnuTrayExit"})
        QVERIFY2(action(name), name);
}

// The logged-out row queues No on purpose: the window must close all the same, which shows that
// nobody was asked.
void TestFrmMain::closingAsksOnlyWhileConnected_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("logged in, No") << true << int(MsgBox::No) << false;
    QTest::newRow("logged in, Yes") << true << int(MsgBox::Yes) << true;
    QTest::newRow("logged out") << false << int(MsgBox::No) << true;
}

void TestFrmMain::closingAsksOnlyWhileConnected() {
    QFETCH(bool, loggedIn);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    m_h->startMainWindow();
    if (loggedIn)
        QVERIFY(logIn());
    auto* pm = new FakePMWindow(QStringLiteral("bobby1 - Instant Message"));
    // The window deletes itself when closed, so from here on it may be touched only after the
    // guarded pointer has been checked.
    pm->setAttribute(Qt::WA_DeleteOnClose);
    m_h->windows.add(pm);
    pm->show();
    QPointer<FakePMWindow> pmAlive(pm);
    m_h->messages.clear();
    // The answer is queued before the command runs, because the question is answered inside
    // trigger().
    m_h->messages.queueAnswer(answer);

    action("mnuFileExit")->trigger();

    if (loggedIn) {
        QCOMPARE(m_h->messages.count(), 1);
        const auto& call = m_h->messages.calls().first();
        QCOMPARE(call.text, QStringLiteral("Do you wish to disconnect from the IM server?"));
        QCOMPARE(call.style, 36);
        QCOMPARE(call.caption, QString());
        QCOMPARE(call.owner, m_h->main.data());
    } else {
        QVERIFY(m_h->messages.calls().isEmpty());
    }
    // A refused close must leave everything as it was: window, session, PM window and tray icon.
    if (!closes) {
        QVERIFY(m_h->main->isVisible());
        QVERIFY(m_h->session.isConnected());
        QVERIFY(pmAlive && pm->isVisible());
        QCOMPARE(m_h->tray.removes, 0);
        return;
    }
    QVERIFY(!m_h->main->isVisible());
    QVERIFY(m_h->session.isClosed());
    QCOMPARE(m_h->tray.removes, 1);
    // The guard is tested first, so pm is not used if closing has already deleted it.
    QVERIFY(!pmAlive || !pm->isVisible());
    // Even the two groups are gone here, whereas the end of a session clears the buddies and keeps
    // both groups.
    QCOMPARE(m_h->model().rowCount(), 0);
    if (loggedIn)
        QVERIFY(m_server->waitForDisconnect());
    // Released: the program ends when its last window is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The pointer becomes null when the window is destroyed. Deferred deletion waits for an event,
    // so the line above delivers it at once instead of relying on the event loop.
    QVERIFY(!m_h->main);
}

// Calls close() directly instead of using the Exit item. The question belongs to the user's
// command; this way the session is ended without asking.
void TestFrmMain::aCloseNotAskedForByTheUserDoesNotAsk() {
    m_h->startMainWindow();
    QVERIFY(logIn());
    m_h->messages.clear();
    m_h->main->close(); // the program's own close, as at the end of the desktop session
    QVERIFY(m_h->messages.calls().isEmpty());
    QVERIFY(!m_h->main->isVisible());
    QVERIFY(m_server->waitForDisconnect());
}

// As with closing, the logged-out row queues a No that must not be used.
void TestFrmMain::logInLogOutAsksAndStartsOver_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("startsOver");
    QTest::newRow("logged in, No") << true << int(MsgBox::No) << false;
    QTest::newRow("logged in, Yes") << true << int(MsgBox::Yes) << true;
    QTest::newRow("logged out") << false << int(MsgBox::No) << true;
}

// The one command serves both directions: while connected it asks, ends the session and shows a
// new login window; while logged out it goes straight to the login window.
void TestFrmMain::logInLogOutAsksAndStartsOver() {
    QFETCH(bool, loggedIn);
    QFETCH(int, answer);
    QFETCH(bool, startsOver);
    m_h->startMainWindow();
    if (loggedIn)
        QVERIFY(logIn());
    else
        m_h->login()->close();
    // Not deleted on close, so that closedCount can still be read once the window is hidden. The
    // test therefore deletes it itself on both ways out.
    auto* pm = new FakePMWindow(QStringLiteral("bobby1 - Instant Message"));
    m_h->windows.add(pm);
    pm->show();
    m_h->messages.clear();
    m_h->messages.queueAnswer(answer);

    action("mnuFileLogin")->trigger();
    QCOMPARE(m_h->messages.count(), loggedIn ? 1 : 0);
    if (!startsOver) {
        QVERIFY(m_h->session.isConnected());
        QVERIFY(pm->isVisible());
        // After a successful login no login window is left, and a No must not bring one up.
        QVERIFY(!m_h->login());
        delete pm;
        return;
    }
    QVERIFY(m_h->session.isClosed());
    QCOMPARE(m_h->main->connectionStatus(), QStringLiteral("-> Disconnected"));
    // Starting over closes open conversations as well, since they belong to the session that
    // ended.
    QVERIFY(!pm->isVisible());
    if (loggedIn)
        QCOMPARE(pm->closedCount, 1);
    frmLogin* login = m_h->login();
    QVERIFY(login);
    QVERIFY(login->isVisible());
    QCOMPARE(login->windowModality(), Qt::ApplicationModal);
    QVERIFY(m_h->main->isVisible());
    delete pm;
}

void TestFrmMain::trayMenuFollowsTheWindowAndTheSession() {
    // Set before the start, because the tests that hide the window depend on a tray being there.
    m_h->tray.available = true;
    m_h->startMainWindow();
    QMenu* trayMenu = menu("mnuTray");
    // A right click on the icon prepares the menu: the first item is named after what it will do,
    // and the two buddy commands are enabled only while logged in.
    m_h->tray.activate(QSystemTrayIcon::Context);
    QCOMPARE(action("mnuTrayShowHide")->text(), QStringLiteral("Hide Application"));
    QVERIFY(!action("mnuTrayAddBuddy")->isEnabled());
    QVERIFY(!action("mnuTraySendIM")->isEnabled());
    QVERIFY(action("mnuTrayExit")->isEnabled());

    action("mnuTrayShowHide")->trigger();
    QVERIFY(!m_h->main->isVisible());
    // Opening the menu prepares it as well.
    Q_EMIT trayMenu->aboutToShow();
    QCOMPARE(action("mnuTrayShowHide")->text(), QStringLiteral("Show Application"));

    // Both a double click and a single click (Trigger) bring a hidden window back.
    m_h->tray.activate(QSystemTrayIcon::DoubleClick);
    QVERIFY(m_h->main->isVisible());
    QVERIFY(!m_h->main->isMinimized());
    action("mnuTrayShowHide")->trigger();
    QVERIFY(!m_h->main->isVisible());
    m_h->tray.activate(QSystemTrayIcon::Trigger);
    QVERIFY(m_h->main->isVisible());

    // The same menu is prepared again after a login: the buddy commands must now be on, and
    // picture and tip name the user.
    QVERIFY(logIn());
    m_h->tray.activate(QSystemTrayIcon::Context);
    QVERIFY(action("mnuTrayAddBuddy")->isEnabled());
    QVERIFY(action("mnuTraySendIM")->isEnabled());
    QCOMPARE(m_h->tray.image, 11);
    QCOMPARE(m_h->tray.tip, QStringLiteral("Kelvo - I.M. Client - alice1"));
}

// The two rows differ in where the window goes: hidden with a tray, minimised on the taskbar
// without one.
void TestFrmMain::minimizeToTrayKeepsTheWindowReachable_data() {
    QTest::addColumn<bool>("trayAvailable");
    QTest::newRow("with a tray") << true;
    QTest::newRow("without a tray") << false;
}

void TestFrmMain::minimizeToTrayKeepsTheWindowReachable() {
    QFETCH(bool, trayAvailable);
    m_h->tray.available = trayAvailable;
    m_h->startMainWindow();
    m_h->login()->close();
    action("mnuFileMinTray")->trigger();
    // Minimised state and visibility are separate in Qt, so a hidden window can still count as
    // minimised. This holds in both rows.
    QVERIFY(m_h->main->isMinimized());
    // Without a notification area, the taskbar entry is the way back.
    QCOMPARE(m_h->main->isVisible(), !trayAvailable);
    if (trayAvailable) {
        m_h->tray.activate(QSystemTrayIcon::DoubleClick);
        QVERIFY(m_h->main->isVisible());
        // Showing the window again is not enough; the minimised state has to be cleared too, or it
        // would come back as a taskbar entry.
        QVERIFY(!m_h->main->isMinimized());
    }
}

// Hiding needs both the setting and a tray. Each of the last two rows takes one of them away, and
// the window must then stay visible.
void TestFrmMain::minimisingWithMinTray_data() {
    QTest::addColumn<QString>("minTray");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("MinTray 1 with a tray") << "1" << true << true;
    QTest::newRow("MinTray 1 without a tray") << "1" << false << false;
    QTest::newRow("MinTray 0") << "0" << true << false;
}

void TestFrmMain::minimisingWithMinTray() {
    QFETCH(QString, minTray);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, hidden);
    // Written before the start, because the settings are loaded while the main window starts.
    m_h->writeSetting("Settings", "MinTray", minTray);
    m_h->tray.available = trayAvailable;
    m_h->startMainWindow();
    m_h->login()->close();
    m_h->main->showMinimized();
    QVERIFY(m_h->main->isMinimized());
    if (hidden) {
        // The window hides itself in response to the state change and not inside showMinimized(),
        // so this has to wait.
        QVERIFY(waitUntil([&] { return !m_h->main->isVisible(); }));
        m_h->tray.activate(QSystemTrayIcon::DoubleClick);
        QVERIFY(m_h->main->isVisible());
    } else {
        // Something that must not happen can only be watched for a while: the wait is expected to
        // run out with the window still visible.
        QVERIFY(!waitUntil([&] { return !m_h->main->isVisible(); }, 100));
    }
}

void TestFrmMain::treeClicksSetTheToolbar() {
    m_h->startMainWindow();
    m_h->login()->close();
    // Profile pages on offer, so that button 3 is shown (a hidden button is never enabled).
    arrive(" ## +SO /$/ http://im.example /$/ 10 /$/ True ## +BL /$/ n %/ alice1 :%: f %/ bobby1");
    // The count covers buddies and not the two group rows, so 2 means that both names have
    // arrived.
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 2; }));
    QVERIFY(button(3)->isVisible());

    click(node("bobby1"));
    QVERIFY(button(1)->isEnabled());
    // bobby1 is offline, so a file cannot be sent to him, but a message and his profile are on
    // offer. For alice1, who is online, all three are enabled.
    QVERIFY(!button(2)->isEnabled());
    QVERIFY(button(3)->isEnabled());
    click(node("alice1"));
    QVERIFY(button(1)->isEnabled());
    QVERIFY(button(2)->isEnabled());
    QVERIFY(button(3)->isEnabled());
    // A group is not a contact, so choosing it turns all three buttons off again.
    click(m_h->model().groupIndex(true));
    QVERIFY(!button(1)->isEnabled());
    QVERIFY(!button(2)->isEnabled());
    QVERIFY(!button(3)->isEnabled());
}

// The rule runs when the Tools menu is about to open, so each step sets the selection and then
// emits aboutToShow instead of opening the menu.
void TestFrmMain::toolsRuleFollowsTheSelection() {
    m_h->startMainWindow();
    m_h->login()->close();
    arrive(" ## +BL /$/ n %/ alice1 :%: f %/ bobby1");
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 2; }));
    QMenu* selected = menu("mnuToolsSelectedUser");
    // "&Send File" is hidden, and a hidden item is never enabled; shown here to see the rule.
    action("mnuToolsSendFile")->setVisible(true);

    tree()->setCurrentIndex(node("bobby1"));
    Q_EMIT menu("mnuTools")->aboutToShow();
    QVERIFY(selected->isEnabled());
    QVERIFY(!action("mnuToolsSendFile")->isEnabled());
    tree()->setCurrentIndex(node("alice1"));
    Q_EMIT menu("mnuTools")->aboutToShow();
    QVERIFY(action("mnuToolsSendFile")->isEnabled());
    tree()->setCurrentIndex(m_h->model().groupIndex(false));
    Q_EMIT menu("mnuTools")->aboutToShow();
    QVERIFY(!selected->isEnabled());
    // With nothing selected the rule changes nothing.
    tree()->selectionModel()->clear();
    Q_EMIT menu("mnuTools")->aboutToShow();
    // Still disabled because the group chosen before left it so; an empty selection neither
    // enables nor disables it.
    QVERIFY(!selected->isEnabled());

    // The right button on a buddy runs the rule and pops up "&Selected User" there.
    const QModelIndex bobby = node("bobby1");
    tree()->setCurrentIndex(bobby);
    Q_EMIT tree()->customContextMenuRequested(tree()->visualRect(bobby).center());
    QVERIFY(selected->isVisible());
    QVERIFY(selected->isEnabled());
    QVERIFY(!action("mnuToolsSendFile")->isEnabled());
    // Closed here so that the last check cannot mistake this popup for one opened on the group.
    selected->close();
    // On a group it shows nothing.
    tree()->setCurrentIndex(m_h->model().groupIndex(true));
    Q_EMIT tree()->customContextMenuRequested(
        tree()->visualRect(m_h->model().groupIndex(true)).center());
    QVERIFY(!selected->isVisible());
}

// Conversations go through a link, so a recording double takes its place and the names it was
// asked for are compared.
void TestFrmMain::doubleClickAndSendMessageOpenThePMWindow() {
    RecordingConversationLink conversations;
    const QStringList& opened = conversations.opened;
    // Created and loaded in two steps, so that the replaced link is in place before Form_Load
    // runs.
    m_h->createMainWindow();
    // Copies the current links and changes one, which keeps the others working.
    frmMain::Links links = m_h->main->links();
    links.conversations = &conversations;
    m_h->main->setLinks(links);
    m_h->main->Form_Load();
    m_h->login()->close();
    arrive(" ## +BL /$/ n %/ alice1 :%: f %/ bobby1");
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 2; }));

    const QModelIndex bobby = node("bobby1");
    click(bobby);
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(bobby).center());
    // One name after a click and a double click: the single click only selects.
    QCOMPARE(opened, QStringList{"bobby1"});
    tree()->setCurrentIndex(node("alice1"));
    action("mnuToolsSendMessage")->trigger();
    button(1)->trigger();
    // alice1 twice, once from the menu item and once from the toolbar button.
    QCOMPARE(opened, (QStringList{"bobby1", "alice1", "alice1"}));
    tree()->setCurrentIndex(m_h->model().groupIndex(true));
    action("mnuToolsSendMessage")->trigger();
    tree()->selectionModel()->clear();
    action("mnuToolsSendMessage")->trigger();
    // Still 3: neither the group nor the empty selection opened anything.
    QCOMPARE(opened.size(), 3);
}

void TestFrmMain::deleteContactAsksSendsAndRemoves_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes") << int(MsgBox::Yes);
    QTest::newRow("No") << int(MsgBox::No);
}

void TestFrmMain::deleteContactAsksSendsAndRemoves() {
    QFETCH(int, answer);
    m_h->startMainWindow();
    QVERIFY(logIn());
    // Sent by the server and not through arrive(), as there is a real connection here.
    m_server->sendRecord("+BL", {"n %/ carol1 :%: f %/ bobby1"});
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 2; }));
    m_h->messages.clear();

    // A group node is not a contact: nothing is asked.
    tree()->setCurrentIndex(m_h->model().groupIndex(false));
    action("mnuToolsDeleteContact")->trigger();
    QVERIFY(m_h->messages.calls().isEmpty());

    tree()->setCurrentIndex(node("bobby1"));
    m_h->messages.queueAnswer(answer);
    action("mnuToolsDeleteContact")->trigger();
    QCOMPARE(m_h->messages.count(), 1);
    const auto& call = m_h->messages.calls().first();
    QCOMPARE(
        call.text,
        QStringLiteral("Do you really wish to delete the user \"bobby1\" from your buddy list?"));
    QCOMPARE(call.caption, QStringLiteral("Delete Buddy"));
    QCOMPARE(call.style, 36);
    QCOMPARE(call.owner, m_h->main.data());
    const QByteArray command = Wire::toWire(Command::DB("alice1", "bobby1"));
    if (answer == MsgBox::Yes) {
        QVERIFY(m_server->waitForBytes(command));
        // The received bytes equal the command exactly, so a confirmed deletion sends one record
        // and nothing else.
        QCOMPARE(m_server->received(), command);
        QVERIFY(!node("bobby1").isValid());
    } else {
        QVERIFY(node("bobby1").isValid());
        // Waits a short time for a record that must not come, since a check made at once could
        // pass too early.
        QVERIFY(!m_server->waitForBytes(command, 100));
    }
    QVERIFY(node("carol1").isValid());
}

// An empty second column means the browser must not be opened. The https row has a path of its
// own, to show that the profile page is appended to the whole address.
void TestFrmMain::viewProfileOpensOnlyWebAddresses_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("opened");
    QTest::newRow("http") << "http://im.example"
                          << "http://im.example/modules.php?name=Your_Account&op=userinfo&uname="
                             "bobby1";
    QTest::newRow("https") << "https://im.example/site"
                           << "https://im.example/site/modules.php?name=Your_Account&op=userinfo"
                              "&uname=bobby1";
    QTest::newRow("another scheme opens nothing") << "file:///etc"
                                                  << "";
    QTest::newRow("a script opens nothing") << "javascript:alert(1)//"
                                            << "";
}

void TestFrmMain::viewProfileOpensOnlyWebAddresses() {
    QFETCH(QString, site);
    QFETCH(QString, opened);
    m_h->startMainWindow();
    m_h->login()->close();
    arrive(" ## +BL /$/ n %/ alice1 :%: f %/ bobby1");
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 2; }));
    tree()->setCurrentIndex(node("bobby1"));

    // Without profile pages the command only beeps.
    action("mnuToolsViewProfile")->trigger();
    // The beep stands for a profile command with no site address to use.
    QCOMPARE(m_h->beeper.count, 1);
    QVERIFY(m_h->urls.opened.isEmpty());

    arrive(Wire::toWire(Wire::buildRecord(u"+SO", {site, "10", "True"})));
    // The address has to be stored before the command is triggered, or the command would still
    // beep.
    QVERIFY(waitUntil([&] { return m_h->session.SiteAddress() == site; }));
    action("mnuToolsViewProfile")->trigger();
    button(3)->trigger();
    // Unchanged at 1: an address with a refused scheme is dropped without a beep or a page.
    QCOMPARE(m_h->beeper.count, 1);
    if (opened.isEmpty()) {
        QVERIFY(m_h->urls.opened.isEmpty());
    } else {
        // Two pages, one from the menu item and one from toolbar button 3.
        QCOMPARE(m_h->urls.opened.size(), 2);
        QCOMPARE(m_h->urls.opened.first().toString(), opened);
    }
}

// "+SO" carries the site address, the largest number of conference users and a True or False that
// goes with the search command. Later records replace earlier ones, so commands must hide again as
// well as appear.
void TestFrmMain::serverOptionsShowAndHideTheirCommands() {
    m_h->startMainWindow();
    m_h->login()->close();
    arrive(" ## +SO /$/ http://im.example /$/ 12 /$/ True");
    QVERIFY(waitUntil([&] { return m_h->session.MaxConfUsers() == 12; }));
    QVERIFY(action("mnuToolsViewProfile")->isVisible());
    QVERIFY(button(3)->isVisible());
    QVERIFY(action("mnuToolsSearchUsers")->isVisible());
    QVERIFY(button(5)->isEnabled());

    arrive(" ## +SO /$/  /$/ 10 /$/ False");
    // The number differs from the 12 before, so waiting for 10 proves that the second record has
    // been handled.
    QVERIFY(waitUntil([&] { return m_h->session.MaxConfUsers() == 10; }));
    QVERIFY(!action("mnuToolsViewProfile")->isVisible());
    QVERIFY(!button(3)->isVisible());
    QVERIFY(!action("mnuToolsSearchUsers")->isVisible());
    QCOMPARE(m_h->session.SiteAddress(), QString());

    // A record whose options do not convert changes nothing and is reported once.
    arrive(" ## +SO /$/ http://x /$/ many /$/ True");
    QVERIFY(waitUntil([&] { return m_h->messages.count() == 1; }));
    // "many" is not a number, so the whole record is refused: the address and the True beside it
    // are not taken over either.
    QCOMPARE(m_h->session.MaxConfUsers(), qint16(10));
    QCOMPARE(m_h->session.SiteAddress(), QString());
    QVERIFY(!action("mnuToolsSearchUsers")->isVisible());
}

// A notice finds its window by caption without regard to letter case, and only a window that takes
// presence notices can get it.
void TestFrmMain::presenceNoticesReachTheBuddysPMWindowOnly() {
    m_h->startMainWindow();
    m_h->login()->close();
    FakePMWindow alice(QStringLiteral("ALICE1 - Instant Message"));
    FakePMWindow bobby(QStringLiteral("bobby1 - Instant Message"));
    QWidget plain;
    // The caption fits alice1, but this is a plain widget that cannot take a notice, so it has to
    // be passed over.
    plain.setWindowTitle(QStringLiteral("alice1 - Instant Message"));
    m_h->windows.add(&alice);
    m_h->windows.add(&plain);
    m_h->windows.add(&bobby);

    arrive(" ## +LOn /$/ alice1 ## +LOff /$/ alice1");
    QVERIFY(waitUntil([&] { return alice.notices.size() == 2; }));
    // The name is written as the record spells it, not as the caption does.
    QCOMPARE(alice.notices.at(0).message, QStringLiteral("alice1 Logged In (10:02:11)"));
    QCOMPARE(alice.notices.at(1).message, QStringLiteral("alice1 Logged Out (10:02:11)"));
    QCOMPARE(alice.notices.at(0), PresenceNoticeLine("alice1", true, "10:02:11"));
    QVERIFY(bobby.notices.isEmpty());
    // Presence does not touch the PM window's sending.
    QCOMPARE(alice.closedCount, 0);
}

// A buddy who comes online moves from one group to the other, which would lose the selection if it
// were not carried along.
void TestFrmMain::theSelectionStaysOnABuddyWhoMoves() {
    m_h->startMainWindow();
    m_h->login()->close();
    arrive(" ## +BL /$/ n %/ alice1 :%: f %/ bobby1 :%: f %/ carol1");
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 3; }));
    click(node("bobby1"));
    QVERIFY(!button(2)->isEnabled());

    // The name arrives in other letter case. It must match the existing bobby1, so the count stays
    // at 3, and the tree takes over the new spelling.
    arrive(" ## +LOn /$/ Bobby1");
    QVERIFY(waitUntil([&] {
        return m_h->model().buddyCount() == 3 && node("bobby1").isValid() &&
               BuddyTreeModel::isOnline(node("bobby1"));
    }));
    QCOMPARE(BuddyTreeModel::text(tree()->currentIndex()), QStringLiteral("Bobby1"));
    // The toolbar has followed the buddy's new state without another click.
    QVERIFY(button(2)->isEnabled());

    // Another buddy's move leaves the selection alone.
    arrive(" ## +LOn /$/ carol1");
    QVERIFY(waitUntil([&] { return BuddyTreeModel::isOnline(node("carol1")); }));
    QCOMPARE(BuddyTreeModel::text(tree()->currentIndex()), QStringLiteral("Bobby1"));
}

// Ends two sessions in different ways and expects the same result: status, tree, menus, tray and
// PM windows all return to the logged-out state, with no message shown.
void TestFrmMain::everyWayTheSessionEndsRunsTheClosePath() {
    m_h->startMainWindow();
    FakePMWindow pm(QStringLiteral("bobby1 - Instant Message"));
    m_h->windows.add(&pm);

    // The server closing the connection.
    QVERIFY(logIn());
    // Gives the session a buddy and server options, so that there is something to clear when it
    // ends.
    m_server->sendRecord("+BL", {"n %/ bobby1"});
    m_server->sendRecord("+SO", {"http://im.example", "10", "True"});
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 1; }));
    m_server->closeClient();
    QVERIFY(waitUntil([&] { return m_h->session.isClosed(); }));
    QCOMPARE(m_h->main->connectionStatus(), QStringLiteral("-> Disconnected"));
    QCOMPARE(m_h->model().buddyCount(), 0);
    // The buddies are gone, but the two groups stay for the next login.
    QCOMPARE(m_h->model().rowCount(), 2);
    QCOMPARE(m_h->session.CurrentUser(), QString());
    QCOMPARE(m_h->session.SiteAddress(), QString());
    QVERIFY(!toolsEnabled());
    QVERIFY(!button(5)->isEnabled());
    QVERIFY(!button(3)->isVisible());
    QCOMPARE(m_h->tray.image, 13);
    QCOMPARE(m_h->tray.tip, QStringLiteral("Kelvo - I.M. Client - Offline"));
    QCOMPARE(pm.closedCount, 1);
    QVERIFY(m_h->messages.calls().isEmpty());

    // A send on a socket that is not connected, from a routine that reports its failures.
    QVERIFY(logIn());
    // The next send meets a closed socket. Its failure goes through the reporter, which has to run
    // the close path instead of showing an error.
    m_h->session.closeSocket();
    reportFailure(m_h->reporter, QString(), [&] { m_h->session.send(Command::SU("x")); });
    QCOMPARE(m_h->main->connectionStatus(), QStringLiteral("-> Disconnected"));
    // The count goes from 1 to 2: the PM window hears once of each session's end.
    QCOMPARE(pm.closedCount, 2);
    QVERIFY(m_h->messages.calls().isEmpty());
    QVERIFY(!toolsEnabled());
}

void TestFrmMain::secondCopyGivesWay() {
    m_h->createMainWindow();
    int asked = 0;
    // Stands in for the search for another running copy and answers that there is one.
    m_h->main->setRunningCopyCheck([&] {
        ++asked;
        return true;
    });
    QVERIFY(!m_h->main->Form_Load());
    QCOMPARE(asked, 1);
    QVERIFY(!m_h->main->isVisible());
    QCOMPARE(m_h->tray.adds, 1);
    // The tray icon is added before the check, so giving way has to remove it again.
    QCOMPARE(m_h->tray.removes, 1);
    QVERIFY(!m_h->login());
    QVERIFY(m_h->messages.calls().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // As after a confirmed close, the window itself is gone and not merely hidden.
    QVERIFY(!m_h->main);
}

void TestFrmMain::laterWindowsOpenThroughTheirLinks() {
    m_h->startMainWindow();
    m_h->login()->close();
    // Without their links the items open nothing.
    const frmMain::Links links = m_h->main->links();
    // An empty set of links: the items must then do nothing, and the number of open windows stays
    // at 1.
    m_h->main->setLinks({});
    action("mnuToolsAddContact")->trigger();
    action("mnuFileSettings")->trigger();
    QCOMPARE(m_h->windows.openWindows().size(), 1);

    m_h->main->setLinks(links);
    action("mnuToolsAddContact")->trigger();
    QPointer<QWidget> addBuddy = m_h->windows.find<frmAddBuddy>();
    QVERIFY(addBuddy);
    QVERIFY(addBuddy->isVisible());
    QVERIFY(!addBuddy->parentWidget()); // not owned
    // Kept to compare identity: the toolbar button must reuse the open dialog and not create
    // another.
    QWidget* first = addBuddy;
    button(4)->trigger();
    QCOMPARE(addBuddy.data(), first); // one at a time
    action("mnuFileSettings")->trigger();
    QPointer<QWidget> settings = m_h->windows.find<frmSettings>();
    QVERIFY(settings);
    QVERIFY(settings->isVisible());
    QCOMPARE(settings->parentWidget(), m_h->main.data()); // owned
    // It has a parent, yet it must be a window of its own and not a widget drawn inside the main
    // window.
    QVERIFY(settings->isWindow());
}

void TestFrmMain::buddyDialogsOpenFromTheirItems() {
    RecordingConversationLink conversations;
    const QStringList& opened = conversations.opened;
    m_h->createMainWindow();
    frmMain::Links links = m_h->main->links();
    links.conversations = &conversations;
    m_h->main->setLinks(links);
    m_h->main->Form_Load();
    QVERIFY(logIn());

    action("mnuToolsAddContact")->trigger();
    QWidget* addBuddy = m_h->windows.find<frmAddBuddy>();
    QVERIFY(addBuddy);
    QVERIFY(addBuddy->isVisible());
    QCOMPARE(addBuddy->windowTitle(), QStringLiteral("Add A Buddy"));
    QVERIFY(!addBuddy->parentWidget());
    // Closed so that the next dialog is checked without this one open.
    addBuddy->close();

    action("mnuToolsSendPM")->trigger();
    QWidget* sendPM = m_h->windows.find<frmSendPM>();
    QVERIFY(sendPM);
    QVERIFY(sendPM->isVisible());
    QCOMPARE(sendPM->windowTitle(), QStringLiteral("Open A PM Window"));
    QCOMPARE(sendPM->parentWidget(), m_h->main.data());

    // Conversations the main window starts go to OpenPMWindow.
    arrive(" ## +BL /$/ n %/ carol1");
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 1; }));
    tree()->setCurrentIndex(node("carol1"));
    action("mnuToolsSendMessage")->trigger();
    // Only the contact's name is recorded, so opening the two dialogs started no conversation.
    QCOMPARE(opened, QStringList{"carol1"});
}

void TestFrmMain::helpAndAboutOpen() {
    m_h->startMainWindow();
    m_h->login()->close();
    action("mnuHelpHelp")->trigger();
    // Help is looked up as a child of the main window, while the about window is found through the
    // list of open windows.
    QWidget* help = m_h->main->findChild<QWidget*>("frmHelp");
    QVERIFY(help);
    QVERIFY(help->isVisible());
    action("mnuHelpAbout")->trigger();
    QWidget* about = m_h->windows.find<frmAbout>();
    QVERIFY(about);
    QVERIFY(about->isVisible());
    QCOMPARE(about->parentWidget(), m_h->main.data());
    QCOMPARE(about->windowTitle(), QStringLiteral("About \"Kelvo - I.M. Client\""));
}

// The fixed text before the name has 22 characters. With 80 more that makes 102, cut to 63, so 41
// of the x's remain.
void TestFrmMain::trayTipIsCutToItsField() {
    m_h->startMainWindow();
    const QString name(80, QLatin1Char('x'));
    m_h->main->UpdateIcon(11, name);
    QCOMPARE(m_h->tray.tip.size(), 63);
    QCOMPARE(m_h->tray.tip, (QStringLiteral("Kelvo - I.M. Client - ") + name).left(63));
    QCOMPARE(m_h->tray.image, 11);
}

void TestFrmMain::treeFillsTheWindowBelowTheToolbar() {
    m_h->startMainWindow();
    m_h->main->resize(400, 700);
    // The new size may be applied later, and comparing the layout before that would use the old
    // width.
    QVERIFY(waitUntil([&] { return m_h->main->width() == 400; }));
    auto* toolbar = m_h->main->findChild<QToolBar*>("tbMain");
    const QRect treeArea = tree()->geometry();
    QCOMPARE(treeArea.left(), 0);
    QCOMPARE(treeArea.width(), m_h->main->width());
    // QRect::bottom() is top + height - 1, so + 1 gives the first row of pixels below the toolbar:
    // no gap and no overlap.
    QCOMPARE(treeArea.top(), toolbar->geometry().bottom() + 1);
    QCOMPARE(treeArea.bottom() + 1, m_h->main->statusBar()->geometry().top());
}

// A name added by the user is only provisional: "+UNV" takes it out again if it is the same name
// in any letter case, unless a presence record has shown in the meantime that the user exists.
void TestFrmMain::anUnknownUserJustAddedLeavesTheTree_data() {
    QTest::addColumn<QByteArray>("before"); // records between the add and "+UNV"
    QTest::addColumn<QString>("named");     // the name "+UNV" carries
    QTest::addColumn<bool>("stays");
    QTest::newRow("just added") << QByteArray() << "ghost1" << false;
    QTest::newRow("just added, named in other letter case") << QByteArray() << "GHOST1" << false;
    QTest::newRow("confirmed by a presence record")
        << QByteArray(" ## +LOn /$/ ghost1 ## +LOff /$/ ghost1") << "ghost1" << true;
    // ghost2 comes from the server's list and ghost1 was just added; a "+UNV" for ghost2 must
    // remove neither.
    QTest::newRow("another name") << QByteArray() << "ghost2" << true;
}

void TestFrmMain::anUnknownUserJustAddedLeavesTheTree() {
    QFETCH(QByteArray, before);
    QFETCH(QString, named);
    QFETCH(bool, stays);
    m_h->startMainWindow();
    QVERIFY(logIn());
    // A buddy from the server's list is never taken out by "+UNV" (a message to a buddy
    // whose account is gone).
    arrive(" ## +BL /$/ f %/ ghost2");
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 1; }));

    auto* dialog = m_h->client.buddyDialogs().addBuddyDialog();
    dialog->show();
    dialog->userNameBox()->setText(QStringLiteral("ghost1"));
    dialog->cmdAddBuddy_Click();
    QVERIFY(dialog->succeeded());
    QVERIFY(m_server->waitForBytes(Wire::toWire(Command::AB("alice1", "ghost1"))));
    // The new buddy is in the tree as soon as the command is sent, without waiting for the server
    // to accept the name.
    QCOMPARE(m_h->model().indexesNamed(QStringLiteral("ghost1")).size(), 1);
    if (!before.isEmpty()) {
        arrive(before);
        // A login followed by a logout leaves the tree much as it was, so there is no state to
        // wait for except an idle dispatcher.
        QVERIFY(waitUntil([&] { return !m_h->dispatcher.isBusy(); }));
    }

    arrive(" ## +UNV /$/ " + named.toLatin1() + " ## +FR /$/ a /$/ b /$/ c /$/ d");
    // The message may appear before the remaining records are handled, so the dispatcher must be
    // idle too before the tree is checked.
    QVERIFY(waitUntil([&] { return m_h->messages.count() > 0 && !m_h->dispatcher.isBusy(); }));
    // Exactly one text: the "+FR" record that follows in the same data must add no message.
    QCOMPARE(m_h->messages.texts(),
             QStringList{"The username \"" + named + "\" is not a valid user!"});
    QCOMPARE(m_h->model().indexesNamed(QStringLiteral("ghost1")).size(), stays ? 1 : 0);
    QCOMPARE(m_h->model().indexesNamed(QStringLiteral("ghost2")).size(), 1);
}

// Supplies main() and the application object. The test class is defined in this source file, so
// its generated moc code has to be included below.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
