#pragma once

// The session: the one connection to the IM server (`ConnSock`) and the state that lives from
// login to the connection's close (`CurrentUser`, `SiteAddress`, `MaxConfUsers`).
//
// Connecting is a state plus signals: connectToHost() starts the attempt and returns; the
// socket's signals report `connected`, `connectFailed` (the attempt ended in error, closed, or
// was declined) and `peerClosed` (an established connection was closed by the server).
//
// Every attempt starts with TLS, offering the extended protocol "kelvo/1" by ALPN:
//  - a certificate valid for the host under the system's authorities is taken silently;
//    otherwise the user is asked once per host and port, by the certificate's SHA-256
//    fingerprint, and a later different certificate for that server is refused;
//  - a server that does not answer the handshake in time, closes or answers garbage speaks
//    only plain text: on a loopback address the session goes on in plain text on a new TCP
//    connection (the plain server sees nothing but the plain protocol's bytes), elsewhere
//    only once the user agreed, once per server, to send the password unencrypted;
//  - with "kelvo/1" selected, records and commands travel framed and in UTF-8.
// Received bytes go to the dispatcher; while it still holds more than ReadAheadLimit
// unhandled bytes the socket is not read, so a flooding server is slowed by TCP instead of
// growing the client's memory.

#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QSslSocket>
#include <QString>
#include <QTimer>

class Dispatcher;
class KnownServers;
class MessageService;

class Session : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype ReadAheadLimit = qsizetype(8) << 20; // 8 MiB
    // The application protocol that our server selects for the extended protocol.
    static constexpr const char* ExtendedProtocol = "kelvo/1";
    // How long the TLS handshake may go unanswered before the server is taken as plain text.
    // On the same machine a TLS server answers within milliseconds, so waiting longer would
    // only delay every login to a plain server; over a network a handshake takes a few round
    // trips, with room for a lost segment.
    static constexpr int LoopbackHandshakeMs = 400;
    static constexpr int NetworkHandshakeMs = 8000;

    // Without a message service and a store of known servers, nobody can be asked: a server
    // whose certificate the system does not vouch for is refused, and plain text is used only
    // on a loopback address.
    explicit Session(Dispatcher& dispatcher, QObject* parent = nullptr);
    Session(Dispatcher& dispatcher, MessageService& messages, KnownServers& knownServers,
            QObject* parent = nullptr);
    // A session going away handles nothing more: the socket's last signals (its state
    // falling to unconnected as it is destroyed) would reach handlers whose windows and lists
    // may already be gone.
    ~Session() override;

    // The owner of the questions and warnings about a server's identity.
    void setBoxOwner(QObject* owner) { m_boxOwner = owner; }
    // How long the handshake may go unanswered (tests).
    void setHandshakeDeadlines(int loopbackMs, int networkMs);
    // False: a plain server on this machine is asked about like one across a network (tests,
    // which have no other machine).
    void setPlainTextSilentOnLoopback(bool silent) { m_silentOnLoopback = silent; }

    // The host text is HOST or HOST:PORT (the port read as a whole number, 6668 when absent).
    // Throws Failure for a port that is not a number or not a valid port. Closes a socket
    // that is not closed first, without running the close path.
    void connectToHost(const QString& hostText);
    // Writes one command (" ## " word, fields) in a single send: as it stands in the plain
    // protocol, framed in the extended one. Throws Failure::notConnected() when the socket is
    // not connected.
    void send(const QString& command);
    // Closes the socket at once (the close path starts with this); emits nothing.
    void closeSocket();

    bool isClosed() const;    // nothing is open or being opened
    bool isConnected() const; // connected and usable
    // The connection is encrypted; extended: "kelvo/1" was selected.
    bool isEncrypted() const { return m_encrypted; }
    bool isExtended() const { return m_extended; }
    // The last attempt ended because the user (or a decision the user made before) refused
    // the server: no report of a connection problem is wanted on top of that.
    bool attemptDeclined() const { return m_declined; }
    // A question about the server's identity or about plain text is open: the attempt waits
    // for the user, however long that takes.
    bool isAskingUser() const { return m_asking; }
    QString remoteHost() const;
    quint16 remotePort() const;
    QTcpSocket& socket() { return m_socket; }

    const QString& CurrentUser() const { return m_currentUser; }
    // Emits currentUserChanged when the name changes.
    void setCurrentUser(const QString& user);
    const QString& SiteAddress() const { return m_siteAddress; }
    void setSiteAddress(const QString& address) { m_siteAddress = address; }
    qint16 MaxConfUsers() const { return m_maxConfUsers; }
    void setMaxConfUsers(qint16 users) { m_maxConfUsers = users; }
    // The session's part of the close path: `SiteAddress` and `CurrentUser` emptied.
    // `MaxConfUsers` keeps its value until the next "+SO".
    void clearState();

    // Splits HOST[:PORT]; throws Failure for a bad port.
    static void parseHostText(const QString& hostText, QString& host, quint16& port);
    // "AB:CD:..." : the SHA-256 of the certificate, as the server's log shows it.
    static QString fingerprintOf(const QSslCertificate& certificate);

Q_SIGNALS:
    void connected();
    void connectFailed();
    void peerClosed();
    // `CurrentUser` changed: a login completed, or the session ended (empty).
    void currentUserChanged();

private:
    // Tls: the TLS attempt (TCP, then the handshake). Plain: the plain-text attempt. Ready:
    // the connection is usable. Idle: nothing under way.
    enum class Phase { Idle, Tls, Plain, Ready };

    void init();
    void startTls();
    void startPlain();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onErrorOccurred(QAbstractSocket::SocketError error);
    void onSslErrors(const QList<QSslError>& errors);
    void onEncrypted();
    void serverAnswered();
    void handshakeUnanswered();
    void queueFallBack();
    void fallBack();
    static bool isLoopbackName(const QString& host);
    bool plainTextAgreed();
    bool certificateTrusted();
    void becomeReady();
    void decline();
    void abortQuietly();
    int ask(const QString& text, int style);
    // `closing`: the last bytes of a connection the server closed.
    void readAvailable(bool closing = false);

    Dispatcher& m_dispatcher;
    MessageService* m_messages = nullptr;
    KnownServers* m_knownServers = nullptr;
    QPointer<QObject> m_boxOwner;
    QSslSocket m_socket;
    QTimer m_handshakeTimer;
    int m_loopbackHandshakeMs = LoopbackHandshakeMs;
    int m_networkHandshakeMs = NetworkHandshakeMs;
    QString m_host;
    quint16 m_port = 0;
    Phase m_phase = Phase::Idle;
    quint64 m_attempt = 0;       // counts attempts, so a late step of an old one does nothing
    bool m_tcpUp = false;        // the TLS attempt's TCP connection was made
    bool m_peerLoopback = false; // the server is on this machine
    bool m_silentOnLoopback = true;
    bool m_handshakeDone = false;  // the certificate is being judged
    bool m_serverAnswered = false; // the server's certificate came
    bool m_fallbackQueued = false; // the step to plain text waits for the event loop's turn
    QList<QSslError> m_certificateErrors;
    bool m_encrypted = false;
    bool m_extended = false;
    bool m_declined = false;
    bool m_asking = false;
    QString m_currentUser;
    QString m_siteAddress;
    qint16 m_maxConfUsers = 0;
    bool m_wasConnected = false;
    bool m_closing = false;
    bool m_readQueued = false; // a read of what is left waits for the event loop's turn
};
