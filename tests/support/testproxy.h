#pragma once

// A TCP proxy on 127.0.0.1 between a client and a server, for links that real networks make:
// what the server sends reaches the client in pieces of a given size with pauses between them,
// and a connection can be cut after a given number of the server's bytes. It keeps a capture of
// every byte in both directions, as a listener on the network would see them.
//
//     TestProxy proxy(serverPort);
//     proxy.setPieces(1400, 60);  // 1,400 bytes, then 60 ms without anything
//     proxy.setCutAfter(30000);   // the first connection ends after 30,000 bytes to the client
//     QVERIFY(proxy.listen());
//     ... the client connects to proxy.hostText() ...

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class TestProxy : public QObject {
public:
    explicit TestProxy(quint16 serverPort);
    ~TestProxy() override;

    bool listen();
    QString hostText() const; // "127.0.0.1:PORT"

    // Server to client: `bytes` at a time, each piece `pauseMs` after the one before. 0 bytes:
    // everything as it comes.
    void setPieces(qsizetype bytes, int pauseMs);
    // The next connection is closed (both ends) once this many bytes went to the client;
    // negative: never. It applies to one connection only: the next one passes everything.
    void setCutAfter(qint64 bytes);

    // A link that passes no TLS: a connection that starts a TLS handshake is closed before
    // the server sees any of it, as by a server that knows only the plain protocol.
    void setPlainOnly(bool plainOnly) { m_plainOnly = plainOnly; }

    int connections() const { return int(m_links.size()); }
    // Every byte that crossed the proxy, both directions, in the order they came.
    const QByteArray& capture() const { return m_capture; }
    // What went to the client on the n-th connection so far.
    qint64 toClientOn(int n) const;
    bool cutDone() const { return m_cutDone; }

private:
    struct Link;
    void accept();
    void pump(Link& link);

    quint16 m_serverPort;
    QTcpServer m_listener;
    qsizetype m_pieceBytes = 0;
    int m_pauseMs = 0;
    qint64 m_cutAfter = -1;
    bool m_cutDone = false;
    bool m_plainOnly = false;
    QByteArray m_capture;
    QList<std::shared_ptr<Link>> m_links;
};
