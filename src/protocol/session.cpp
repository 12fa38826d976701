#include "protocol/session.h"

#include "protocol/appconstants.h"
#include "protocol/dispatcher.h"
#include "protocol/knownservers.h"
#include "protocol/messageservice.h"
#include "wire/failure.h"
#include "wire/framecodec.h"
#include "wire/wirecodec.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>

Session::Session(Dispatcher& dispatcher, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher) {
    init();
}

Session::Session(Dispatcher& dispatcher, MessageService& messages, KnownServers& knownServers,
                 QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher)
    , m_messages(&messages)
    , m_knownServers(&knownServers) {
    init();
}

void Session::init() {
    m_socket.setReadBufferSize(ReadAheadLimit);
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, &Session::handshakeUnanswered);
    connect(&m_socket, &QAbstractSocket::stateChanged, this, &Session::onStateChanged);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, &Session::onErrorOccurred);
    connect(&m_socket, &QSslSocket::sslErrors, this, &Session::onSslErrors);
    // The server's certificate came: it speaks TLS, and the rest of the handshake may take as
    // long as one across a network, however busy the machine.
    connect(&m_socket, &QSslSocket::peerVerifyError, this, &Session::serverAnswered);
    connect(&m_socket, &QSslSocket::encrypted, this, &Session::onEncrypted);
    // A host name that leads to this machine counts as loopback too: by its address.
    connect(&m_socket, &QAbstractSocket::connected, this, [this] {
        if (m_phase == Phase::Tls && !m_peerLoopback && m_socket.peerAddress().isLoopback()) {
            m_peerLoopback = true;
            if (m_handshakeTimer.isActive() && !m_serverAnswered)
                m_handshakeTimer.start(m_loopbackHandshakeMs);
        }
    });
    connect(&m_socket, &QIODevice::readyRead, this, [this] { readAvailable(); });
    connect(&m_dispatcher, &Dispatcher::drained, this, [this] { readAvailable(); });
    // A framing the client cannot follow any more (a frame beyond every limit): the
    // connection ends as if the server had closed it.
    connect(&m_dispatcher, &Dispatcher::streamFailed, this, [this] {
        if (m_phase == Phase::Ready)
            m_socket.abort();
    });
}

Session::~Session() {
    m_socket.disconnect(this);
    m_dispatcher.disconnect(this);
}

