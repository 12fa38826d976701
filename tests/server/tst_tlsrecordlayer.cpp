// A server connection's TLS after the handshake, against OpenSSL as the client: a TLS 1.3
// session is taken over by the server's record layer (every TLS 1.3 suite), a TLS 1.2 one stays
// with OpenSSL, and either way bytes pass both ways unchanged; the client's KeyUpdate is
// followed (and answered when it asks for it), records cut anywhere are read whole, a forged,
// oversized or unencrypted record ends the session with the right alert, and close_notify
// ends the input and is sent back. The client's end is a pair of memory buffers, so the test
// sees every byte the server sends. Then the same against the real server on 127.0.0.1: a
// KeyUpdate alone is answered at once, and a forged record right behind a keep-alive closes
// the connection with the alert, though nothing more comes.

#include "socketchannel.h"
#include "support/serverfixture.h"
#include "tlscontext.h"
#include "wire/framecodec.h"

#include <QTemporaryDir>
#include <QtTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray pattern(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

// One server channel on a socket pair, and an OpenSSL client whose bytes the test carries.
class Session {
public:
    Session(const TlsContext& server, int maxVersion, const char* suites) {
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, m_pair) == 0);
        m_channel = std::make_unique<SocketChannel>(m_pair[0]);
        m_channel->attachTls(server.accept(m_pair[0]));
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(m_ctx, maxVersion);
        if (suites)
            SSL_CTX_set_ciphersuites(m_ctx, suites);
        m_client = SSL_new(m_ctx);
        static const unsigned char alpn[] = "\x07kelvo/1";
        SSL_set_alpn_protos(m_client, alpn, sizeof alpn - 1);
        m_toClient = BIO_new(BIO_s_mem());
        m_fromClient = BIO_new(BIO_s_mem());
        SSL_set_bio(m_client, m_toClient, m_fromClient);
        SSL_set_connect_state(m_client);
    }
    ~Session() {
        m_channel.reset();
        SSL_free(m_client);
        SSL_CTX_free(m_ctx);
        ::close(m_pair[1]);
    }

    bool handshake() {
        bool serverDone = false;
        for (int step = 0; step < 20; ++step) {
            const bool clientDone = SSL_do_handshake(m_client) == 1;
            toServer(takeFromClient());
            if (!serverDone) {
                QString error;
                const auto result = m_channel->handshake(&error);
                if (result == SocketChannel::HandshakeResult::Failed) {
                    qWarning() << "handshake failed:" << error;
                    return false;
                }
                serverDone = result == SocketChannel::HandshakeResult::Done;
            }
            giveClient(fromServer());
            if (clientDone && serverDone)
                return true;
        }
        return false;
    }

    SocketChannel& channel() { return *m_channel; }
    SSL* client() { return m_client; }

    // What the client has written, as bytes on the wire.
    QByteArray takeFromClient() {
        QByteArray bytes;
        char chunk[16384];
        int n = 0;
        while ((n = BIO_read(m_fromClient, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, n);
        return bytes;
    }
    void toServer(QByteArrayView bytes) {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_pair[1], bytes.data() + at, size_t(bytes.size() - at), 0);
            QVERIFY(n > 0);
            at += n;
        }
    }
    QByteArray fromServer() {
        QByteArray bytes;
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::recv(m_pair[1], chunk, sizeof chunk, 0)) > 0)
            bytes.append(chunk, n);
        return bytes;
    }
    void giveClient(QByteArrayView bytes) {
        if (!bytes.isEmpty())
            BIO_write(m_toClient, bytes.data(), int(bytes.size()));
    }

    void clientWrite(QByteArrayView bytes) {
        QCOMPARE(SSL_write(m_client, bytes.data(), int(bytes.size())), int(bytes.size()));
    }
    // Everything the client can read now; *end: the session ended (close_notify or an alert).
    QByteArray clientRead(int* lastError = nullptr) {
        QByteArray bytes;
        char chunk[16384];
        for (;;) {
            const int n = SSL_read(m_client, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, n);
                continue;
            }
            if (lastError)
                *lastError = SSL_get_error(m_client, n);
            return bytes;
        }
    }

    // Everything the server can read now; *result: the last read's return (0 the end, -1).
    QByteArray serverRead(ssize_t* result = nullptr, int* error = nullptr) {
        QByteArray bytes;
        static char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = m_channel->read(buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, n);
                continue;
            }
            if (result)
                *result = n;
            if (error)
                *error = n < 0 ? errno : 0;
            return bytes;
        }
    }
    void serverWrite(QByteArrayView bytes) {
        m_channel->queue(bytes);
        int error = 0;
        QCOMPARE(m_channel->write(&error), SocketChannel::WriteResult::AllSent);
        QVERIFY(!m_channel->hasOutput());
    }

