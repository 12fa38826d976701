// Two users talk through the real kelvo-server: the client under test (its session, its
// dispatcher and its PM windows) and a scripted partner connection. Between the client and the
// server sits a relay that keeps every byte the client sends, so the test sees the exact
// commands on the wire as well as what the partner receives.

#include "support/pmtestcontext.h"

#include "messaging/conversationcommands.h"
#include "messaging/conversationview.h"
#include "messaging/sendbox.h"
#include "protocol/appconstants.h"
#include "support/recordinglistener.h"
#include "support/serverfixture.h"

#include <QFontInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace PMTest;

namespace {

// Forwards one client connection to 127.0.0.1:`target` and back, keeping what the client sent.
// It passes no TLS (a connection that starts a handshake is closed), so the client speaks the
// plain protocol through it and the bytes it keeps are that protocol's.
class RecordingRelay : public QObject {
public:
    explicit RecordingRelay(quint16 target)
        : m_target(target) {
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = m_listener.nextPendingConnection())
                connect(next, &QTcpSocket::readyRead, this, [this, next] { firstBytes(next); });
        });
    }
    QString hostText() const { return QStringLiteral("127.0.0.1:%1").arg(m_listener.serverPort()); }

    QByteArray fromClient;

private:
    void firstBytes(QTcpSocket* next) {
        next->disconnect(this);
        if (m_client || next->peek(1) == QByteArray(1, char(0x16))) {
            next->abort();
            return;
        }
        m_client = next;
        // Written while the upstream connection is still being made, the bytes wait in its
        // buffer.
        m_upstream.connectToHost(QHostAddress::LocalHost, m_target);
        const auto pass = [this] {
            const QByteArray bytes = m_client->readAll();
            fromClient += bytes;
            m_upstream.write(bytes);
        };
        connect(m_client, &QTcpSocket::readyRead, this, pass);
        connect(&m_upstream, &QTcpSocket::readyRead, this,
                [this] { m_client->write(m_upstream.readAll()); });
        connect(m_client, &QTcpSocket::disconnected, &m_upstream, &QTcpSocket::disconnectFromHost);
        connect(&m_upstream, &QTcpSocket::disconnected, m_client, &QTcpSocket::disconnectFromHost);
        pass();
    }

    quint16 m_target;
    QTcpServer m_listener;
    QPointer<QTcpSocket> m_client;
    QTcpSocket m_upstream;
};

QString lastLine(frmPM* window) {
    return window->findChild<ConversationView*>(QStringLiteral("brwMessage"))
        ->toDocument()
        ->lastBlock()
        .text()
        .replace(QChar::Nbsp, QLatin1Char(' '));
}

} // namespace

class TestPMEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void twoUsersExchangeMessages();
    void serverMessageOpensAWindowThatCannotSend();

private:
    // The client under test logs in through the relay as alice1.
    bool clientLogsIn();

    std::unique_ptr<ServerFixture> m_server;
    std::unique_ptr<RecordingRelay> m_relay;
    RecordingListener m_login;
    std::unique_ptr<PMTestContext> m_t;
    QString m_loginResult;
};

void TestPMEndToEnd::init() {
    m_server = std::make_unique<ServerFixture>();
    m_t = std::make_unique<PMTestContext>();
    m_loginResult.clear();
    m_login.onRecord = [this](const HeardRecord& record) {
        if (record.name != u"CheckLogin")
            return;
        m_loginResult = record.fields.at(0);
        if (m_loginResult == QLatin1String("Login=True"))
            m_t->session.setCurrentUser(QStringLiteral("alice1"));
    };
    m_t->dispatcher.addListener(m_login);
}

void TestPMEndToEnd::cleanup() {
    m_t.reset();
    m_relay.reset();
    m_server.reset();
}

bool TestPMEndToEnd::clientLogsIn() {
    m_relay = std::make_unique<RecordingRelay>(m_server->port());
    m_t->session.connectToHost(m_relay->hostText());
    if (!waitUntil([&] { return m_t->session.isConnected(); }))
        return false;
    m_t->session.send(
        Command::LI(QStringLiteral("alice1"), QStringLiteral("secret1"), App::ClientVersion));
    return waitUntil([&] { return !m_loginResult.isEmpty(); }, 15000) &&
           m_loginResult == QLatin1String("Login=True");
}

