// A dropped connection got back by the whole client: the real kelvo-server stopped (SIGTERM)
// or killed (SIGKILL) under a logged-in client with a PM window and a conference room open,
// then started again on the same port with the same database. The client logs in again by
// itself, re-enters its room, keeps its windows and opens no box; a refused login stops it; the
// setting off leaves the session closed.

#include "app/wholeclient.h"
#include "conference/conferencemembers.h"
#include "conference/frmconf.h"
#include "protocol/reconnectcontroller.h"
#include "support/serverfixture.h"
#include "wire/wirecodec.h"

#include <QLabel>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <memory>

using Hostile::WholeClient;

namespace {

const QString Room = QStringLiteral("kelvoroom");
const QStringList Accounts{"--add-user", "alice1:secret1", "--add-user", "bobby1:secret2"};
const QString LostNotice = QStringLiteral("The connection to the server was lost. Reconnecting...");
const QString BackNotice = QStringLiteral("Connected to the server again.");
constexpr int StepMs = 30000;

} // namespace

class TestReconnectEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void backInTheRoomAfterARestart_data();
    void backInTheRoomAfterARestart();
    void aRefusedLoginStopsIt_data();
    void aRefusedLoginStopsIt();
    void theSettingOffLeavesTheSessionClosed();
    void theStatusBarButtons();

private:
    // The client logged in as alice1 with a PM window to bobby1 and the conference room open.
    bool setUp();
    // The server gone the way `how` says, the client reconnecting.
    bool dropServer(const QString& how);
    QString reconnectText() const;
    QString statusText() const;

    std::unique_ptr<ServerFixture> m_server;
    std::unique_ptr<WholeClient> m_c;
    frmPM* m_pm = nullptr;
    frmConf* m_conf = nullptr;
};

void TestReconnectEndToEnd::init() {
    m_server = std::make_unique<ServerFixture>();
    QVERIFY2(m_server->start(Accounts), qPrintable(m_server->lastError()));
}

void TestReconnectEndToEnd::cleanup() {
    m_pm = nullptr;
    m_conf = nullptr;
    m_c.reset();
    m_server.reset();
}

bool TestReconnectEndToEnd::setUp() {
    m_c = std::make_unique<WholeClient>(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
    if (!m_server->trustIn(m_c->home.path()))
        return false;
    // No jitter: the pauses are 1 s, 2 s, 4 s...
    m_c->client.reconnect().setRandomSource([] { return 0.0; });
    if (!m_c->logIn(QStringLiteral("alice1"), QStringLiteral("secret1"), [] {}))
        return false;
    m_c->client.pm().OpenPMWindow(QStringLiteral("bobby1"));
    m_pm = m_c->pmWindow(QStringLiteral("bobby1"));
    m_c->conference.OpenRoom(Room);
    m_conf = m_c->windows.find<frmConf>();
    return m_pm && m_conf &&
           waitUntil([&] { return m_conf->members().contains(QStringLiteral("alice1")); }, StepMs);
}

bool TestReconnectEndToEnd::dropServer(const QString& how) {
    const bool gone = how == QLatin1String("SIGKILL") ? m_server->kill() : m_server->stop();
    return gone && waitUntil([&] { return m_c->client.reconnect().isReconnecting(); }, StepMs);
}

QString TestReconnectEndToEnd::reconnectText() const {
    const auto* label = m_c->mainWindow->findChild<QLabel*>(QStringLiteral("sbReconnectText"));
    return label && !label->isHidden() ? label->text() : QString();
}

QString TestReconnectEndToEnd::statusText() const {
    const auto* label = m_c->mainWindow->findChild<QLabel*>(QStringLiteral("sbConnectText"));
    return label ? label->text() : QString();
}

void TestReconnectEndToEnd::backInTheRoomAfterARestart_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("stopped") << "SIGTERM";
    QTest::newRow("killed") << "SIGKILL";
}

void TestReconnectEndToEnd::backInTheRoomAfterARestart() {
    QFETCH(QString, how);
    QVERIFY(setUp());
    const QList<QWidget*> windowsBefore = m_c->windows.openWindows();
    const qsizetype boxesBefore = m_c->messages.calls().size();
    const QString pmCaption = m_pm->windowTitle();
    const QString confCaption = m_conf->windowTitle();
    auto* send = m_pm->findChild<QPushButton*>(QStringLiteral("cmdSend"));
    auto* box = m_pm->findChild<QWidget*>(QStringLiteral("txtSendMsg"));
    auto* confBox = m_conf->findChild<QWidget*>(QStringLiteral("txtSendMsg"));

    QVERIFY(dropServer(how));
    // Lost: told in each conversation, sending off, the countdown in the status bar.
    QVERIFY(m_c->conversationText(QStringLiteral("bobby1")).contains(LostNotice));
    QVERIFY(!box->isEnabled());
    QVERIFY(!send->isEnabled());
    QVERIFY(!confBox->isEnabled());
    QVERIFY2(reconnectText().startsWith(QStringLiteral("Reconnecting")),
             qPrintable(reconnectText()));
    QCOMPARE(statusText(), QStringLiteral("-> Disconnected"));

    QVERIFY2(m_server->startOnSamePort(Accounts), qPrintable(m_server->lastError()));
    QVERIFY(
        waitUntil([&] { return m_c->session.CurrentUser() == QStringLiteral("alice1"); }, StepMs));
    QCOMPARE(statusText(), QStringLiteral("-> Connected [alice1]"));
    QVERIFY(
        waitUntil([&] { return m_conf->members().contains(QStringLiteral("alice1")); }, StepMs));
    QCOMPARE(m_conf->strConfName(), Room);
    QVERIFY(confBox->isEnabled());
    QVERIFY(box->isEnabled());
    QVERIFY(m_c->conversationText(QStringLiteral("bobby1")).contains(BackNotice));
    QCOMPARE(reconnectText(), QString());

    // The server has alice1 in the room again: bobby1, entering it, finds her there.
    ScriptedClient bob;
    QVERIFY(bob.connectTo(m_server->port()));
    QVERIFY(bob.logIn(QStringLiteral("bobby1"), QStringLiteral("secret2")));
    QVERIFY2(bob.enterRoom(Room).contains(QStringLiteral("alice1")), bob.received().constData());
    QVERIFY(waitUntil([&] { return m_conf->members().contains(QStringLiteral("bobby1")); }));

    // No window came or went, no box was shown, the captions are the same.
    QCOMPARE(m_c->windows.openWindows(), windowsBefore);
    QCOMPARE(m_c->messages.calls().size(), boxesBefore);
    QCOMPARE(m_pm->windowTitle(), pmCaption);
    QCOMPARE(m_conf->windowTitle(), confCaption);
}