private:
    int m_pair[2] = {-1, -1};
    std::unique_ptr<SocketChannel> m_channel;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_client = nullptr;
    BIO* m_toClient = nullptr;
    BIO* m_fromClient = nullptr;
};

// The record sizes of TLS records laid end to end.
QList<int> recordLengths(const QByteArray& bytes) {
    QList<int> lengths;
    qsizetype at = 0;
    while (bytes.size() - at >= 5) {
        const int length = int(uchar(bytes[at + 3])) << 8 | uchar(bytes[at + 4]);
        lengths.append(length);
        at += 5 + length;
    }
    return lengths;
}

// An OpenSSL client of the real server over TCP, its TLS on memory buffers so the test sees
// and can change every byte.
class WireClient {
public:
    explicit WireClient(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        m_ctx = SSL_CTX_new(TLS_client_method());
        m_ssl = SSL_new(m_ctx);
        static const unsigned char alpn[] = "\x07kelvo/1";
        SSL_set_alpn_protos(m_ssl, alpn, sizeof alpn - 1);
        m_in = BIO_new(BIO_s_mem());
        m_out = BIO_new(BIO_s_mem());
        SSL_set_bio(m_ssl, m_in, m_out);
        SSL_set_connect_state(m_ssl);
    }
    ~WireClient() {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
        ::close(m_fd);
    }

    bool handshake() {
        for (int step = 0; m_connected && step < 20; ++step) {
            const bool done = SSL_do_handshake(m_ssl) == 1;
            sendRaw(written());
            if (done)
                return true;
            const QByteArray bytes = receive(5000);
            if (bytes.isEmpty())
                return false;
            BIO_write(m_in, bytes.constData(), int(bytes.size()));
        }
        return false;
    }
    SSL* ssl() { return m_ssl; }

    // What the client's TLS has written and not sent yet.
    QByteArray written() {
        QByteArray bytes;
        char chunk[16384];
        int n = 0;
        while ((n = BIO_read(m_out, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, n);
        return bytes;
    }
    QByteArray sealed(QByteArrayView body) {
        const QByteArray frame = Wire::encodeFrame(body);
        SSL_write(m_ssl, frame.constData(), int(frame.size()));
        return written();
    }
    void sendRaw(QByteArrayView bytes) {
        if (!bytes.isEmpty())
            ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
    }
    // What the server sends within the time; *closed once it closed the connection.
    QByteArray receive(int timeoutMs, bool* closed = nullptr) {
        QByteArray bytes;
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, bytes.isEmpty() ? timeoutMs : 50) > 0) {
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            bytes.append(chunk, n);
        }
        return bytes;
    }
    // The frames' bodies the server's records hold.
    QList<QByteArray> open(QByteArrayView bytes) {
        BIO_write(m_in, bytes.data(), int(bytes.size()));
        char chunk[16384];
        int n = 0;
        while ((n = SSL_read(m_ssl, chunk, sizeof chunk)) > 0)
            m_frames.feed(QByteArrayView(chunk, n));
        QList<QByteArray> bodies;
        while (m_frames.hasItem())
            bodies.append(m_frames.takeItem().body);
        return bodies;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    FrameDecoder m_frames{FrameDecoder::Limits{}};
};

// A command the server answers at once without an account: a login of version 0.0.
const QByteArray AnsweredAtOnce = "cmdLI /:/ zzany1 /:/ x /:/ 0.0";
const QByteArray ItsAnswer = "+LI /$/ CUgd";

} // namespace

class TlsRecordLayerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bytesPassBothWays_data();
    void bytesPassBothWays();
    void keyUpdateFollowedAndAnswered_data();
    void keyUpdateFollowedAndAnswered();
    void keyUpdateRequestsAnsweredOnce();
    void recordsCutAtEveryByte();
    void brokenRecordEndsTheSession_data();
    void brokenRecordEndsTheSession();
    void closeNotifyBothWays();
    void serverAnswersKeyUpdateAtOnce();
    void serverClosesAfterForgedRecordBehindKeepAlive();

private:
    QTemporaryDir m_dir;
    TlsContext m_server;
};

void TlsRecordLayerTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_server.setUp({}, {}, m_dir.filePath(QStringLiteral("t.db")), &error),
             qPrintable(error));
}

void TlsRecordLayerTest::bytesPassBothWays_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("suites");
    QTest::addColumn<bool>("recordLayer");
    QTest::newRow("TLS 1.3 AES-128-GCM")
        << TLS1_3_VERSION << QByteArray("TLS_AES_128_GCM_SHA256") << true;
    QTest::newRow("TLS 1.3 AES-256-GCM")
        << TLS1_3_VERSION << QByteArray("TLS_AES_256_GCM_SHA384") << true;
    QTest::newRow("TLS 1.3 ChaCha20-Poly1305")
        << TLS1_3_VERSION << QByteArray("TLS_CHACHA20_POLY1305_SHA256") << true;
    QTest::newRow("TLS 1.2 stays with OpenSSL") << TLS1_2_VERSION << QByteArray() << false;
}

void TlsRecordLayerTest::bytesPassBothWays() {
    QFETCH(int, version);
    QFETCH(QByteArray, suites);
    QFETCH(bool, recordLayer);
    Session s(m_server, version, suites.isEmpty() ? nullptr : suites.constData());
    QVERIFY(s.handshake());
    QCOMPARE(s.channel().hasRecordLayer(), recordLayer);
    QVERIFY(s.channel().extendedProtocol());

    // Small pieces, then more than four full records, each way; several sessions' keys in
    // the shared cipher contexts in turn (a second session between the two directions).
    for (const qsizetype size : {qsizetype(1), qsizetype(300), qsizetype(70000)}) {
        const QByteArray up = pattern(size, 'a');
        s.clientWrite(up);
        s.toServer(s.takeFromClient());
        QCOMPARE(s.serverRead(), up);

        Session other(m_server, version, suites.isEmpty() ? nullptr : suites.constData());
        QVERIFY(other.handshake());
        other.serverWrite("other session");
        other.giveClient(other.fromServer());
        QCOMPARE(other.clientRead(), QByteArray("other session"));

        const QByteArray down = pattern(size, 'z');
        s.serverWrite(down);
        const QByteArray wire = s.fromServer();
        if (recordLayer)
            for (const int length : recordLengths(wire))
                QVERIFY(length <= 16384 + 17);
        s.giveClient(wire);
        QCOMPARE(s.clientRead(), down);
    }
}

void TlsRecordLayerTest::keyUpdateFollowedAndAnswered_data() {
    QTest::addColumn<bool>("requested");
    QTest::newRow("update requested") << true;
    QTest::newRow("update not requested") << false;
}

void TlsRecordLayerTest::keyUpdateFollowedAndAnswered() {
    QFETCH(bool, requested);
    Session s(m_server, TLS1_3_VERSION, nullptr);
    QVERIFY(s.handshake());
    QVERIFY(s.channel().hasRecordLayer());
    for (int round = 0; round < 3; ++round) {
        QVERIFY(SSL_key_update(s.client(), requested ? SSL_KEY_UPDATE_REQUESTED
                                                     : SSL_KEY_UPDATE_NOT_REQUESTED) == 1);
        s.clientWrite("after the update, from the client");
        s.toServer(s.takeFromClient());
        QCOMPARE(s.serverRead(), QByteArray("after the update, from the client"));
        // The answer waits to be written: a KeyUpdate of its own (5 bytes, its type and the
        // tag: 22 after the header), and nothing without a request.
        QCOMPARE(s.channel().hasOutput(), requested);
        int error = 0;
        QCOMPARE(s.channel().write(&error), SocketChannel::WriteResult::AllSent);
        const QByteArray answer = s.fromServer();
        QCOMPARE(recordLengths(answer), requested ? QList<int>{22} : QList<int>{});
        s.giveClient(answer);
        s.serverWrite("reply under the server's key");
        s.giveClient(s.fromServer());
        QCOMPARE(s.clientRead(), QByteArray("reply under the server's key"));
    }
}

