/*
 * Checks that logins, presence changes and deletions travel between a running server and the
 * client. initTestCase() starts one server with three accounts and stores two buddies for alice1;
 * init() then gives each test a new client waiting at its login window. Results arrive over the
 * network, so the tests poll with waitUntil() before they compare. The server and its stored buddy
 * lists are shared, and Qt Test runs the functions in declaration order, so the test that removes
 * carol1 for good has to come last.
 */
#include "protocol/sessionview.h"
#include "support/serverfixture.h"
#include "support/testclient.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

// The real kelvo-server, the real client logging in through its login window, and a second,
// scripted user logging on and off: the buddy tree follows.
class TestPresenceEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void wrongPasswordIsRefused();
    void theTreeFollowsABuddyLoggingOnAndOff();
    void deletingABuddyReachesTheServer();

private:
    // Both the session and the main window must name the user, so a wait on this does not end when
    // only one of them has been updated.
    bool loggedInAs(const QString& user) const {
        return m_h->session.CurrentUser() == user &&
               m_h->main->connectionStatus() == ConnectionStatus::connectedAs(user);
    }
    // Demands exactly one node of that name, so a buddy listed twice during a move counts as not
    // shown. The size is tested first, which keeps first() from being called on an empty list.
    bool buddyShown(const QString& name, bool online) const {
        const QList<QModelIndex> nodes = m_h->model().indexesNamed(name);
        return nodes.size() == 1 && BuddyTreeModel::isOnline(nodes.first()) == online;
    }

    ServerFixture m_server;
    std::unique_ptr<TestClient> m_h;
};

void TestPresenceEndToEnd::initTestCase() {
    QVERIFY2(m_server.start({"--add-user", "alice1:secret1", "--add-user", "bobby1:secret2",
                             "--add-user", "carol1:secret3"}),
             qPrintable(m_server.lastError()));
    // alice1 keeps bobby1 and carol1 as her buddies.
    ScriptedClient alice;
    QVERIFY(alice.connectTo(m_server.port()));
    QVERIFY(alice.logIn("alice1", "secret1"));
    alice.send(Command::AB("alice1", "bobby1"));
    alice.send(Command::AB("alice1", "carol1"));
    alice.sync();
    alice.disconnectFromServer();
    // This scripted session is ended before any test logs in under the same name.
    QVERIFY(alice.waitForDisconnected());
}

