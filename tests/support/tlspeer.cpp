/*
 * Accepts TCP connections on the loopback address, runs the server side of TLS on each and
 * collects the decrypted bytes per connection. Listener passes each raw descriptor to accept(),
 * which sets up a QSslSocket with the current certificate and key and appends a Peer to m_peers.
 * Entries are never removed, so an index stays valid for the life of the object. Sending and most
 * queries go to the last entry, the latest connection.
 */
#include "support/tlspeer.h"

#include "support/testsupport.h"
#include "wire/framecodec.h"

#include <QSslConfiguration>

#include <functional>
#include <utility>

class TlsPeer::Listener : public QTcpServer {
public:
    explicit Listener(std::function<void(qintptr)> accept)
        : m_accept(std::move(accept)) {}

protected:
    // Overriding this keeps QTcpServer from making a plain QTcpSocket of its own, so the
    // descriptor is still free for a QSslSocket.
    void incomingConnection(qintptr descriptor) override { m_accept(descriptor); }

private:
    std::function<void(qintptr)> m_accept;
};

namespace {

QString certificatePath(const QString& name, const char* suffix) {
    return TestSupport::sourceDir() + QStringLiteral("/tests/support/certs/") + name +
           QLatin1String(suffix);
}

} // namespace

QSslCertificate TlsPeer::loadCertificate(const QString& name) {
    return QSslCertificate(TestSupport::readBytes(certificatePath(name, ".pem")), QSsl::Pem);
}

TlsPeer::TlsPeer(const QString& certificate, bool selectExtended)
    : m_listener(std::make_unique<Listener>([this](qintptr d) { accept(d); }))
    , m_selectExtended(selectExtended) {
    setCertificate(certificate);
}

TlsPeer::~TlsPeer() {
    // The sockets are children of this object and are deleted only in QObject's destructor, after
    // m_peers is gone. Aborting them here ends the connections while the list still exists.
    for (const Peer& peer : std::as_const(m_peers)) {
        if (peer.socket)
            peer.socket->abort();
    }
}

// Loads the certificate and its key under the same name, "first" giving first.pem and first.key,
// since a handshake needs a matching pair. accept() copies both into each new socket's
// configuration, so open connections keep what they had.
void TlsPeer::setCertificate(const QString& certificate) {
    m_certificate = loadCertificate(certificate);
    m_key =
        QSslKey(TestSupport::readBytes(certificatePath(certificate, ".key")), QSsl::Ec, QSsl::Pem);
}

bool TlsPeer::listen(quint16 port) {
    return m_listener->listen(QHostAddress::LocalHost, port);
}

quint16 TlsPeer::port() const {
    return m_listener->serverPort();
}

QString TlsPeer::hostText() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void TlsPeer::accept(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    // A descriptor that cannot be adopted leaves no entry, so connections() does not count it.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_certificate);
    configuration.setPrivateKey(m_key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (m_selectExtended)
        configuration.setAllowedNextProtocols({QByteArrayLiteral("kelvo/1")});
    socket->setSslConfiguration(configuration);
    // The index is captured by value for the readyRead handler, so bytes of an older connection
    // still go to its own entry after newer ones have come.
    const qsizetype n = m_peers.size();
    m_peers.append(Peer{socket, QByteArray()});
    connect(socket, &QSslSocket::encrypted, this, [this] { ++m_handshakes; });
    connect(socket, &QIODevice::readyRead, this,
            [this, socket, n] { m_peers[n].received += socket->readAll(); });
    // Comes last: the configuration must be in place when the handshake begins, and the encrypted
    // signal must already be connected for the handshake to be counted.
    socket->startServerEncryption();
}

QSslSocket* TlsPeer::latest() const {
    return m_peers.isEmpty() ? nullptr : m_peers.last().socket.data();
}

QByteArray TlsPeer::received() const {
    return m_peers.isEmpty() ? QByteArray() : m_peers.last().received;
}

QByteArray TlsPeer::receivedOn(int n) const {
    // An index out of range gives a default Peer, and so empty bytes.
    return m_peers.value(n).received;
}

QByteArray TlsPeer::selectedProtocol() const {
    const QSslSocket* socket = latest();
    return socket ? socket->sslConfiguration().nextNegotiatedProtocol() : QByteArray();
}

bool TlsPeer::hasClient() const {
    const QSslSocket* socket = latest();
    return socket && socket->state() == QAbstractSocket::ConnectedState && socket->isEncrypted();
}

bool TlsPeer::waitForBytes(const QByteArray& bytes, int timeoutMs) {
    // Searches the latest connection only; if another one comes during the wait, the search moves
    // on to that one's bytes.
    return waitUntil([&] { return received().contains(bytes); }, timeoutMs);
}

bool TlsPeer::waitForHandshakes(int count, int timeoutMs) {
    // The count runs from construction over all connections, so a second handshake is awaited with
    // 2, not 1.
    return waitUntil([&] { return m_handshakes >= count; }, timeoutMs);
}

void TlsPeer::send(const QByteArray& bytes) {
    if (QSslSocket* socket = latest()) {
        socket->write(bytes);
        socket->flush();
    }
}

void TlsPeer::sendFrame(const QByteArray& body) {
    send(Wire::encodeFrame(body));
}