void TlsRecordLayerTest::keyUpdateRequestsAnsweredOnce() {
    // Requests that come before the answer went out get that one answer: a client that asks
    // without reading cannot make the server's output grow.
    Session s(m_server, TLS1_3_VERSION, nullptr);
    QVERIFY(s.handshake());
    for (int i = 0; i < 20; ++i)
        QVERIFY(SSL_key_update(s.client(), SSL_KEY_UPDATE_REQUESTED) == 1 &&
                SSL_do_handshake(s.client()) == 1);
    s.clientWrite("after twenty updates");
    s.toServer(s.takeFromClient());
    QCOMPARE(s.serverRead(), QByteArray("after twenty updates"));
    s.serverWrite("the reply");
    const QByteArray wire = s.fromServer();
    QCOMPARE(recordLengths(wire), (QList<int>{22, 26})); // one KeyUpdate, then the reply
    s.giveClient(wire);
    QCOMPARE(s.clientRead(), QByteArray("the reply"));
}

void TlsRecordLayerTest::recordsCutAtEveryByte() {
    Session s(m_server, TLS1_3_VERSION, nullptr);
    QVERIFY(s.handshake());
    QByteArray expected;
    for (const qsizetype size : {qsizetype(5), qsizetype(17000), qsizetype(40)}) {
        const QByteArray piece = pattern(size, char('0' + size % 10));
        expected += piece;
        s.clientWrite(piece);
    }
    const QByteArray wire = s.takeFromClient();
    QByteArray got;
    ssize_t result = 0;
    int error = 0;
    for (const char byte : wire) {
        s.toServer(QByteArrayView(&byte, 1));
        got += s.serverRead(&result, &error);
        QCOMPARE(result, ssize_t(-1));
        QCOMPARE(error, EAGAIN);
    }
    QCOMPARE(got, expected);
}

void TlsRecordLayerTest::brokenRecordEndsTheSession_data() {
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<int>("alert");
    QTest::newRow("a byte of the body changed") << QByteArray("body") << SSL_AD_BAD_RECORD_MAC;
    QTest::newRow("a byte of the tag changed") << QByteArray("tag") << SSL_AD_BAD_RECORD_MAC;
    QTest::newRow("the header's length changed") << QByteArray("header") << SSL_AD_BAD_RECORD_MAC;
    QTest::newRow("more than a record may hold")
        << QByteArray("oversized") << SSL_AD_RECORD_OVERFLOW;
    QTest::newRow("an unencrypted record") << QByteArray("plain") << SSL_AD_UNEXPECTED_MESSAGE;
}

void TlsRecordLayerTest::brokenRecordEndsTheSession() {
    QFETCH(QByteArray, damage);
    QFETCH(int, alert);
    Session s(m_server, TLS1_3_VERSION, nullptr);
    QVERIFY(s.handshake());
    s.clientWrite("whole");
    s.clientWrite("a record the network or an attacker changed");
    QByteArray wire = s.takeFromClient();
    const QList<int> lengths = recordLengths(wire);
    QCOMPARE(lengths.size(), 2);
    const qsizetype second = 5 + lengths[0];
    if (damage == "body")
        wire[second + 5 + 3] = char(wire[second + 5 + 3] ^ 0x40);
    else if (damage == "tag")
        wire[wire.size() - 1] = char(wire[wire.size() - 1] ^ 0x01);
    else if (damage == "header")
        wire[second + 4] = char(wire[second + 4] - 1);
    else if (damage == "oversized")
        wire.append("\x17\x03\x03\x41\x01", 5).append(QByteArray(0x4101, 'x'));
    else if (damage == "plain")
        wire[second] = 0x16;
    s.toServer(wire);
    ssize_t result = 0;
    int error = 0;
    // What came before the broken record is handed over, then the session fails.
    QCOMPARE(s.serverRead(&result, &error),
             damage == "oversized"
                 ? QByteArray("whole") + "a record the network or an attacker changed"
                 : QByteArray("whole"));
    QCOMPARE(result, ssize_t(-1));
    QCOMPARE(error, EPROTO);
    QVERIFY(!s.channel().tlsError().isEmpty());
    QVERIFY(!s.channel().hasBufferedInput());
    s.channel().close();

    s.giveClient(s.fromServer());
    int clientError = 0;
    QCOMPARE(s.clientRead(&clientError), QByteArray());
    QCOMPARE(clientError, SSL_ERROR_SSL);
    // OpenSSL reports a received alert as its reason code 1000 + the alert.
    QCOMPARE(ERR_GET_REASON(ERR_peek_last_error()), 1000 + alert);
    ERR_clear_error();
}

