#include "protocol/session.h"

#include "protocol/appconstants.h"
#include "protocol/dispatcher.h"
#include "wire/failure.h"
#include "wire/wirecodec.h"

Session::Session(Dispatcher& dispatcher, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher) {
    m_socket.setReadBufferSize(ReadAheadLimit);
    connect(&m_socket, &QAbstractSocket::stateChanged, this, &Session::onStateChanged);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, &Session::onErrorOccurred);
    connect(&m_socket, &QIODevice::readyRead, this, &Session::readAvailable);
    connect(&m_dispatcher, &Dispatcher::drained, this, &Session::readAvailable);
}

Session::~Session() {
    m_socket.disconnect(this);
    m_dispatcher.disconnect(this);
}

void Session::parseHostText(const QString& hostText, QString& host, quint16& port) {
    const QStringList pieces = hostText.split(QLatin1Char(':'));
    host = pieces.value(0);
    port = App::DefaultPort;
    if (pieces.size() < 2)
        return;
    bool ok = false;
    const qlonglong value = pieces[1].trimmed().toLongLong(&ok);
    if (!ok)
        throw Failure::typeMismatch();
    if (value < 1 || value > 65535)
        throw Failure(Failure::InvalidArgument, QStringLiteral("Winsock"),
                      QStringLiteral("Invalid argument: port %1").arg(value));
    port = quint16(value);
}

void Session::connectToHost(const QString& hostText) {
    QString host;
    quint16 port = 0;
    parseHostText(hostText, host, port);
    if (!isClosed())
        closeSocket();
    m_dispatcher.reset();
    m_wasConnected = false;
    m_socket.connectToHost(host, port);
}

void Session::send(const QString& command) {
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        throw Failure::notConnected();
    m_socket.write(Wire::toWire(command));
}

void Session::closeSocket() {
    // Abort rather than close: the close must not linger. What was already sent is handed to
    // the system first (without waiting), so that a command sent just before the close (a
    // buddy deleted, a message sent, then "Log out") is not lost. The state change it causes
    // is ours, not the peer's.
    m_closing = true;
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.flush();
    m_socket.abort();
    m_closing = false;
    m_wasConnected = false;
}

bool Session::isClosed() const {
    return m_socket.state() == QAbstractSocket::UnconnectedState;
}

bool Session::isConnected() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

QString Session::remoteHost() const {
    const QString name = m_socket.peerName();
    return name.isEmpty() ? m_socket.peerAddress().toString() : name;
}

quint16 Session::remotePort() const {
    return m_socket.peerPort();
}

void Session::setCurrentUser(const QString& user) {
    if (user == m_currentUser)
        return;
    m_currentUser = user;
    Q_EMIT currentUserChanged();
}

void Session::clearState() {
    m_siteAddress.clear();
    setCurrentUser(QString());
}

void Session::onStateChanged(QAbstractSocket::SocketState state) {
    if (state == QAbstractSocket::ConnectedState) {
        m_wasConnected = true;
        Q_EMIT connected();
        return;
    }
    if (state != QAbstractSocket::UnconnectedState || m_closing)
        return;
    if (m_wasConnected) {
        m_wasConnected = false;
        // What the server sent last is still handled, then the session ends.
        readAvailable();
        m_dispatcher.connectionEnded();
        Q_EMIT peerClosed();
    } else {
        Q_EMIT connectFailed();
    }
}

void Session::onErrorOccurred(QAbstractSocket::SocketError) {
    // A failed attempt: the socket reports the error and then goes to the unconnected state,
    // which onStateChanged turns into connectFailed. An error on an established connection
    // ends it the same way, as peerClosed.
    if (m_socket.state() != QAbstractSocket::UnconnectedState && !m_wasConnected && !m_closing)
        m_socket.abort();
}

void Session::readAvailable() {
    if (m_socket.bytesAvailable() <= 0 || m_dispatcher.pendingBytes() >= ReadAheadLimit)
        return;
    // Only what has arrived: QIODevice::read(n) allocates n bytes first, and the arrival may
    // be held by the dispatcher (a held tail, a queued arrival) with all of that capacity.
    const QByteArray bytes = m_socket.read(
        qMin(m_socket.bytesAvailable(), ReadAheadLimit - m_dispatcher.pendingBytes()));
    if (bytes.isEmpty())
        return;
    m_dispatcher.DataArrival(bytes);
    // One arrival per turn of the event loop: a server that never stops sending must not keep
    // the windows from answering. What is left is read on the next turn.
    if (m_socket.bytesAvailable() > 0 && !m_readQueued) {
        m_readQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_readQueued = false;
                readAvailable();
            },
            Qt::QueuedConnection);
    }
}
