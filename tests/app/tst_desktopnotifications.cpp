// Desktop notifications of the whole client: a PM, a batch of offline messages and an
// invitation that arrive for a window the user is not in show the sender and the start of the
// text through the desktop's notification service (a service of the test's own on a private
// session bus); clicking one opens its window. Nothing is shown for the window the user is in,
// nor with the setting off; without the service the tray's balloon takes its place.

#include "support/privatesessionbus.h"
#include "support/testclient.h"
#include "support/testnotificationservice.h"

#include "conference/frminvconf.h"
#include "desktop/freedesktopnotifications.h"
#include "desktop/windowlist.h"
#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "offline/frmofflinemessages.h"

#include <QtTest>

#include <memory>

class TestDesktopNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void arrivalsShowTheSenderAndTheText_data();
    void arrivalsShowTheSenderAndTheText();
    void clickingOpensTheWindow_data();
    void clickingOpensTheWindow();
    void nothingForTheActiveWindow();
    void nothingWithTheSettingOff();
    void withoutTheServiceTheTrayBalloonShows();

private:
    // The Notify calls so far, once `count` have come.
    bool waitForCalls(int count) {
        return waitUntil([&] { return m_service->calls.size() >= count; }) &&
               m_service->calls.size() == count;
    }
    void sendPM(const char* from, const char* text) {
        m_server->sendRecord("+PM", {from, text, "Arial", "10", ""});
    }
    QWidget* windowOf(const QString& kind);

    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TestNotificationService> m_service;
    std::unique_ptr<FreedesktopNotifications> m_notifications;
    std::unique_ptr<WireRecorder> m_server;
    std::unique_ptr<TestClient> m_h;
    int m_run = 0;
};

void TestDesktopNotifications::initTestCase() {
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
}

void TestDesktopNotifications::init() {
    ++m_run;
    m_service = std::make_unique<TestNotificationService>(
        m_bus->connect(QStringLiteral("service%1").arg(m_run)));
    QVERIFY(m_service->registerService());
    m_notifications = std::make_unique<FreedesktopNotifications>(
        m_bus->connect(QStringLiteral("client%1").arg(m_run)));

    m_server = std::make_unique<WireRecorder>();
    QVERIFY(m_server->listen());
    m_h = std::make_unique<TestClient>(m_server->hostText());
    m_h->notifications.target = m_notifications.get();
    m_h->startMainWindow();
    QVERIFY(m_h->logInThroughMainWindow(*m_server, QStringLiteral("bobby1"),
                                        QStringLiteral("secret1")));
}

void TestDesktopNotifications::cleanup() {
    m_h.reset();
    m_server.reset();
    m_notifications.reset();
    m_service.reset();
}

QWidget* TestDesktopNotifications::windowOf(const QString& kind) {
    if (kind == QLatin1String("pm"))
        return m_h->pm.findPMWindow(QStringLiteral("alice1"));
    if (kind == QLatin1String("offline"))
        return m_h->windows.find<frmOfflineMessages>();
    return m_h->windows.find<frmInvConf>();
}

void TestDesktopNotifications::arrivalsShowTheSenderAndTheText_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    QTest::newRow("PM") << "+PM"
                        << QStringList{"alice1", "lunch%%at%%<b>noon</b>?", "Arial", "10", ""}
                        << "alice1"
                        << "lunch at &lt;b&gt;noon&lt;/b&gt;?";
    QTest::newRow("PM, long, over lines")
        << "+PM"
        << QStringList{"alice1", QString("word%%").repeated(40) + "\r\nend", "Arial", "10", ""}
        << "alice1" << QString("word ").repeated(24).trimmed() + QChar(0x2026);
    QTest::newRow("offline batch")
        << "+OM"
        << QStringList{" :%: are%%you%%there :/ alice1 :/ 2026-12-18 20:00:00 :%: ping :/ carol1 "
                       ":/ "
                       "2026-12-18 21:00:00 :%: again :/ alice1 :/ 2026-12-18 22:00:00"}
        << "alice1, carol1"
        << "are you there";
    QTest::newRow("invitation") << "+CI" << QStringList{"carol1", "Lobby", "come%%in%%&%%chat"}
                                << "carol1"
                                << "come in &amp; chat";
}

void TestDesktopNotifications::arrivalsShowTheSenderAndTheText() {
    QFETCH(QString, code);
    QFETCH(QStringList, fields);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    m_server->sendRecord(code, fields);
    QVERIFY(waitForCalls(1));
    const TestNotificationService::Call call = m_service->calls.first();
    QCOMPARE(call.appName, QStringLiteral("Kelvo"));
    QCOMPARE(call.summary, summary);
    QCOMPARE(call.body, body);
    QVERIFY(call.actions.contains(QStringLiteral("default")));
    // The window is there as the record has always opened it.
    const QString kind = code == QLatin1String("+PM")   ? "pm"
                         : code == QLatin1String("+OM") ? "offline"
                                                        : "invitation";
    QVERIFY(windowOf(kind));
}

