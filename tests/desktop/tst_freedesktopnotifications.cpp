// The desktop notifications over D-Bus, against a notification service of the test's own on a
// private session bus: what each Notify call carries, the click that comes back as the
// "default" action, replacing the popup of the same conversation, and a bus without the
// service.

#include "desktop/freedesktopnotifications.h"
#include "support/privatesessionbus.h"
#include "support/testnotificationservice.h"
#include "support/testsupport.h"

#include <QtTest>

#include <memory>

class TestFreedesktopNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void notifyCarriesTheMessageAsPlainText_data();
    void notifyCarriesTheMessageAsPlainText();
    void theDefaultActionRunsTheClick();
    void theSameKeyReplacesItsPopupUntilItCloses();
    void aBurstSendsTheFirstAndTheNewest();
    void withoutTheServiceNothingIsAvailable();

private:
    bool show(const QString& key, const QString& summary, const QString& body,
              std::function<void()> clicked = {});

    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TestNotificationService> m_service;
    std::unique_ptr<FreedesktopNotifications> m_notifications;
    int m_connection = 0;
};

void TestFreedesktopNotifications::init() {
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    ++m_connection;
    m_service = std::make_unique<TestNotificationService>(
        m_bus->connect(QStringLiteral("service%1").arg(m_connection)));
    QVERIFY(m_service->registerService());
    m_notifications = std::make_unique<FreedesktopNotifications>(
        m_bus->connect(QStringLiteral("client%1").arg(m_connection)));
    QVERIFY(m_notifications->isAvailable());
}

void TestFreedesktopNotifications::cleanup() {
    m_notifications.reset();
    m_service.reset();
    m_bus.reset();
}

// Shows one popup and waits until the service has been called.
bool TestFreedesktopNotifications::show(const QString& key, const QString& summary,
                                        const QString& body, std::function<void()> clicked) {
    const qsizetype before = m_service->calls.size();
    m_notifications->show(key, summary, body, std::move(clicked));
    return waitUntil([&] { return m_service->calls.size() == before + 1; });
}

void TestFreedesktopNotifications::notifyCarriesTheMessageAsPlainText_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("sent");
    QTest::newRow("plain") << "see you at noon"
                           << "see you at noon";
    QTest::newRow("markup stays text")
        << "<b>bold</b> & <a href='x'>link</a>"
        << "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href='x'&gt;link&lt;/"
           "a&gt;";
    QTest::newRow("an entity stays as typed") << "&amp; &lt;"
                                              << "&amp;amp; &amp;lt;";
    QTest::newRow("non-Latin") << QString::fromUtf8("Привет ☺") << QString::fromUtf8("Привет ☺");
}

void TestFreedesktopNotifications::notifyCarriesTheMessageAsPlainText() {
    QFETCH(QString, body);
    QFETCH(QString, sent);
    QVERIFY(show(QStringLiteral("pm\nALICE1"), QStringLiteral("alice1"), body));
    const TestNotificationService::Call call = m_service->calls.last();
    QCOMPARE(call.appName, QStringLiteral("Kelvo"));
    QCOMPARE(call.summary, QStringLiteral("alice1"));
    QCOMPARE(call.body, sent);
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.actions.value(0), QStringLiteral("default"));
    QCOMPARE(call.actions.size() % 2, 0); // key, label pairs
    QCOMPARE(call.expireTimeout, -1);
}

