// kelvo-server's TLS: a certificate made at the first start beside the database (its key
// readable by the owner only) or given on the command line, its fingerprint logged at every
// start and shown to clients; TLS 1.2 and 1.3 on the port that also takes plain text; plain-text
// logins and registrations refused unless --plaintext on, without the password being looked at;
// handshakes that stall or break do not hold up anybody else.

#include "serverscenario.h"
#include "support/tlsclient.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <sys/stat.h>

using Scenario::password;

namespace {

const QStringList Users = {QStringLiteral("alice1"), QStringLiteral("bobby1")};

// Every fingerprint the log gives, in order.
QStringList loggedFingerprints(const QString& log) {
    static const QRegularExpression line(
        QStringLiteral("SHA-256 fingerprint ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})"));
    QStringList found;
    for (const QRegularExpressionMatch& m : line.globalMatch(log))
        found << m.captured(1);
    return found;
}

QString beside(const ServerFixture& server, const QString& suffix) {
    QString base = server.databasePath();
    base.chop(QStringLiteral(".db").size());
    return base + suffix;
}

// Waits for the time given, the event loop running (sockets keep working meanwhile).
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestServerTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selfSignedAtFirstStart();
    void givenCertificateAndKey();
    void halfAGeneratedPairIsNotReplaced();
    void bothVersionsAndTheProtocolChoice_data();
    void bothVersionsAndTheProtocolChoice();
    void plainTextRefusedWithoutCheckingThePassword();
    void plainTextAllowedWhenSwitchedOn();
    void brokenAndStalledHandshakesDoNotBlock();
    void stalledHandshakeIsClosedAtItsDeadline();
};

void TestServerTls::selfSignedAtFirstStart() {
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts(Users)), qPrintable(server.lastError()));
    const QString cert = beside(server, QStringLiteral("-cert.pem"));
    const QString key = beside(server, QStringLiteral("-key.pem"));
    QVERIFY(QFile::exists(cert));
    QVERIFY(QFile::exists(key));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(key).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QVERIFY(server.log().contains(QStringLiteral("made a self-signed TLS certificate")));

    QStringList fingerprints = loggedFingerprints(server.log());
    QCOMPARE(fingerprints.size(), 1);
    TlsClient client;
    QVERIFY(client.connectTo(server.port()));
    QCOMPARE(client.peerFingerprint(), fingerprints.first());
    QVERIFY(client.logIn(QStringLiteral("alice1"), password(QStringLiteral("alice1"))));

    // The next start uses the same pair and logs the same fingerprint again.
    const qsizetype from = server.log().size();
    QVERIFY2(server.restart(), qPrintable(server.lastError()));
    QVERIFY(!server.log().mid(from).contains(QStringLiteral("made a self-signed")));
    fingerprints = loggedFingerprints(server.log());
    QCOMPARE(fingerprints.size(), 2);
    QCOMPARE(fingerprints.at(1), fingerprints.at(0));
}

void TestServerTls::givenCertificateAndKey() {
    // A pair made by one server, given to another by its options.
    ServerFixture maker;
    QVERIFY2(maker.start(), qPrintable(maker.lastError()));
    const QString fingerprint = loggedFingerprints(maker.log()).value(0);
    QVERIFY(maker.stop());

    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts(Users) +
                          QStringList{QStringLiteral("--tls-cert"),
                                      beside(maker, QStringLiteral("-cert.pem")),
                                      QStringLiteral("--tls-key"),
                                      beside(maker, QStringLiteral("-key.pem"))}),
             qPrintable(server.lastError()));
    QVERIFY(!QFile::exists(beside(server, QStringLiteral("-key.pem"))));
    QCOMPARE(loggedFingerprints(server.log()), QStringList{fingerprint});
    TlsClient client;
    QVERIFY(client.connectTo(server.port()));
    QCOMPARE(client.peerFingerprint(), fingerprint);

    // A key that does not open is a clear failure at start, not a server without TLS.
    ServerFixture wrong;
    QVERIFY(!wrong.start({QStringLiteral("--tls-cert"), beside(maker, QStringLiteral("-cert.pem")),
                          QStringLiteral("--tls-key"), beside(maker, QStringLiteral("-cert.pem"))},
                         10000));
    QVERIFY2(wrong.log().contains(QStringLiteral("cannot load the key")), qPrintable(wrong.log()));
    ServerFixture alone;
    QVERIFY(!alone.start({QStringLiteral("--tls-cert"), beside(maker, QStringLiteral("-cert.pem"))},
                         10000));
}

void TestServerTls::halfAGeneratedPairIsNotReplaced() {
    // A lost key is not silently replaced by a new pair (clients would see another
    // certificate): the server says what to do and does not start.
    ServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY(server.stop());
    QVERIFY(QFile::remove(beside(server, QStringLiteral("-key.pem"))));
    QVERIFY(!server.start({}, 10000));
    QVERIFY2(server.log().contains(QStringLiteral("exists without")), qPrintable(server.log()));
}

void TestServerTls::bothVersionsAndTheProtocolChoice_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("offer");
    QTest::addColumn<QString>("version");
    QTest::newRow("TLS 1.3, kelvo/1") << int(QSsl::TlsV1_3) << true << "TLSv1.3";
    QTest::newRow("TLS 1.2, kelvo/1") << int(QSsl::TlsV1_2) << true << "TLSv1.2";
    QTest::newRow("TLS 1.3, nothing offered") << int(QSsl::TlsV1_3) << false << "TLSv1.3";
}

