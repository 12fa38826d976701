#pragma once

// The session: the one connection to the IM server (`ConnSock`) and the state that lives from
// login to the connection's close (`CurrentUser`, `SiteAddress`, `MaxConfUsers`).
//
// Connecting is a state plus signals: connectToHost() starts the attempt and returns; the
// socket's signals report `connected`, `connectFailed` (the attempt ended in error or closed)
// and `peerClosed` (an established connection was closed by the server). Received bytes go
// to the dispatcher; while it still holds more than ReadAheadLimit unhandled bytes the socket
// is not read, so a flooding server is slowed by TCP instead of growing the client's memory.

#include <QObject>
#include <QString>
#include <QTcpSocket>

class Dispatcher;

class Session : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype ReadAheadLimit = qsizetype(8) << 20; // 8 MiB

    explicit Session(Dispatcher& dispatcher, QObject* parent = nullptr);
    // A session going away handles nothing more: the socket's last signals (its state
    // falling to unconnected as it is destroyed) would reach handlers whose windows and lists
    // may already be gone.
    ~Session() override;

    // The host text is HOST or HOST:PORT (the port read as a whole number, 6668 when absent).
    // Throws Failure for a port that is not a number or not a valid port. Closes a socket
    // that is not closed first, without running the close path.
    void connectToHost(const QString& hostText);
    // Writes one framed command in a single send. Throws Failure::notConnected() when the
    // socket is not connected.
    void send(const QString& command);
    // Closes the socket at once (the close path starts with this); emits nothing.
    void closeSocket();

    bool isClosed() const;    // nothing is open or being opened
    bool isConnected() const; // connected and usable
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

Q_SIGNALS:
    void connected();
    void connectFailed();
    void peerClosed();
    // `CurrentUser` changed: a login completed, or the session ended (empty).
    void currentUserChanged();

private:
    void onStateChanged(QAbstractSocket::SocketState state);
    void onErrorOccurred(QAbstractSocket::SocketError error);
    void readAvailable();

    Dispatcher& m_dispatcher;
    QTcpSocket m_socket;
    QString m_currentUser;
    QString m_siteAddress;
    qint16 m_maxConfUsers = 0;
    bool m_wasConnected = false;
    bool m_closing = false;
    bool m_readQueued = false; // a read of what is left waits for the event loop's turn
};