void TestPresenceEndToEnd::init() {
    // The port comes from the running fixture, so the address can only be built after
    // initTestCase() has started the server.
    m_h = std::make_unique<TestClient>(QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
    // The server's own certificate, accepted as the user does at the first login.
    QVERIFY(m_server.trustIn(m_h->paths.configDir));
    m_h->startMainWindow();
    // The login window must exist before a test can type into it.
    QVERIFY(m_h->login());
}

void TestPresenceEndToEnd::cleanup() {
    m_h.reset();
}

void TestPresenceEndToEnd::wrongPasswordIsRefused() {
    QVERIFY(m_h->typeLogIn(QStringLiteral("alice1"), QStringLiteral("wrong11")));
    QVERIFY(waitUntil([&] { return m_h->messages.count() > 0; }, 10000));
    // Comparing the whole list also shows that a single message appeared, not several.
    QCOMPARE(m_h->messages.texts(),
             QStringList{"Error: The login details which you entered were invalid!"});
    // A refused login leaves the client ready for another attempt: session closed, status
    // disconnected, login window still up.
    QVERIFY(m_h->session.isClosed());
    QCOMPARE(m_h->main->connectionStatus(), ConnectionStatus::Disconnected);
    QVERIFY(m_h->login()->isVisible());
}

void TestPresenceEndToEnd::theTreeFollowsABuddyLoggingOnAndOff() {
    // carol1 is online before alice1 logs in.
    ScriptedClient carol;
    QVERIFY(carol.connectTo(m_server.port()));
    QVERIFY(carol.logIn("carol1", "secret3"));

    QVERIFY(m_h->typeLogIn(QStringLiteral("alice1"), QStringLiteral("secret1")));
    QVERIFY(waitUntil([&] { return loggedInAs("alice1"); }, 10000));
    // The buddy list is awaited separately, since being logged in does not yet mean that it has
    // been filled.
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 2; }, 10000));
    QVERIFY(buddyShown("bobby1", false));
    QVERIFY(buddyShown("carol1", true));
    QCOMPARE(m_h->tray.image, 11);
    QVERIFY(m_h->main->findChild<QMenu*>("mnuTools")->menuAction()->isEnabled());
    // The server's options: no profile pages, user search on.
    QVERIFY(waitUntil([&] { return m_h->session.MaxConfUsers() == 10; }));
    QVERIFY(!m_h->main->findChild<QAction*>("mnuToolsViewProfile")->isVisible());
    QVERIFY(m_h->main->findChild<QAction*>("mnuToolsSearchUsers")->isVisible());

    ScriptedClient bobby;
    QVERIFY(bobby.connectTo(m_server.port()));
    QVERIFY(bobby.logIn("bobby1", "secret2"));
    QVERIFY(waitUntil([&] { return buddyShown("bobby1", true); }, 10000));
    // The node of a buddy who is online has a key beginning with n.
    QCOMPARE(BuddyTreeModel::key(m_h->model().indexesNamed("bobby1").first()).left(1),
             QStringLiteral("n"));

    bobby.disconnectFromServer();
    QVERIFY(waitUntil([&] { return buddyShown("bobby1", false); }, 10000));
    carol.disconnectFromServer();
    QVERIFY(waitUntil([&] { return buddyShown("carol1", false); }, 10000));
    // Logging off changes how a buddy is shown but does not remove the node, so the count is still
    // 2.
    QCOMPARE(m_h->model().buddyCount(), 2);
    QVERIFY(m_h->messages.calls().isEmpty());

    // The server going away ends the session through the close path.
    QVERIFY(m_server.stop());
    QVERIFY(waitUntil([&] { return m_h->session.isClosed(); }, 10000));
    QCOMPARE(m_h->main->connectionStatus(), ConnectionStatus::Disconnected);
    // Unlike a buddy logging off, the end of the session empties the tree.
    QCOMPARE(m_h->model().buddyCount(), 0);
    QCOMPARE(m_h->tray.image, 13);
    // The next test logs in to this same server and expects alice1 still to have both buddies.
    QVERIFY(m_server.restart());
}

void TestPresenceEndToEnd::deletingABuddyReachesTheServer() {
    QVERIFY(m_h->typeLogIn(QStringLiteral("alice1"), QStringLiteral("secret1")));
    QVERIFY(waitUntil([&] { return loggedInAs("alice1"); }, 10000));
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 2; }, 10000));

    auto* tree = m_h->main->findChild<QTreeView*>("tvBuddies");
    // The delete action works on the tree's current row, so carol1 is selected before it is
    // triggered.
    tree->setCurrentIndex(m_h->model().indexesNamed("carol1").first());
    // The answer is queued before the action runs, because the question is asked while trigger()
    // is still executing.
    m_h->messages.queueAnswer(MsgBox::Yes);
    m_h->main->findChild<QAction*>("mnuToolsDeleteContact")->trigger();
    // Checked without waiting: the node leaves the local tree at once. Only the second login below
    // shows that the server removed the buddy too.
    QVERIFY(!m_h->model().hasNodeNamed("carol1"));

    // The next login's list no longer holds carol1.
    m_h->messages.queueAnswer(MsgBox::Yes);
    m_h->main->findChild<QAction*>("mnuFileLogin")->trigger();
    // Choosing to log in while already logged in asks for confirmation and, on Yes, closes the
    // current session before trigger() returns.
    QVERIFY(m_h->session.isClosed());
    QVERIFY(m_h->typeLogIn(QStringLiteral("alice1"), QStringLiteral("secret1")));
    QVERIFY(waitUntil([&] { return loggedInAs("alice1"); }, 10000));
    QVERIFY(waitUntil([&] { return m_h->model().buddyCount() == 1; }, 10000));
    QVERIFY(buddyShown("bobby1", false));
    QVERIFY(!m_h->model().hasNodeNamed("carol1"));
}

QTEST_MAIN(TestPresenceEndToEnd)
#include "tst_presence_e2e.moc"