void TestServerTls::bothVersionsAndTheProtocolChoice() {
    QFETCH(int, protocol);
    QFETCH(bool, offer);
    QFETCH(QString, version);
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts(Users) +
                          QStringList{QStringLiteral("--plaintext"), QStringLiteral("off")}),
             qPrintable(server.lastError()));
    TlsClient client;
    QVERIFY(client.connectTo(server.port(),
                             offer ? TlsClient::Offer::Extended : TlsClient::Offer::Nothing,
                             QSsl::SslProtocol(protocol)));
    QCOMPARE(client.tlsVersion(), version);
    QCOMPARE(client.isExtended(), offer);
    QVERIFY(client.logIn(QStringLiteral("alice1"), password(QStringLiteral("alice1"))));
    if (!offer) {
        // The plain protocol inside TLS, byte for byte.
        QVERIFY(client.received().startsWith(" ## +LI /$/ Login=True ## +SO /$/  /$/ 10 /$/ True"));
    } else {
        // Frames: a length, then the record without its " ## ".
        const QByteArray first = QByteArray("+LI /$/ Login=True");
        QVERIFY(client.received().startsWith(Wire::encodeFrame(first)));
    }
}

void TestServerTls::plainTextRefusedWithoutCheckingThePassword() {
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts(Users) +
                          QStringList{QStringLiteral("--plaintext"), QStringLiteral("off")}),
             qPrintable(server.lastError()));
    ScriptedClient plain;
    QVERIFY(plain.connectTo(server.port()));
    // More than the throttle's three wrong passwords: none of them counts, none is checked.
    for (int i = 0; i < 4; ++i)
        QVERIFY(!plain.logIn(QStringLiteral("alice1"), password(QStringLiteral("alice1"))));
    QCOMPARE(plain.received().count(" ## +LI /$/ Login=False"), 4);
    QVERIFY(!plain.received().contains("+SO"));
    plain.clearReceived();
    plain.send(Command::RA(QStringLiteral("newuser1"), QStringLiteral("newuser1pw"),
                           QStringLiteral("1.0")));
    QVERIFY(plain.waitForBytes(" ## +RU /$/ INVALID /$/ "));
    QVERIFY(server.waitForLog(QStringLiteral("registration of \"newuser1\" refused: plain text")));
    QVERIFY(server.log().contains(QStringLiteral("login of \"alice1\" refused: plain text")));
    QVERIFY(!server.log().contains(QStringLiteral("wrong user name or password")));
    QVERIFY(!server.log().contains(password(QStringLiteral("alice1"))));

    // Over TLS the same login goes in at once: nothing was counted against it.
    TlsClient secure;
    QVERIFY(secure.connectTo(server.port()));
    QVERIFY(secure.logIn(QStringLiteral("alice1"), password(QStringLiteral("alice1"))));
    // And no account was made by the refused registration.
    TlsClient other;
    QVERIFY(other.connectTo(server.port()));
    QVERIFY(!other.logIn(QStringLiteral("newuser1"), QStringLiteral("newuser1pw")));
}

void TestServerTls::plainTextAllowedWhenSwitchedOn() {
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts(Users) +
                          QStringList{QStringLiteral("--plaintext"), QStringLiteral("on")}),
             qPrintable(server.lastError()));
    QVERIFY(server.log().contains(QStringLiteral("plain-text logins are allowed")));
    ScriptedClient plain;
    QVERIFY(plain.connectTo(server.port()));
    QVERIFY(plain.logIn(QStringLiteral("alice1"), password(QStringLiteral("alice1"))));
    // A plain client and a TLS client see each other.
    TlsClient secure;
    QVERIFY(secure.connectTo(server.port()));
    QVERIFY(secure.logIn(QStringLiteral("bobby1"), password(QStringLiteral("bobby1"))));
    secure.sendCommand({"cmdPM", "bobby1", "alice1", "hi%%there", "Arial", "10", "B"});
    QVERIFY(plain.waitForBytes(" ## +PM /$/ bobby1 /$/ hi%%there /$/ Arial /$/ 10 /$/ B"));
}

void TestServerTls::brokenAndStalledHandshakesDoNotBlock() {
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts(Users)), qPrintable(server.lastError()));
    // One peer sends the first byte of a handshake and stops; another a whole handshake
    // record header and then nonsense; a third a client hello cut in half and stops.
    QTcpSocket stalled;
    stalled.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(stalled.waitForConnected(5000));
    stalled.write(QByteArray(1, '\x16'));
    stalled.flush();
    QTcpSocket broken;
    broken.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(broken.waitForConnected(5000));
    broken.write(QByteArray("\x16\x03\x01\x00\x20", 5) + QByteArray(32, 'x'));
    broken.flush();
    QVERIFY(server.waitForLog(QStringLiteral("TLS handshake failed")));
    QVERIFY(broken.state() == QAbstractSocket::UnconnectedState ||
            broken.waitForDisconnected(5000));

    // An honest client logs in without waiting for either.
    QElapsedTimer timer;
    timer.start();
    TlsClient honest;
    QVERIFY(honest.connectTo(server.port()));
    QVERIFY(honest.logIn(QStringLiteral("alice1"), password(QStringLiteral("alice1"))));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(stalled.state(), QAbstractSocket::ConnectedState);
}

void TestServerTls::stalledHandshakeIsClosedAtItsDeadline() {
    ServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QTcpSocket stalled;
    stalled.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(stalled.waitForConnected(5000));
    stalled.write(QByteArray("\x16\x03\x01", 3));
    stalled.flush();
    pause(1000);
    QCOMPARE(stalled.state(), QAbstractSocket::ConnectedState);
    QVERIFY(server.waitForLog(QStringLiteral("TLS handshake not finished within 10 s"), 15000));
    QVERIFY(stalled.state() == QAbstractSocket::UnconnectedState ||
            stalled.waitForDisconnected(5000));
}

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_servertls.moc"