void TestDesktopNotifications::clickingOpensTheWindow_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("closeFirst"); // closed (or minimised) before the click
    QTest::newRow("PM, minimised") << "pm" << false;
    QTest::newRow("PM, closed") << "pm" << true;
    QTest::newRow("offline, closed") << "offline" << true;
    QTest::newRow("invitation, minimised") << "invitation" << false;
}

void TestDesktopNotifications::clickingOpensTheWindow() {
    QFETCH(QString, kind);
    QFETCH(bool, closeFirst);
    if (kind == QLatin1String("pm"))
        sendPM("alice1", "hello");
    else if (kind == QLatin1String("offline"))
        m_server->sendRecord("+OM", {" :%: hello :/ alice1 :/ 2026-12-18 20:00:00"});
    else
        m_server->sendRecord("+CI", {"alice1", "Lobby", "hello"});
    QVERIFY(waitForCalls(1));
    QWidget* window = windowOf(kind);
    QVERIFY(window);
    if (closeFirst) {
        window->close();
        QVERIFY(waitUntil([&] { return !windowOf(kind) || !windowOf(kind)->isVisible(); }));
    } else {
        window->showMinimized();
        QVERIFY(waitUntil([&] { return window->isMinimized(); }));
    }
    // The answer with the popup's number has come back before the user can click it.
    QTest::qWait(50);

    m_service->invokeAction(m_service->calls.first().id);
    QVERIFY(waitUntil([&] {
        QWidget* shown = windowOf(kind);
        return shown && shown->isVisible() && !shown->isMinimized();
    }));
    QVERIFY(QTest::qWaitForWindowActive(windowOf(kind)));
}

void TestDesktopNotifications::nothingForTheActiveWindow() {
    sendPM("alice1", "first");
    QVERIFY(waitForCalls(1));
    frmPM* window = m_h->pm.findPMWindow(QStringLiteral("alice1"));
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // A line for the conversation the user is in shows nothing; one for another does.
    sendPM("alice1", "second");
    sendPM("carol1", "elsewhere");
    QVERIFY(waitForCalls(2));
    QCOMPARE(m_service->calls.last().summary, QStringLiteral("carol1"));
    QCOMPARE(m_service->calls.last().body, QStringLiteral("elsewhere"));
    const auto* view = window->findChild<ConversationView*>(QStringLiteral("brwMessage"));
    QVERIFY(waitUntil([&] { return view->plainText().contains(QStringLiteral("second")); }));
}

void TestDesktopNotifications::nothingWithTheSettingOff() {
    m_h->settings().Notify = 0;
    sendPM("alice1", "quiet");
    m_server->sendRecord("+CI", {"carol1", "Lobby", "quiet"});
    m_server->sendRecord("+OM", {" :%: quiet :/ dave1 :/ 2026-12-18 20:00:00"});
    QVERIFY(waitUntil([&] { return m_h->windows.find<frmOfflineMessages>(); }));
    // Turned on again, the next arrival is the first one shown.
    m_h->settings().Notify = 1;
    sendPM("alice1", "loud");
    QVERIFY(waitForCalls(1));
    QCOMPARE(m_service->calls.first().body, QStringLiteral("loud"));
}

void TestDesktopNotifications::withoutTheServiceTheTrayBalloonShows() {
    m_service.reset(); // the name is no longer owned on the bus
    QVERIFY(waitUntil([&] { return !m_notifications->isAvailable(); }));

    // No tray either: nothing shows, and nothing breaks.
    m_h->tray.available = false;
    sendPM("alice1", "nobody%%sees%%this");
    QVERIFY(waitUntil([&] { return m_h->pm.findPMWindow(QStringLiteral("alice1")); }));
    QCOMPARE(m_h->tray.balloons.size(), 0);

    // With a tray, its balloon.
    m_h->tray.available = true;
    QVERIFY(m_h->tray.shown);
    sendPM("carol1", "over%%the%%tray");
    QVERIFY(waitUntil([&] { return m_h->tray.balloons.size() == 1; }));
    QCOMPARE(m_h->tray.balloons.first().title, QStringLiteral("carol1"));
    // Plain text: a balloon shows no markup.
    QCOMPARE(m_h->tray.balloons.first().text, QStringLiteral("over the tray"));

    frmPM* carol = m_h->pm.findPMWindow(QStringLiteral("carol1"));
    QVERIFY(carol);
    carol->close();
    QVERIFY(waitUntil([&] { return !m_h->pm.findPMWindow(QStringLiteral("carol1")); }));
    m_h->tray.clickBalloon();
    QVERIFY(waitUntil([&] {
        frmPM* open = m_h->pm.findPMWindow(QStringLiteral("carol1"));
        return open && open->isVisible();
    }));
}

QTEST_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
