/*
 * Decides at start whether this process is the first copy or should give way. start() tries to
 * reach a server under m_name; if one answers, it sends the raise request and reports
 * AlreadyRunning, otherwise it clears the name and listens itself. From then on acceptConnections
 * and readRequest turn each valid request into raiseRequested. The lock, when it can be had, is
 * held until start() returns, so that asking and taking over act as one step.
 */
#include "desktop/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");
constexpr int MaxRequestBytes = 64;
constexpr int RequestTimeoutMs = 5000;
constexpr int ConnectWaitMs = 1000;
constexpr int LockWaitMs = 3000;

// Follows the rule for the server name: a full path gets its lock beside it, a plain name in the
// temporary folder, so kelvo-x becomes kelvo-x.lock there.
QString lockFileFor(const QString& serverName) {
    const QString base =
        QDir::isAbsolutePath(serverName) ? serverName : QDir(QDir::tempPath()).filePath(serverName);
    return base + QStringLiteral(".lock");
}

// Turns "jo k/2" into "jo_k_2", and an empty name into "user".
QString safeUserName(const QString& userName) {
    QString result;
    for (const QChar c : userName) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.';
        result += plain ? c : QChar(u'_');
    }
    return result.isEmpty() ? QStringLiteral("user") : result;
}

} // namespace

SingleInstance::SingleInstance(const QString& serverName, QObject* parent)
    : QObject(parent)
    , m_name(serverName) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverNameFor(const QString& userName, const QString& configDir) {
    const QFileInfo dir(configDir);
    // The canonical path resolves symbolic links, so two routes to one folder give one name. It is
    // empty for a folder that does not exist, hence the cleaned absolute path instead.
    const QString path =
        dir.exists() ? dir.canonicalFilePath() : QDir::cleanPath(dir.absoluteFilePath());
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("kelvo-") + safeUserName(userName) + QLatin1Char('-') +
           QString::fromLatin1(hash.toHex().left(16));
}

QString SingleInstance::defaultServerName(const QString& configDir) {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    const QString name = serverNameFor(user, configDir);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

SingleInstance::Result SingleInstance::start() {
    if (isListening())
        return Result::Primary;
    // Two copies started at the same moment take turns here, so that neither removes the
    // other's fresh socket.
    QLockFile lock(lockFileFor(m_name));
    // Zero turns off expiry by age, so a slow holder is not pushed aside; a lock whose process has
    // died can still be taken.
    lock.setStaleLockTime(0);
    lock.tryLock(LockWaitMs); // when it cannot be had, go on as if alone

    if (askRunningCopy())
        return Result::AlreadyRunning;

    // Nobody answered: whatever is left under the name is stale.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    if (!m_server->listen(m_name)) {
        // The text is copied before its server goes; the null pointer then keeps isListening() off
        // the deleted object.
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return Result::Failed;
    }
    return Result::Primary;
}

bool SingleInstance::askRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    // A local connection is made or refused at once; only a full backlog leaves it pending.
    if (socket.state() == QLocalSocket::ConnectingState)
        socket.waitForConnected(ConnectWaitMs);
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    socket.write(RaiseRequest);
    socket.flush();
    // The socket is destroyed on return, so bytes that flush() could not send get up to a second
    // to leave.
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(ConnectWaitMs);
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that says nothing is dropped after a while.
        QTimer::singleShot(RequestTimeoutMs, socket, &QLocalSocket::abort);
        // Bytes that arrived before readyRead was connected have no signal left to announce them.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    // Without a full line the request waits for the next readyRead, unless more than 64 bytes have
    // piled up.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MaxRequestBytes)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(MaxRequestBytes + 1);
    socket->disconnectFromServer();
    if (line == RaiseRequest)
        Q_EMIT raiseRequested();
}
