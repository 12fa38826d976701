#pragma once

// A stand-in for the IM server on 127.0.0.1 that sees the exact bytes a client sends: it
// listens on a free port (or the one asked for), takes every connection the client makes,
// keeps what each one sends, and writes what the test tells it to the latest one.
//
//     WireRecorder server;
//     QVERIFY(server.listen());
//     ... the client connects to server.hostText() and logs in ...
//     QVERIFY(server.waitForBytes(" ## cmdLI /:/ alice1 /:/ secret1 /:/ 1.0"));
//     server.sendRecord("+LI", {"Login=True"});
//
// Waiting runs the event loop until the awaited bytes or event came or the time is up.
//
// It is a plain-protocol server: the client's TLS attempt (a connection whose first byte is a
// TLS handshake record) is no connection of the plain protocol. Once that byte is in, it is
// counted, kept apart and, as a plain server that takes it for garbage would, closed at once,
// or left unanswered (setProbesAnswered(false)), as a plain server that waits for a separator
// does.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class WireRecorder : public QObject {
public:
    WireRecorder();

    // Listens on 127.0.0.1; port 0 takes a free one. False when the port is taken.
    bool listen(quint16 port = 0);
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // "127.0.0.1:PORT", as the client's host box takes it.
    QString hostText() const;

    // TLS attempts: closed at once (true, the default) or left open without an answer.
    void setProbesAnswered(bool closeAtOnce) { m_closeProbes = closeAtOnce; }
    int probes() const { return m_probes; }
    // What the TLS attempts sent (their handshakes).
    const QByteArray& probeBytes() const { return m_probeBytes; }

    // The connections in the order they came; the latest is the client's.
    int connections() const { return int(m_peers.size()); }
    QTcpSocket* peer(int n = 0) const { return m_peers.value(n).socket; }
    // True once the n-th connection has ended.
    bool peerClosed(int n = 0) const;
    // How many connections the client has closed.
    int disconnects() const { return m_disconnects; }
    // True while the latest connection is open.
    bool hasClient() const;

    // Everything the client sent, on all its connections in the order it came, since the
    // last clear().
    const QByteArray& received() const { return m_received; }
    // Everything the n-th connection sent.
    QByteArray receivedOn(int n) const { return m_peers.value(n).received; }
    void clear() { m_received.clear(); }
    // What has come once more came or `graceMs` passed: the way to see that nothing came.
    QByteArray receivedWithin(int graceMs = 50);
    // What came before `marker` (a command the test sent after the ones it looks at; TCP keeps
    // the order); all of it and the marker are then forgotten. A text no client sends when
    // the marker does not come in time.
    QByteArray takeBefore(const QByteArray& marker, int timeoutMs = 5000);

    bool waitForClient(int timeoutMs = 5000);
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000);
    bool waitForSize(qsizetype size, int timeoutMs = 5000);
    bool waitForDisconnect(int timeoutMs = 5000);

    // Writes to the latest connection.
    void send(const QByteArray& bytes);
    // Server records as text (" ## +LI /$/ Login=True"), in wire bytes.
    void sendRecords(const QString& records);
    // One server record, framed as the server frames it.
    void sendRecord(const QString& code, const QStringList& fields);
    // The server closes the latest connection.
    void closeClient();

private:
    struct Peer {
        QPointer<QTcpSocket> socket;
        QByteArray received;
    };
    void accept();
    void take(QTcpSocket* socket);

    // Before the server: its connections, going with it, still signal into these.
    bool m_closeProbes = true;
    int m_probes = 0;
    QByteArray m_probeBytes;
    QSet<QTcpSocket*> m_probeSockets;
    QList<Peer> m_peers;
    QByteArray m_received;
    int m_disconnects = 0;
    QTcpServer m_server;
};