void TlsRecordLayerTest::closeNotifyBothWays() {
    Session s(m_server, TLS1_3_VERSION, nullptr);
    QVERIFY(s.handshake());
    s.clientWrite("last words");
    QCOMPARE(SSL_shutdown(s.client()), 0); // sent; the answer comes later
    s.toServer(s.takeFromClient());
    // The data first; the end that came behind it is still to be read (epoll would not say).
    static char buffer[64 * 1024];
    QCOMPARE(s.channel().read(buffer, sizeof buffer), ssize_t(10));
    QCOMPARE(QByteArray(buffer, 10), QByteArray("last words"));
    QVERIFY(s.channel().hasBufferedInput());
    QCOMPARE(s.channel().read(buffer, sizeof buffer), ssize_t(0));
    QVERIFY(!s.channel().hasBufferedInput());
    s.channel().close();
    s.giveClient(s.fromServer());
    QCOMPARE(SSL_shutdown(s.client()), 1); // the server's close_notify arrived
}

void TlsRecordLayerTest::serverAnswersKeyUpdateAtOnce() {
    ServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    WireClient client(server.port());
    QVERIFY(client.handshake());
    QCOMPARE(client.open(client.receive(200)), QList<QByteArray>{}); // nothing before a command
    QVERIFY(SSL_key_update(client.ssl(), SSL_KEY_UPDATE_REQUESTED) == 1);
    // A record with no application data in it: no command to answer, yet the answer comes.
    SSL_write(client.ssl(), "", 0);
    client.sendRaw(client.written());
    const QByteArray answer = client.receive(5000);
    QCOMPARE(recordLengths(answer), QList<int>{22});
    QCOMPARE(client.open(answer), QList<QByteArray>{});
    client.sendRaw(client.sealed(AnsweredAtOnce));
    QCOMPARE(client.open(client.receive(5000)), QList<QByteArray>{ItsAnswer});
}

void TlsRecordLayerTest::serverClosesAfterForgedRecordBehindKeepAlive() {
    ServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    WireClient client(server.port());
    QVERIFY(client.handshake());
    // A keep-alive (which nothing answers), then the forged record.
    QByteArray wire = client.sealed("");
    QByteArray forged = client.sealed(AnsweredAtOnce);
    forged[forged.size() - 1] = char(forged[forged.size() - 1] ^ 0x01);
    client.sendRaw(wire + forged); // in one write, and nothing after it
    bool closed = false;
    QByteArray bytes;
    for (int i = 0; i < 50 && !closed; ++i)
        bytes += client.receive(100, &closed);
    QVERIFY2(closed, "the server keeps a session whose input failed");
    // Only the alert comes (its two bytes, its type and the tag).
    QCOMPARE(recordLengths(bytes), QList<int>{19});
    ERR_clear_error();
    client.open(bytes);
    QCOMPARE(ERR_GET_REASON(ERR_peek_last_error()), 1000 + SSL_AD_BAD_RECORD_MAC);
    ERR_clear_error();
    QVERIFY(server.waitForLog(QStringLiteral("TLS failed: a record failed its authentication")));
}

QTEST_GUILESS_MAIN(TlsRecordLayerTest)
#include "tst_tlsrecordlayer.moc"
