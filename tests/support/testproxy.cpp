/*
 * Carries bytes between each accepted client and its own connection to the server, copying them
 * all into one capture. Bytes for the server go on as soon as that connection is up; bytes for the
 * client queue in the link and leave through pump(), which applies the piece size, the pause and
 * the cut. Sockets and timers drive everything through signals, so the event loop has to run.
 */
#include "support/testproxy.h"

#include <QHostAddress>

// One client and its connection to the server. Links stay in the list until the proxy is
// destroyed, so the handlers can hold plain pointers to them and toClientOn() can count closed
// connections.
struct TestProxy::Link {
    QPointer<QTcpSocket> client;
    std::unique_ptr<QTcpSocket> server;
    QByteArray toClient; // received from the server, not yet passed on
    QByteArray toServer; // received from the client before the server's end was up
    QTimer pause;
    qint64 sentToClient = 0;
    qint64 cutAfter = -1;
    bool closed = false;
    bool started = false; // the client's first bytes came
};

TestProxy::TestProxy(quint16 serverPort)
    : m_serverPort(serverPort) {
    connect(&m_listener, &QTcpServer::newConnection, this, &TestProxy::accept);
}

TestProxy::~TestProxy() {
    // abort() can emit disconnected at once, and those handlers still use the links, so the
    // sockets are ended while the list is whole.
    for (const auto& link : std::as_const(m_links)) {
        link->pause.stop();
        if (link->client)
            link->client->abort();
        link->server->abort();
    }
}

bool TestProxy::listen() {
    return m_listener.listen(QHostAddress::LocalHost, 0);
}

QString TestProxy::hostText() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_listener.serverPort());
}

void TestProxy::setPieces(qsizetype bytes, int pauseMs) {
    m_pieceBytes = bytes;
    m_pauseMs = pauseMs;
}

void TestProxy::setCutAfter(qint64 bytes) {
    m_cutAfter = bytes;
    m_cutDone = false;
}

qint64 TestProxy::toClientOn(int n) const {
    return n >= 0 && n < m_links.size() ? m_links.at(n)->sentToClient : 0;
}

void TestProxy::accept() {
    while (QTcpSocket* client = m_listener.nextPendingConnection()) {
        auto link = std::make_shared<Link>();
        link->client = client;
        // The listener would otherwise own the socket and delete it when it goes; the proxy keeps
        // it instead.
        client->setParent(this);
        link->server = std::make_unique<QTcpSocket>();
        // The limit moves from the proxy to this link, so changing it later does not touch a
        // connection already accepted.
        link->cutAfter = m_cutAfter;
        m_cutAfter = -1; // one connection only
        link->pause.setSingleShot(true);
        Link* l = link.get();
        m_links.append(link);
        connect(&link->pause, &QTimer::timeout, this, [this, l] { pump(*l); });
        connect(client, &QTcpSocket::readyRead, this, [this, l] {
            if (l->closed)
                return;
            // A TLS handshake record starts with the byte 0x16. Peeking leaves the byte in the
            // socket, so a plain connection is still forwarded whole. `closed` is set before the
            // aborts so that the client's disconnected handler does nothing more.
            if (!l->started && m_plainOnly && l->client->peek(1) == QByteArray(1, char(0x16))) {
                l->closed = true;
                l->client->abort();
                l->server->abort();
                return;
            }
            l->started = true;
            const QByteArray bytes = l->client->readAll();
            m_capture += bytes;
            // The client may speak while the server's end is still connecting; its bytes wait and
            // are written, in order, by the connected handler.
            if (l->server->state() == QAbstractSocket::ConnectedState)
                l->server->write(bytes);
            else
                l->toServer += bytes;
        });
        connect(l->server.get(), &QTcpSocket::connected, this, [l] {
            l->server->write(l->toServer);
            l->toServer.clear();
        });
        connect(l->server.get(), &QTcpSocket::readyRead, this, [this, l] {
            const QByteArray bytes = l->server->readAll();
            m_capture += bytes;
            l->toClient += bytes;
            // During a pause the bytes only queue up; the timer calls pump() when it ends.
            if (!l->pause.isActive())
                pump(*l);
        });
        const auto closeBoth = [l] {
            if (l->closed)
                return;
            l->closed = true;
            if (l->client)
                l->client->disconnectFromHost();
            l->server->disconnectFromHost();
        };
        connect(client, &QTcpSocket::disconnected, this, closeBoth);
        // What the server sent before it closed still reaches the client, at the link's pace.
        connect(l->server.get(), &QTcpSocket::disconnected, this, [this, l] {
            if (l->toClient.isEmpty() && l->client)
                l->client->disconnectFromHost();
            else if (!l->pause.isActive())
                pump(*l);
        });
        l->server->connectToHost(QHostAddress::LocalHost, m_serverPort);
    }
}

void TestProxy::pump(Link& link) {
    while (link.client && !link.closed && !link.toClient.isEmpty()) {
        // With pieces of 1,400 bytes and 3,000 waiting, the client gets 1,400, 1,400 and 200, with
        // a pause after each, the last included.
        qsizetype take =
            m_pieceBytes > 0 ? qMin(m_pieceBytes, link.toClient.size()) : link.toClient.size();
        // Trims the last piece to end exactly at the cut: for 30,000 bytes in pieces of 1,400, 21
        // pieces make 29,400 and the next takes 600.
        if (link.cutAfter >= 0)
            take = qsizetype(qMin<qint64>(take, link.cutAfter - link.sentToClient));
        link.client->write(link.toClient.left(take));
        // Hands the bytes to the system now, because abort() below drops what is still in the
        // socket's buffer.
        link.client->flush();
        link.toClient.remove(0, take);
        link.sentToClient += take;
        if (link.cutAfter >= 0 && link.sentToClient >= link.cutAfter) {
            // The cut: both ends go, and nothing more passes.
            m_cutDone = true;
            link.closed = true;
            link.client->abort();
            link.server->abort();
            return;
        }
        if (m_pauseMs > 0) {
            // The next piece, and whatever comes meanwhile, waits for the pause to end.
            link.pause.start(m_pauseMs);
            return;
        }
    }
    // The server has closed and the queue is empty, so the client's end can close too. After a
    // paused last piece this happens when the timer comes back here.
    if (link.client && !link.closed && link.toClient.isEmpty() &&
        link.server->state() == QAbstractSocket::UnconnectedState)
        link.client->disconnectFromHost();
}