void Session::setHandshakeDeadlines(int loopbackMs, int networkMs) {
    m_loopbackHandshakeMs = loopbackMs;
    m_networkHandshakeMs = networkMs;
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

QString Session::fingerprintOf(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

void Session::connectToHost(const QString& hostText) {
    QString host;
    quint16 port = 0;
    parseHostText(hostText, host, port);
    if (!isClosed())
        closeSocket();
    m_dispatcher.reset();
    m_wasConnected = false;
    m_host = host;
    m_port = port;
    m_encrypted = false;
    m_extended = false;
    m_declined = false;
    ++m_attempt;
    startTls();
}

void Session::startTls() {
    m_phase = Phase::Tls;
    m_tcpUp = false;
    m_handshakeDone = false;
    m_serverAnswered = false;
    m_fallbackQueued = false;
    m_certificateErrors.clear();
    if (!QSslSocket::supportsSsl()) {
        qWarning("Kelvo: TLS is not available on this system; trying plain text");
        m_peerLoopback = isLoopbackName(m_host);
        queueFallBack();
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setAllowedNextProtocols({QByteArray(ExtendedProtocol)});
    m_socket.setSslConfiguration(configuration);
    m_socket.connectToHostEncrypted(m_host, m_port);
}

void Session::startPlain() {
    m_phase = Phase::Plain;
    m_socket.connectToHost(m_host, m_port);
}

bool Session::isLoopbackName(const QString& host) {
    const QHostAddress address(host);
    if (!address.isNull())
        return address.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

void Session::send(const QString& command) {
    if (!isConnected())
        throw Failure::notConnected();
    if (!m_extended) {
        m_socket.write(Wire::toWire(command));
        return;
    }
    // The frame's body is the command without its leading separator, in UTF-8.
    QStringView body(command);
    if (body.startsWith(Wire::RecordSeparator))
        body = body.mid(Wire::RecordSeparator.size());
    m_socket.write(Wire::encodeFrame(body.toUtf8()));
}

void Session::closeSocket() {
    // Abort rather than close: the close must not linger. What was already sent is handed to
    // the system first (without waiting), so that a command sent just before the close (a
    // buddy deleted, a message sent, then "Log out") is not lost. The state change it causes
    // is ours, not the peer's.
    ++m_attempt;
    m_closing = true;
    if (isConnected()) {
        m_socket.flush();
        if (m_encrypted) {
            // TLS says goodbye (close_notify), so the server sees a close, not a cut.
            m_socket.disconnectFromHost();
            m_socket.flush();
        }
    }
    m_socket.abort();
    m_closing = false;
    m_wasConnected = false;
    m_phase = Phase::Idle;
    m_handshakeTimer.stop();
}

void Session::abortQuietly() {
    m_closing = true;
    m_socket.abort();
    m_closing = false;
    m_handshakeTimer.stop();
}

bool Session::isClosed() const {
    return m_phase == Phase::Idle && m_socket.state() == QAbstractSocket::UnconnectedState;
}

bool Session::isConnected() const {
    return m_phase == Phase::Ready && m_socket.state() == QAbstractSocket::ConnectedState;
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
    if (m_closing)
        return;
    if (state == QAbstractSocket::ConnectedState) {
        if (m_phase == Phase::Tls) {
            // The handshake has begun; a plain server never answers it.
            m_tcpUp = true;
            m_peerLoopback = m_socket.peerAddress().isLoopback();
            m_handshakeTimer.start(m_peerLoopback ? m_loopbackHandshakeMs : m_networkHandshakeMs);
        } else if (m_phase == Phase::Plain) {
            becomeReady();
        }
        return;
    }
    if (state != QAbstractSocket::UnconnectedState)
        return;
    switch (m_phase) {
    case Phase::Tls:
        if (m_handshakeDone)
            return; // the identity question is open; it looks at the socket afterwards
        if (m_tcpUp) {
            // Closed during the handshake: a server that does not speak TLS.
            queueFallBack();
            return;
        }
        m_phase = Phase::Idle;
        Q_EMIT connectFailed();
        return;
    case Phase::Plain:
        m_phase = Phase::Idle;
        Q_EMIT connectFailed();
        return;
    case Phase::Ready:
        m_phase = Phase::Idle;
        if (m_wasConnected) {
            m_wasConnected = false;
            // What the server sent last is still handled, then the session ends.
            readAvailable(true);
            m_dispatcher.connectionEnded();
            Q_EMIT peerClosed();
        }
        return;
    case Phase::Idle:
        return;
    }
}

void Session::onErrorOccurred(QAbstractSocket::SocketError) {
    if (m_closing)
        return;
    if (m_phase == Phase::Tls && m_tcpUp && !m_handshakeDone) {
        // The handshake failed: garbage or a close instead of an answer.
        queueFallBack();
        return;
    }
    // A failed attempt: the socket reports the error and then goes to the unconnected state,
    // which onStateChanged turns into connectFailed. An error on an established connection
    // ends it the same way, as peerClosed.
    if (m_socket.state() != QAbstractSocket::UnconnectedState && m_phase != Phase::Ready)
        m_socket.abort();
}

void Session::onSslErrors(const QList<QSslError>& errors) {
    // Nothing but the handshake has been sent: the certificate is judged once the handshake
    // is done, before the first command.
    serverAnswered();
    m_certificateErrors += errors;
    m_socket.ignoreSslErrors();
}

void Session::serverAnswered() {
    if (m_phase == Phase::Tls && !m_handshakeDone && !m_serverAnswered) {
        m_serverAnswered = true;
        m_handshakeTimer.start(m_networkHandshakeMs);
    }
}

void Session::handshakeUnanswered() {
    if (m_phase == Phase::Tls && !m_handshakeDone)
        queueFallBack();
}

// The step to plain text leaves the socket's own signal handling first.
void Session::queueFallBack() {
    if (m_fallbackQueued)
        return;
    m_fallbackQueued = true;
    m_handshakeTimer.stop();
    const quint64 attempt = m_attempt;
    QMetaObject::invokeMethod(
        this,
        [this, attempt] {
            if (attempt != m_attempt || m_phase != Phase::Tls)
                return;
            m_fallbackQueued = false;
            fallBack();
        },
        Qt::QueuedConnection);
}

void Session::fallBack() {
    abortQuietly();
    const quint64 attempt = m_attempt;
    const bool agreed = (m_peerLoopback && m_silentOnLoopback) || plainTextAgreed();
    if (attempt != m_attempt)
        return; // another attempt began while the question was open
    if (!agreed) {
        decline();
        return;
    }
    startPlain();
}

int Session::ask(const QString& text, int style) {
    if (!m_messages)
        return MsgBox::No;
    m_asking = true;
    const auto asked = qScopeGuard([this] { m_asking = false; });
    return m_messages->ShowMessage(text, style, QStringLiteral("Server Security"), m_boxOwner);
}

bool Session::plainTextAgreed() {
    const QString server = KnownServers::key(m_host, m_port);
    const std::optional<bool> remembered =
        m_knownServers ? m_knownServers->plainTextAllowed(m_host, m_port) : std::nullopt;
    if (remembered) {
        if (!*remembered)
            ask(QStringLiteral("The server %1 offers no encryption, and you chose not to send "
                               "your password to it unencrypted. Kelvo does not connect to it.")
                        .arg(server) +
                    App::CrLf + App::CrLf +
                    QStringLiteral("To be asked again, delete its line from %1.")
                        .arg(m_knownServers->file()),
                MsgBox::Warning);
        return *remembered;
    }
    const bool yes =
        ask(QStringLiteral("The server %1 does not offer an encrypted connection. Your password "
                           "and your messages would cross the network unencrypted, readable by "
                           "anyone on the way.")
                    .arg(server) +
                App::CrLf + App::CrLf +
                QStringLiteral("Send them unencrypted to this server? Kelvo remembers the answer "
                               "for this server."),
            MsgBox::YesNoQuestion) == MsgBox::Yes;
    if (m_knownServers && !m_knownServers->rememberPlainText(m_host, m_port, yes))
        qWarning("Kelvo: the answer for %s could not be saved in %s", qPrintable(server),
                 qPrintable(m_knownServers->file()));
    return yes;
}

bool Session::certificateTrusted() {
    // Valid for this host under the system's certificate authorities: nothing to ask.
    if (m_certificateErrors.isEmpty())
        return true;
    const QString server = KnownServers::key(m_host, m_port);
    const QString fingerprint = fingerprintOf(m_socket.peerCertificate());
    if (fingerprint.isEmpty())
        return false;
    const QString known = m_knownServers ? m_knownServers->fingerprint(m_host, m_port) : QString();
    if (!known.isEmpty()) {
        if (known == fingerprint)
            return true;
        ask(QStringLiteral("The certificate of the server %1 is not the one you accepted for it. "
                           "Someone may be pretending to be the server, so Kelvo does not log "
                           "in.")
                    .arg(server) +
                App::CrLf + App::CrLf + QStringLiteral("Accepted SHA-256 fingerprint:") +
                App::CrLf + known + App::CrLf + QStringLiteral("This server's:") + App::CrLf +
                fingerprint + App::CrLf + App::CrLf +
                QStringLiteral("If the server's administrator has replaced its certificate, "
                               "delete the server's line from %1 and connect again.")
                    .arg(m_knownServers->file()),
            MsgBox::Warning);
        return false;
    }
    const bool yes =
        ask(QStringLiteral("The server %1 presents a certificate that no certificate authority "
                           "of this computer vouches for.")
                    .arg(server) +
                App::CrLf + App::CrLf + QStringLiteral("SHA-256 fingerprint:") + App::CrLf +
                fingerprint + App::CrLf + App::CrLf +
                QStringLiteral("Compare it with the fingerprint that the server's administrator "
                               "gave you. Trust this certificate and connect?"),
            MsgBox::YesNoQuestion) == MsgBox::Yes;
    if (yes && m_knownServers && !m_knownServers->rememberFingerprint(m_host, m_port, fingerprint))
        qWarning("Kelvo: the certificate of %s could not be saved in %s", qPrintable(server),
                 qPrintable(m_knownServers->file()));
    return yes;
}

void Session::onEncrypted() {
    if (m_phase != Phase::Tls)
        return;
    m_handshakeTimer.stop();
    m_handshakeDone = true;
    const quint64 attempt = m_attempt;
    const QPointer<Session> alive(this);
    const bool trusted = certificateTrusted();
    if (!alive || attempt != m_attempt)
        return;
    if (!trusted) {
        decline();
        return;
    }
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        // The server went away while the user was asked.
        m_phase = Phase::Idle;
        Q_EMIT connectFailed();
        return;
    }
    m_encrypted = true;
    m_extended = m_socket.sslConfiguration().nextProtocolNegotiationStatus() ==
                     QSslConfiguration::NextProtocolNegotiationNegotiated &&
                 m_socket.sslConfiguration().nextNegotiatedProtocol() == ExtendedProtocol;
    becomeReady();
}

void Session::becomeReady() {
    m_phase = Phase::Ready;
    m_wasConnected = true;
    m_dispatcher.setExtended(m_extended);
    Q_EMIT connected();
    readAvailable();
}

void Session::decline() {
    m_declined = true;
    abortQuietly();
    m_phase = Phase::Idle;
    Q_EMIT connectFailed();
}

void Session::readAvailable(bool closing) {
    if ((m_phase != Phase::Ready && !closing) || m_socket.bytesAvailable() <= 0 ||
        m_dispatcher.pendingBytes() >= ReadAheadLimit)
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