void TestFreedesktopNotifications::theDefaultActionRunsTheClick() {
    int aliceClicks = 0;
    int carolClicks = 0;
    QVERIFY(show(QStringLiteral("pm\nALICE1"), QStringLiteral("alice1"), QStringLiteral("hi"),
                 [&] { ++aliceClicks; }));
    const uint alice = m_service->calls.last().id;
    QVERIFY(show(QStringLiteral("pm\nCAROL1"), QStringLiteral("carol1"), QStringLiteral("yo"),
                 [&] { ++carolClicks; }));
    const uint carol = m_service->calls.last().id;
    QVERIFY(alice != carol);
    // The answers with the popup numbers have come back once the client knows them.
    QTest::qWait(50);

    m_service->invokeAction(carol);
    QVERIFY(waitUntil([&] { return carolClicks == 1; }));
    QCOMPARE(aliceClicks, 0);
    // Another action of the popup, or a popup of another program, opens nothing.
    m_service->invokeAction(alice, QStringLiteral("dismiss"));
    m_service->invokeAction(alice + carol + 100);
    m_service->invokeAction(alice);
    QVERIFY(waitUntil([&] { return aliceClicks == 1; }));
    QCOMPARE(carolClicks, 1);
}

void TestFreedesktopNotifications::theSameKeyReplacesItsPopupUntilItCloses() {
    int clicks = 0;
    QVERIFY(show(QStringLiteral("pm\nALICE1"), QStringLiteral("alice1"), QStringLiteral("one")));
    const uint first = m_service->calls.last().id;
    QTest::qWait(50);
    QVERIFY(show(QStringLiteral("pm\nALICE1"), QStringLiteral("alice1"), QStringLiteral("two"),
                 [&] { ++clicks; }));
    QCOMPARE(m_service->calls.last().replacesId, first);
    QCOMPARE(m_service->calls.last().body, QStringLiteral("two"));
    QTest::qWait(50);
    // The newest click is the one kept.
    m_service->invokeAction(first);
    QVERIFY(waitUntil([&] { return clicks == 1; }));

    // Once the popup has gone, the next one is a new popup, and the old number opens nothing.
    m_service->close(first);
    QTest::qWait(50);
    QVERIFY(show(QStringLiteral("pm\nALICE1"), QStringLiteral("alice1"), QStringLiteral("three")));
    QCOMPARE(m_service->calls.last().replacesId, 0u);
    m_service->invokeAction(first);
    QTest::qWait(50);
    QCOMPARE(clicks, 1);
}

void TestFreedesktopNotifications::aBurstSendsTheFirstAndTheNewest() {
    QString clicked;
    for (int i = 1; i <= 50; ++i) {
        const QString body = QStringLiteral("line %1").arg(i);
        m_notifications->show(QStringLiteral("pm\nALICE1"), QStringLiteral("alice1"), body,
                              [&clicked, body] { clicked = body; });
    }
    // Another conversation is not held up by the burst.
    m_notifications->show(QStringLiteral("pm\nCAROL1"), QStringLiteral("carol1"),
                          QStringLiteral("hello"), [] {});
    QVERIFY(waitUntil([&] { return m_service->calls.size() >= 3; }));
    QTest::qWait(100);
    QCOMPARE(m_service->calls.size(), 3);
    QStringList bodies;
    for (const TestNotificationService::Call& call : std::as_const(m_service->calls))
        bodies << call.body;
    QCOMPARE(bodies, (QStringList{"line 1", "hello", "line 50"}));
    const TestNotificationService::Call newest = m_service->calls.last();
    QCOMPARE(newest.replacesId, m_service->calls.first().id);
    m_service->invokeAction(newest.id);
    QVERIFY(waitUntil([&] { return !clicked.isEmpty(); }));
    QCOMPARE(clicked, QStringLiteral("line 50"));
}

void TestFreedesktopNotifications::withoutTheServiceNothingIsAvailable() {
    // The service leaves the bus: the name is no longer owned and the bus starts nothing.
    m_service.reset();
    QVERIFY(waitUntil([&] { return !m_notifications->isAvailable(); }));
    // No bus at all (a session without D-Bus).
    FreedesktopNotifications none(QDBusConnection(QStringLiteral("kelvo-no-such-bus")));
    QVERIFY(!none.isAvailable());
    // Showing there sends nothing and does not crash.
    none.show(QStringLiteral("k"), QStringLiteral("alice1"), QStringLiteral("hi"), [] {});
}

QTEST_GUILESS_MAIN(TestFreedesktopNotifications)
#include "tst_freedesktopnotifications.moc"
