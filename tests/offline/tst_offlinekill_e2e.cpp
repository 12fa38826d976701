// A client killed with SIGKILL while it stores a big "+OM" loses nothing and stores nothing
// twice: the real kelvo-server, a proxy that makes the record take seconds to arrive, and a
// client in a process of its own (this test program started again as that client) killed at
// several moments of it. After a last, clean login every message is in omess.db exactly once.

#include "offline/offlinemessagestore.h"
#include "protocol/session.h"
#include "support/serverfixture.h"
#include "support/testclient.h"
#include "support/testproxy.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int Senders = 4;
constexpr int PerSender = 150;
constexpr int Messages = Senders * PerSender;
const char* const ChildOption = "--storing-client";

QString senderName(int n) {
    return QStringLiteral("sender%1").arg(n);
}

QString messageText(int sender, int n) {
    return QStringLiteral("stored%%") + QString::number(n) + QStringLiteral("%%from%%") +
           senderName(sender);
}

// The child: the whole client on `host`, its files in `home`, logging in as alice1 and
// answering Yes to the server's certificate; it runs until it is killed.
int runStoringClient(int argc, char** argv) {
    QApplication app(argc, argv);
    TestClient client(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    client.messages.setDefaultAnswer(MsgBox::Yes);
    client.startMainWindow();
    client.typeLogIn(QStringLiteral("alice1"), QStringLiteral("secret1"));
    return app.exec();
}

QHash<QString, int> storedMessages(const QString& databaseFile) {
    QHash<QString, int> counts;
    OfflineMessageStore db(databaseFile);
    const QList<StoredMessage> rows = db.selectMessages("alice1");
    for (const StoredMessage& row : rows)
        ++counts[row.message];
    return counts;
}

} // namespace

class TestOfflineKillEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedWhileStoringStoresEachMessageOnce();
};

void TestOfflineKillEndToEnd::killedWhileStoringStoresEachMessageOnce() {
    ServerFixture server;
    QStringList arguments{"--add-user", "alice1:secret1"};
    for (int s = 0; s < Senders; ++s)
        arguments << "--add-user" << senderName(s) + QStringLiteral(":secret2");
    QVERIFY2(server.start(arguments), qPrintable(server.lastError()));
    for (int s = 0; s < Senders; ++s) {
        ScriptedClient sender;
        QVERIFY(sender.connectTo(server.port()));
        QVERIFY(sender.logIn(senderName(s), "secret2"));
        for (int n = 0; n < PerSender; ++n)
            sender.send(Command::PM(senderName(s), "alice1", messageText(s, n), "Arial", "10", ""));
        QVERIFY(sender.waitForCount(" ## +UNO /$/ alice1", PerSender, 20000));
    }
    TestProxy proxy(server.port());
    proxy.setPieces(1400, 60);
    QVERIFY(proxy.listen());
    QTemporaryDir home;
    const QString database = home.filePath(QStringLiteral("omess.db"));

    // Killed at several moments: while the record arrives, as soon as its rows are there (the
    // commit done, the confirmation perhaps not sent), and a little after.
    const QList<int> killAfterMs{300, 1200, 2400, -1, -1};
    // A killed child cannot remove its own temporary folders: they go below ours.
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    const QString childTemp = home.filePath(QStringLiteral("child-tmp"));
    QVERIFY(QDir().mkpath(childTemp));
    childEnvironment.insert(QStringLiteral("TMPDIR"), childTemp);
    for (const int delay : killAfterMs) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setProcessEnvironment(childEnvironment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(ChildOption), proxy.hostText(), home.path()});
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        const int before = QFileInfo::exists(database) ? int(storedMessages(database).size()) : 0;
        if (delay >= 0) {
            QTest::qWait(delay);
        } else {
            waitUntil(
                [&] {
                    return QFileInfo::exists(database) && storedMessages(database).size() > before;
                },
                20000);
        }
        child.kill(); // SIGKILL: no clean-up of any kind
        QVERIFY(child.waitForFinished(10000));
    }

    // The last login, clean: everything the server still keeps arrives once.
    TestClient client(QStringLiteral("127.0.0.1:%1").arg(server.port()), home.path());
    client.messages.setDefaultAnswer(MsgBox::Yes);
    client.startMainWindow();
    QVERIFY(client.typeLogIn("alice1", "secret1"));
    QVERIFY(waitUntil([&] { return client.session.CurrentUser() == u"alice1"; }, 20000));
    QVERIFY(client.session.isExtended());
    QVERIFY(waitUntil([&] { return storedMessages(database).size() >= Messages; }, 30000));
    const QHash<QString, int> counts = storedMessages(database);
    QCOMPARE(counts.size(), Messages);
    for (int s = 0; s < Senders; ++s) {
        for (int n = 0; n < PerSender; ++n)
            QCOMPARE(counts.value(messageText(s, n)), 1);
    }
    ScriptedClient again;
    QVERIFY(again.connectTo(server.port()));
    QVERIFY(again.logIn("alice1", "secret1"));
    const QByteArray rest = again.received() + again.sync();
    QVERIFY2(!rest.contains("stored%%"), rest.left(300).constData());
}

int main(int argc, char** argv) {
    if (argc >= 4 && qstrcmp(argv[1], ChildOption) == 0)
        return runStoringClient(argc, argv);
    QApplication app(argc, argv);
    TestOfflineKillEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_offlinekill_e2e.moc"
