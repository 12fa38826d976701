// Two kelvo-server nodes on a NATS server that speaks only TLS, with a CA and certificates the
// test makes: the nodes find each other and a PM crosses; a node that would trust another CA,
// expect another name or talk in clear text does not join.

#include "serverscenario.h"
#include "support/natscluster.h"
#include "support/serverfixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <array>

using Scenario::record;

namespace {

const QStringList Users = {"alice1", "bobby2"};
const QString BusName = QStringLiteral("kelvo-bus");

} // namespace

class tst_ServerClusterTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nodesTalkOverTls();
    void nodeWithoutTheRightCheckStaysOut_data();
    void nodeWithoutTheRightCheckStaysOut();

private:
    bool openssl(const QStringList& arguments);
    QString file(const QString& name) const { return m_dir.filePath(name); }
    QStringList busArguments(const QString& ca, const QString& name) const;

    QTemporaryDir m_dir;
    QProcess m_nats;
    QString m_natsLog;
    quint16 m_natsPort = 0;
    std::array<ServerFixture, 2> m_nodes;
};

bool tst_ServerClusterTls::openssl(const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "openssl" << arguments.join(' ') << p.readAll();
        return false;
    }
    return true;
}

QStringList tst_ServerClusterTls::busArguments(const QString& ca, const QString& name) const {
    QStringList arguments = {"--bus", QStringLiteral("tls://127.0.0.1:%1").arg(m_natsPort),
                             "--bus-ca", ca};
    if (!name.isEmpty())
        arguments << "--bus-tls-name" << name;
    return arguments;
}

void tst_ServerClusterTls::initTestCase() {
    QVERIFY(m_dir.isValid());
    // A CA, a certificate of the bus's name signed by it, and a second CA that signed nothing.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    QVERIFY(openssl(QStringList{"req", "-x509"} + ec +
                    QStringList{"-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2",
                                "-subj", "/CN=kelvo test CA"}));
    QVERIFY(openssl(QStringList{"req", "-x509"} + ec +
                    QStringList{"-keyout", file("other.key"), "-out", file("other.pem"), "-days",
                                "2", "-subj", "/CN=another CA"}));
    QVERIFY(openssl(QStringList{"req"} + ec +
                    QStringList{"-keyout", file("bus.key"), "-out", file("bus.csr"), "-subj",
                                "/CN=" + BusName}));
    QFile extensions(file("bus.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=DNS:" + BusName.toUtf8() + "\n");
    extensions.close();
    QVERIFY(openssl({"x509", "-req", "-in", file("bus.csr"), "-CA", file("ca.pem"), "-CAkey",
                     file("ca.key"), "-CAcreateserial", "-out", file("bus.pem"), "-days", "2",
                     "-extfile", file("bus.ext")}));

    m_natsPort = FreeLocalPort();
    m_nats.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_nats, &QProcess::readyRead, this, [this]() { m_natsLog += m_nats.readAll(); });
    m_nats.start(NatsCluster::serverBinary(),
                 {"-a", "127.0.0.1", "-p", QString::number(m_natsPort), "--tls", "--tlscert",
                  file("bus.pem"), "--tlskey", file("bus.key")});
    QVERIFY2(m_nats.waitForStarted(10000), qPrintable(NatsCluster::serverBinary()));
    QTRY_VERIFY2_WITH_TIMEOUT(m_natsLog.contains("Server is ready"), qPrintable(m_natsLog), 15000);

    for (int i = 0; i < 2; ++i)
        QVERIFY2(m_nodes[i].start(Scenario::accounts(Users) +
                                  busArguments(file("ca.pem"), BusName) +
                                  QStringList{"--node", QStringLiteral("tls%1").arg(i)}),
                 qPrintable(m_nodes[i].lastError()));
    for (int i = 0; i < 2; ++i)
        QVERIFY2(m_nodes[i].waitForLog("cluster: 2 nodes live", 15000),
                 qPrintable(m_nodes[i].log()));
}

void tst_ServerClusterTls::cleanupTestCase() {
    for (ServerFixture& node : m_nodes)
        node.stop();
    m_nats.terminate();
    m_nats.waitForFinished(10000);
}

void tst_ServerClusterTls::nodesTalkOverTls() {
    auto bob = Scenario::logIn(m_nodes[1], "bobby2");
    QVERIFY(bob);
    auto alice = Scenario::logIn(m_nodes[0], "alice1");
    QVERIFY(alice);
    // Adding an online buddy answers "+LOn" at once: bobby2's login has crossed the bus.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            alice->send(Command::AB("alice1", "bobby2"));
            return alice->sync().contains(record("+LOn", {"bobby2"}));
        }(),
        10000);
    alice->send(Command::PM("alice1", "bobby2", "over%%tls", "Arial", "10", ""));
    QVERIFY(bob->waitForBytes(record("+PM", {"alice1", "over%%tls", "Arial", "10", ""})));
    QCOMPARE(alice->sync(), QByteArray()); // delivered live, nothing stored
}

void tst_ServerClusterTls::nodeWithoutTheRightCheckStaysOut_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("another CA") << busArguments(file("other.pem"), BusName);
    QTest::newRow("another name") << busArguments(file("ca.pem"), "elsewhere.test");
    // The address's host is the name checked when none is given: the certificate names the bus.
    QTest::newRow("no name given") << busArguments(file("ca.pem"), QString());
    QTest::newRow("clear text") << QStringList{
        "--bus", QStringLiteral("nats://127.0.0.1:%1").arg(m_natsPort)};
}

void tst_ServerClusterTls::nodeWithoutTheRightCheckStaysOut() {
    QFETCH(QStringList, arguments);
    ServerFixture stranger;
    const qsizetype from = m_nodes[0].log().size();
    // The check fails at the start or just after it, and the node says why: it ends at once (it
    // could not subscribe), goes on alone (the client gave up), or keeps trying. It never
    // joins.
    stranger.start(arguments + QStringList{"--node", "stranger"});
    QTRY_VERIFY2_WITH_TIMEOUT(stranger.log().contains("bus: cannot subscribe to the bus: ") ||
                                  stranger.log().contains("bus: closed for good (") ||
                                  stranger.log().contains("bus: not connected ("),
                              qPrintable(stranger.log()), 10000);
    if (stranger.log().contains("bus: cannot subscribe to the bus: "))
        QTRY_VERIFY_WITH_TIMEOUT(!stranger.isRunning(), 10000); // it ends by itself
    else
        QVERIFY(stranger.stop());
    QVERIFY2(!stranger.log().contains("bus: connected"), qPrintable(stranger.log()));
    // Heartbeats go twice a second: a node that got in would have been seen by now.
    QTest::qWait(1000);
    QVERIFY(!m_nodes[0].log().mid(from).contains("cluster: 3 nodes live"));
}

QTEST_GUILESS_MAIN(tst_ServerClusterTls)
#include "tst_serverclustertls.moc"
