// Offline messages across links that real networks make: the real kelvo-server and the real
// client with a proxy between them that passes the server's bytes in 1,400-byte pieces 60 ms
// apart, and cuts a connection in the middle of "+OM". Every message ends up in omess.db
// exactly once.

#include "offline/offlinemessagestore.h"
#include "protocol/session.h"
#include "support/serverfixture.h"
#include "support/testclient.h"
#include "support/testproxy.h"

#include <QHash>
#include <QtTest>

namespace {

constexpr int Senders = 8;
constexpr int PerSender = 125; // within the server's burst for one connection
constexpr int Messages = Senders * PerSender;

QString senderName(int n) {
    return QStringLiteral("sender%1").arg(n);
}

QString messageText(int sender, int n) {
    return QStringLiteral("message%%") + QString::number(n) + QStringLiteral("%%from%%") +
           senderName(sender);
}

} // namespace

class TestOfflineLinkEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void slowLinkToAPlainClient();
    void slowLinkCutInTheMiddle();

private:
    // Leaves Messages offline messages for alice1 on the server; the bytes of their texts.
    void storeOfflineMessages();
    // Logs alice1 in through the login window via the proxy; true once logged in.
    bool logIn(TestClient& client);
    // The messages in the database: text -> how often.
    QHash<QString, int> storedMessages(TestClient& client);
    void checkExactlyOnce(TestClient& client);

    std::unique_ptr<ServerFixture> m_server;
    std::unique_ptr<TestProxy> m_proxy;
    qint64 m_textBytes = 0;
};

void TestOfflineLinkEndToEnd::init() {
    m_server = std::make_unique<ServerFixture>();
    QStringList arguments{"--add-user", "alice1:secret1"};
    for (int s = 0; s < Senders; ++s)
        arguments << "--add-user" << senderName(s) + QStringLiteral(":secret2");
    QVERIFY2(m_server->start(arguments), qPrintable(m_server->lastError()));
    m_proxy = std::make_unique<TestProxy>(m_server->port());
    QVERIFY(m_proxy->listen());
    storeOfflineMessages();
}

void TestOfflineLinkEndToEnd::cleanup() {
    m_proxy.reset();
    m_server.reset();
}

void TestOfflineLinkEndToEnd::storeOfflineMessages() {
    m_textBytes = 0;
    for (int s = 0; s < Senders; ++s) {
        ScriptedClient sender;
        QVERIFY(sender.connectTo(m_server->port()));
        QVERIFY(sender.logIn(senderName(s), "secret2"));
        for (int n = 0; n < PerSender; ++n) {
            const QString text = messageText(s, n);
            // The entry as "+OM" carries it: text, sender, time, id and their separators.
            m_textBytes += text.size() + senderName(s).size() + 19 + 4 + 16;
            sender.send(Command::PM(senderName(s), "alice1", text, "Arial", "10", ""));
        }
        QVERIFY(sender.waitForCount(" ## +UNO /$/ alice1", PerSender, 20000));
    }
}

bool TestOfflineLinkEndToEnd::logIn(TestClient& client) {
    client.startMainWindow();
    if (!client.typeLogIn("alice1", "secret1"))
        return false;
    if (waitUntil([&] { return client.session.CurrentUser() == u"alice1"; }, 20000))
        return true;
    qWarning("not logged in; boxes: %s; server: %s",
             qPrintable(client.messages.texts().join(" | ")),
             qPrintable(m_server->log().right(1500)));
    return false;
}

QHash<QString, int> TestOfflineLinkEndToEnd::storedMessages(TestClient& client) {
    QHash<QString, int> counts;
    OfflineMessageStore db(client.paths.databaseFile());
    const QList<StoredMessage> rows = db.selectMessages("alice1");
    for (const StoredMessage& row : rows)
        ++counts[row.message];
    return counts;
}

void TestOfflineLinkEndToEnd::checkExactlyOnce(TestClient& client) {
    waitUntil([&] { return storedMessages(client).size() >= Messages; }, 30000);
    const QHash<QString, int> counts = storedMessages(client);
    if (counts.size() != Messages)
        qWarning("boxes: %s; server: %s", qPrintable(client.messages.texts().join(" | ")),
                 qPrintable(m_server->log().right(1200)));
    QCOMPARE(counts.size(), Messages);
    for (int s = 0; s < Senders; ++s) {
        for (int n = 0; n < PerSender; ++n)
            QCOMPARE(counts.value(messageText(s, n)), 1);
    }
    // The server keeps none of them any more.
    ScriptedClient again;
    QVERIFY(again.connectTo(m_server->port()));
    QVERIFY(again.logIn("alice1", "secret1"));
    const QByteArray rest = again.received() + again.sync();
    QVERIFY2(!rest.contains("message%%"), rest.left(300).constData());
}

// A client of the plain protocol (the proxy lets no TLS through): nothing marks where "+OM"
// ends, and the record stream waits out the link's pauses instead of cutting the record.
void TestOfflineLinkEndToEnd::slowLinkToAPlainClient() {
    m_proxy->setPlainOnly(true);
    m_proxy->setPieces(1400, 60);
    TestClient client(m_proxy->hostText());
    QVERIFY(logIn(client));
    QVERIFY(!client.session.isEncrypted());
    checkExactlyOnce(client);
    QCOMPARE(client.messages.warnings(), QStringList());
}

// Our client and our server: framed records over TLS. The first login's connection is cut at
// a third of the bytes of "+OM"; the next login gets what was not confirmed, and what was
// stored and not yet confirmed is not stored twice.
void TestOfflineLinkEndToEnd::slowLinkCutInTheMiddle() {
    m_proxy->setPieces(1400, 60);
    // The handshake and the login's first records take some 4 KB; then a third of "+OM".
    m_proxy->setCutAfter(4000 + m_textBytes / 3);
    TestClient client(m_proxy->hostText());
    client.messages.setDefaultAnswer(MsgBox::Yes); // the server's own certificate
    QVERIFY(logIn(client));
    QVERIFY(client.session.isExtended());
    QVERIFY(waitUntil([&] { return m_proxy->cutDone(); }, 30000));
    QVERIFY(waitUntil([&] { return client.session.isClosed(); }, 10000));
    const int first = int(storedMessages(client).size());
    QVERIFY2(first < Messages, qPrintable(QString::number(first)));
    // The password never crossed the link in the clear.
    QVERIFY(!m_proxy->capture().contains("secret1"));
    QVERIFY(!m_proxy->capture().contains("message%%"));

    // A new login from the same folder, on a link that is not cut.
    client.client.login().showLogin();
    QVERIFY(waitUntil([&] { return client.login() != nullptr; }));
    QVERIFY(client.typeLogIn("alice1", "secret1"));
    QVERIFY(waitUntil([&] { return client.session.CurrentUser() == u"alice1"; }, 20000));
    checkExactlyOnce(client);
}

QTEST_MAIN(TestOfflineLinkEndToEnd)
#include "tst_offlinelink_e2e.moc"