void TestPMEndToEnd::twoUsersExchangeMessages() {
    QVERIFY2(m_server->start({"--add-user", "alice1:secret1", "--add-user", "bobby1:secret2"}),
             qPrintable(m_server->lastError()));
    QVERIFY(clientLogsIn());
    ScriptedClient bobby;
    QVERIFY(bobby.connectTo(m_server->port()));
    QVERIFY(bobby.logIn(QStringLiteral("bobby1"), QStringLiteral("secret2")));
    bobby.clearReceived();

    // The partner writes; the client's window for him opens with his line.
    bobby.send(Command::PM(QStringLiteral("bobby1"), QStringLiteral("ALICE1"),
                           QStringLiteral("hello%%alice%%<b>not%%bold</b>"),
                           QStringLiteral("Arial"), QStringLiteral("12"), QStringLiteral("I")));
    QVERIFY(waitUntil([&] { return m_t->pm.findPMWindow(QStringLiteral("bobby1")); }, 10000));
    frmPM* w = m_t->pm.findPMWindow(QStringLiteral("bobby1"));
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("bobby1 - Instant Message"));
    QCOMPARE(lastLine(w), QStringLiteral("bobby1:  hello alice <b>not bold</b> "));
    QVERIFY(w->statusText().startsWith(QStringLiteral("Last IM Received: ")));
    QVERIFY(m_t->messages.texts().isEmpty());

    // The client answers: its typed line goes out as the exact cmdPM, and the partner gets
    // the "+PM" the server makes of it.
    auto* box = w->findChild<SendBox*>(QStringLiteral("txtSendMsg"));
    const QString font = box->font().family();
    const QString size = ConversationCommands::fontSizeText(QFontInfo(box->font()).pointSizeF());
    const qsizetype sentBefore = m_relay->fromClient.size();
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(box, QStringLiteral("hi  bob %% how are you"));
    QTest::keyClick(box, Qt::Key_Return);

    const QByteArray received = Wire::toWire(Wire::buildRecord(
        u"+PM", {QStringLiteral("alice1"), QStringLiteral("hi%%bob%%how%%are%%you"), font, size,
                 QString()}));
    QVERIFY2(bobby.waitForBytes(received, 10000), bobby.received().constData());
    QCOMPARE(bobby.takeReceived(), received);
    QCOMPARE(m_relay->fromClient.mid(sentBefore),
             QByteArray(" ## cmdPM /:/ alice1 /:/ bobby1 /:/ hi%%bob%%how%%are%%you /:/ ") +
                 font.toLatin1() + " /:/ " + size.toLatin1() + " /:/ ");
    QCOMPARE(lastLine(w), QStringLiteral("alice1:  hi bob how are you "));

    // A bold line from the client keeps its style letter on the way.
    w->findChild<QAction*>(QStringLiteral("mnuEditBold"))->trigger();
    QTest::keyClicks(box, QStringLiteral(":)"));
    QTest::keyClick(box, Qt::Key_Return);
    const QByteArray bold = Wire::toWire(Wire::buildRecord(
        u"+PM", {QStringLiteral("alice1"), QStringLiteral(":)"), font, size, "B"}));
    QVERIFY(bobby.waitForBytes(bold, 10000));
    QCOMPARE(bobby.sync(), bold);
}

void TestPMEndToEnd::serverMessageOpensAWindowThatCannotSend() {
    QVERIFY2(m_server->start({"--add-user", "alice1:secret1", "--motd", "Welcome to Kelvo"}),
             qPrintable(m_server->lastError()));
    QVERIFY(clientLogsIn());
    QVERIFY(waitUntil([&] { return m_t->pm.findPMWindow(QStringLiteral("IM Server")); }, 10000));
    frmPM* w = m_t->pm.findPMWindow(QStringLiteral("IM Server"));
    QCOMPARE(w->windowTitle(), QStringLiteral("IM Server - Instant Message"));
    QCOMPARE(lastLine(w), QStringLiteral("IM Server:  Welcome to Kelvo "));
    QVERIFY(!w->findChild<SendBox*>(QStringLiteral("txtSendMsg"))->isEnabled());
    QVERIFY(!w->findChild<QWidget*>(QStringLiteral("cmdSend"))->isEnabled());
}

QTEST_MAIN(TestPMEndToEnd)
#include "tst_pmendtoend.moc"
