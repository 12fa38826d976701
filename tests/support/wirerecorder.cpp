/*
 * Takes plain TCP connections on the loopback address and records their bytes twice, per
 * connection in m_peers and in order of arrival in m_received. Each new connection starts as a
 * peer; take() moves it to the probes if its first byte opens a TLS handshake. From then on its
 * bytes and its closing stay out of the ordinary records and counts. The waiting methods watch
 * this shared state, which the socket signals change.
 */
#include "support/wirerecorder.h"

#include "support/testsupport.h"
#include "wire/wirecodec.h"

WireRecorder::WireRecorder() {
    connect(&m_server, &QTcpServer::newConnection, this, &WireRecorder::accept);
}

bool WireRecorder::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

QString WireRecorder::hostText() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void WireRecorder::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_peers.append(Peer{socket, QByteArray()});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Probes have their own counter, so waitForDisconnect() is not satisfied by the end of
            // a TLS attempt.
            if (!m_probeSockets.contains(socket))
                ++m_disconnects;
        });
    }
}

void WireRecorder::take(QTcpSocket* socket) {
    if (m_probeSockets.contains(socket)) {
        m_probeBytes += socket->readAll();
        return;
    }
    // Looked up by socket rather than by a stored index, because removing a probe from m_peers
    // shifts the entries behind it.
    qsizetype n = 0;
    while (n < m_peers.size() && m_peers.at(n).socket != socket)
        ++n;
    if (n == m_peers.size())
        return;
    // A connection that begins with a TLS handshake record is the client's TLS attempt.
    if (m_peers.at(n).received.isEmpty() && socket->peek(1) == QByteArray(1, char(0x16))) {
        m_peers.removeAt(n);
        ++m_probes;
        // Must come before abort(), which emits disconnected at once; the handler would otherwise
        // count the probe as a client's disconnect. The bytes are also read first, since abort()
        // drops the buffers.
        m_probeSockets.insert(socket);
        m_probeBytes += socket->readAll();
        if (m_closeProbes)
            socket->abort();
        return;
    }
    const QByteArray bytes = socket->readAll();
    m_peers[n].received += bytes;
    m_received += bytes;
}

bool WireRecorder::peerClosed(int n) const {
    const QTcpSocket* socket = peer(n);
    return socket && socket->state() == QAbstractSocket::UnconnectedState;
}

bool WireRecorder::hasClient() const {
    const QTcpSocket* latest = m_peers.isEmpty() ? nullptr : m_peers.last().socket.data();
    return latest && latest->state() == QAbstractSocket::ConnectedState;
}

QByteArray WireRecorder::receivedWithin(int graceMs) {
    const qsizetype before = m_received.size();
    // Waits for growth, but the result is everything since the last clear(), not just the new
    // bytes.
    waitUntil([&] { return m_received.size() > before; }, graceMs);
    return m_received;
}

QByteArray WireRecorder::takeBefore(const QByteArray& marker, int timeoutMs) {
    if (!waitForBytes(marker, timeoutMs))
        return QByteArrayLiteral("(marker not received)");
    const qsizetype at = m_received.indexOf(marker);
    const QByteArray before = m_received.left(at);
    // With "AB#C" received and "#" as marker, "AB" is returned and "C" stays for the next call.
    // The per-connection copies keep everything.
    m_received.remove(0, at + marker.size());
    return before;
}

bool WireRecorder::waitForClient(int timeoutMs) {
    return waitUntil([this] { return hasClient(); }, timeoutMs);
}

bool WireRecorder::waitForBytes(const QByteArray& bytes, int timeoutMs) {
    return waitUntil([&] { return m_received.contains(bytes); }, timeoutMs);
}

bool WireRecorder::waitForSize(qsizetype size, int timeoutMs) {
    return waitUntil([&] { return m_received.size() >= size; }, timeoutMs);
}

bool WireRecorder::waitForDisconnect(int timeoutMs) {
    // The counter is never reset, so an earlier disconnect satisfies this at once. A close begun
    // by closeClient() counts as well.
    return waitUntil([this] { return m_disconnects > 0; }, timeoutMs);
}

void WireRecorder::send(const QByteArray& bytes) {
    if (QTcpSocket* latest = m_peers.isEmpty() ? nullptr : m_peers.last().socket.data()) {
        latest->write(bytes);
        latest->flush();
    }
}

void WireRecorder::sendRecords(const QString& records) {
    send(Wire::toWire(records));
}

void WireRecorder::sendRecord(const QString& code, const QStringList& fields) {
    sendRecords(Wire::buildRecord(code, fields));
}

void WireRecorder::closeClient() {
    // Unlike abort(), this lets bytes already written go out before the connection closes, so a
    // last record sent just before still leaves.
    if (QTcpSocket* latest = m_peers.isEmpty() ? nullptr : m_peers.last().socket.data())
        latest->disconnectFromHost();
}