void TestReconnectEndToEnd::aRefusedLoginStopsIt_data() {
    QTest::addColumn<QStringList>("restartWith");
    QTest::addColumn<QString>("told");
    QTest::newRow("password changed meanwhile")
        << QStringList{"--add-user", "alice1:changed9"} << "refused the login details";
    QTest::newRow("client version refused")
        << (Accounts + QStringList{"--min-version", "99.0"}) << "newer version";
}

void TestReconnectEndToEnd::aRefusedLoginStopsIt() {
    QFETCH(QStringList, restartWith);
    QFETCH(QString, told);
    QVERIFY(setUp());
    const QList<QWidget*> windowsBefore = m_c->windows.openWindows();
    const qsizetype boxesBefore = m_c->messages.calls().size();
    QVERIFY(dropServer(QStringLiteral("SIGTERM")));
    QVERIFY2(m_server->startOnSamePort(restartWith), qPrintable(m_server->lastError()));
    QVERIFY(waitUntil([&] { return !m_c->client.reconnect().isReconnecting(); }, StepMs));

    // Told once, in a box; nothing more is tried.
    QCOMPARE(m_c->messages.calls().size(), boxesBefore + 1);
    QVERIFY2(m_c->messages.calls().constLast().text.contains(told),
             qPrintable(m_c->messages.calls().constLast().text));
    QCOMPARE(reconnectText(), QStringLiteral("Reconnecting stopped"));
    QCOMPARE(statusText(), QStringLiteral("-> Disconnected"));
    // The server logs each connection it accepts.
    const auto connections = [&] { return m_server->log().count(QStringLiteral("opened (")); };
    const qsizetype opened = connections();
    QTest::qWait(2500);
    QVERIFY(m_c->session.isClosed());
    QCOMPARE(m_c->session.CurrentUser(), QString());
    QCOMPARE(connections(), opened);
    QCOMPARE(m_c->windows.openWindows(), windowsBefore);
}

void TestReconnectEndToEnd::theSettingOffLeavesTheSessionClosed() {
    QVERIFY(setUp());
    m_c->client.settings().Reconnect = 0;
    QVERIFY(m_server->stop());
    QVERIFY(waitUntil([&] { return statusText() == QStringLiteral("-> Disconnected"); }, StepMs));
    QVERIFY2(m_server->startOnSamePort(Accounts), qPrintable(m_server->lastError()));
    QTest::qWait(2500);
    QVERIFY(!m_c->client.reconnect().isReconnecting());
    QVERIFY(m_c->session.isClosed());
    QCOMPARE(reconnectText(), QString());
    QVERIFY(!m_c->conversationText(QStringLiteral("bobby1")).contains(LostNotice));
    QVERIFY(!m_pm->findChild<QPushButton*>(QStringLiteral("cmdSend"))->isEnabled());
}

// "Reconnect Now" starts the next attempt at once; "Stop" ends the reconnecting for good.
void TestReconnectEndToEnd::theStatusBarButtons() {
    QVERIFY(setUp());
    ReconnectController& reconnect = m_c->client.reconnect();
    QVERIFY(dropServer(QStringLiteral("SIGTERM")));
    QVERIFY(waitUntil([&] { return reconnect.state() == ReconnectController::State::Waiting; }));
    auto* now = m_c->mainWindow->findChild<QToolButton*>(QStringLiteral("cmdReconnectNow"));
    auto* stop = m_c->mainWindow->findChild<QToolButton*>(QStringLiteral("cmdReconnectStop"));
    QVERIFY(now && stop && !now->isHidden() && !stop->isHidden());

    const int failed = reconnect.failedAttempts();
    QTest::mouseClick(now, Qt::LeftButton);
    QVERIFY(reconnect.state() != ReconnectController::State::Waiting);
    QVERIFY(waitUntil([&] { return reconnect.failedAttempts() == failed + 1; }, StepMs));

    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(reconnect.state(), ReconnectController::State::Idle);
    QCOMPARE(reconnectText(), QString());
    QVERIFY(now->isHidden() && stop->isHidden());
    QVERIFY2(m_server->startOnSamePort(Accounts), qPrintable(m_server->lastError()));
    QTest::qWait(2500);
    QVERIFY(m_c->session.isClosed());
    QCOMPARE(m_c->session.CurrentUser(), QString());
}

QTEST_MAIN(TestReconnectEndToEnd)
#include "tst_reconnect_e2e.moc"
