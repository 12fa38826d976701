#include "conference/conference.h"
#include "conference/conferencemembers.h"
#include "conference/frmconf.h"
#include "conference/frmconfopen.h"
#include "conference/frminvconf.h"
#include "conference/frminviteconference.h"
#include "conference/membertreeview.h"
#include "desktop/helpviewer.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "protocol/messageservice.h"
#include "support/testclient.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The conference subsystem wired into the real main window as the program wires it: the
// main window's commands open the room dialog, its View Profile command decides the member
// pop-up's, its close path reaches the conference window, and the member tree opens real PM
// windows.
class TestConferenceWiring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void mainWindowOpensTheRoomDialog();
    void recordsReachTheWindowsThroughTheDispatcher();
    void viewProfileFollowsTheMainWindow();
    void closePathEmptiesTheRoom();

private:
    // One record as the server frames it; the dispatcher takes it after its quiet time.
    void serverSends(const QString& code, const QStringList& fields) {
        h->dispatcher.DataArrival(Wire::toWire(Wire::buildRecord(code, fields)));
    }
    frmConf* enterRoom(const QString& members);
    std::unique_ptr<TestClient> h;
    Conference* conference = nullptr;
    ProgramHelp* help = nullptr;
};

void TestConferenceWiring::init() {
    h = std::make_unique<TestClient>();
    frmMain* main = h->createMainWindow();
    main->show();
    conference = &h->client.conference();
    help = &h->client.help();
    h->session.setCurrentUser("alice1");
}

void TestConferenceWiring::cleanup() {
    h.reset();
}

frmConf* TestConferenceWiring::enterRoom(const QString& members) {
    frmConf* window = conference->loadConferenceWindow();
    window->openRoom("lobby1");
    window->show();
    serverSends("+CDet", {members});
    waitUntil([&] { return !window->members().isEmpty(); });
    return window;
}

void TestConferenceWiring::mainWindowOpensTheRoomDialog() {
    auto* item = h->main->findChild<QAction*>("mnuToolsOpenConference");
    QVERIFY(item);
    item->trigger();
    auto* dialog = h->windows.find<frmConfOpen>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), h->main.data());
    dialog->findChild<QPushButton*>("cmdCancel")->click();
    QVERIFY(!h->windows.find<frmConfOpen>());

    // Toolbar button 5 is enabled by the server options and opens the same dialog.
    auto* button = h->main->findChild<QAction*>("tbMainButton5");
    QVERIFY(button);
    h->buddies.HandleSO(QString(), 10, true);
    QVERIFY(button->isEnabled());
    button->trigger();
    QVERIFY(h->windows.find<frmConfOpen>());
}

void TestConferenceWiring::recordsReachTheWindowsThroughTheDispatcher() {
    frmConf* window = enterRoom(" :/ alice1 :/ bobby1");
    QCOMPARE(window->members().names(), (QStringList{"alice1", "bobby1"}));
    // The room-full message belongs to the main window.
    serverSends("+CDet", {"ConfFull"});
    QVERIFY(waitUntil([&] { return h->messages.count() == 1; }));
    QCOMPARE(h->messages.calls().first().owner, static_cast<QObject*>(h->main.data()));
    // So do the invitation dialogs.
    serverSends("+CI", {"bobby1", "lobby2", "come"});
    QVERIFY(waitUntil([&] { return h->windows.find<frmInvConf>() != nullptr; }));
    QCOMPARE(h->windows.find<frmInvConf>()->parentWidget(), h->main.data());
    // A member's double-click opens a real PM window for him.
    auto* tree = window->findChild<MemberTreeView*>("tvUsers");
    tree->setCurrentIndex(tree->model()->index(1, 0));
    window->tvUsers_DblClick();
    QVERIFY(h->pm.findPMWindow("bobby1"));
    QCOMPARE(h->pm.findPMWindow("bobby1")->windowTitle(),
             QStringLiteral("bobby1 - Instant Message"));
    // Help is the program's help window, owned by the conference window.
    window->findChild<QAction*>("mnuHelpHelp")->trigger();
    QVERIFY(help->viewer());
    QCOMPARE(help->viewer()->parentWidget(), window);
}

void TestConferenceWiring::viewProfileFollowsTheMainWindow() {
    h->buddies.HandleSO(QString(), 10, true); // no site: the main window hides View Profile
    QPointer<frmConf> hidden = conference->loadConferenceWindow();
    QVERIFY(!hidden->findChild<QAction*>("mnuUsersViewProfile")->isVisible());
    hidden->close();
    QVERIFY(!conference->conferenceWindow());
    h->buddies.HandleSO("http://example.org", 10, true);
    frmConf* shown = conference->loadConferenceWindow();
    QVERIFY(shown->findChild<QAction*>("mnuUsersViewProfile")->isVisible());
}

void TestConferenceWiring::closePathEmptiesTheRoom() {
    frmConf* window = enterRoom(" :/ alice1 :/ bobby1");
    h->main->ConnSock_Close();
    QVERIFY(window->members().isEmpty());
    QCOMPARE(window->strConfName(), QString());
    QVERIFY(!window->findChild<QWidget*>("txtSendMsg")->isEnabled());
    QVERIFY(!window->findChild<QWidget*>("cmdSend")->isEnabled());
    QVERIFY(window->isVisible());
}

QTEST_MAIN(TestConferenceWiring)
#include "tst_conferencewiring.moc"
