#pragma once

// A scripted TLS server on 127.0.0.1 for the client's connection tests: it presents one of the
// committed test certificates (tests/support/certs: "first", "second"), selects the extended
// protocol "kelvo/1" when the client offers it (unless told not to), and keeps the decrypted
// bytes of every connection. Waiting runs the event loop until the awaited bytes came or the
// time is up.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>

#include <memory>

class TlsPeer : public QObject {
public:
    // "first" or "second"; `selectExtended` false: no application protocol is selected, as by
    // a TLS server that knows nothing of ours.
    explicit TlsPeer(const QString& certificate = QStringLiteral("first"),
                     bool selectExtended = true);
    ~TlsPeer() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    QString hostText() const; // "127.0.0.1:PORT"
    // The certificate of connections that come from now on.
    void setCertificate(const QString& certificate);
    QSslCertificate certificate() const { return m_certificate; }
    static QSslCertificate loadCertificate(const QString& name);

    int connections() const { return int(m_peers.size()); }
    int handshakes() const { return m_handshakes; }
    // What the latest (or the n-th) connection sent, decrypted.
    QByteArray received() const;
    QByteArray receivedOn(int n) const;
    // The protocol the latest connection selected ("kelvo/1" or empty).
    QByteArray selectedProtocol() const;
    bool hasClient() const;

    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000);
    bool waitForHandshakes(int count, int timeoutMs = 5000);

    // Writes to the latest connection, as they are or as one frame.
    void send(const QByteArray& bytes);
    void sendFrame(const QByteArray& body);

private:
    class Listener;
    struct Peer {
        QPointer<QSslSocket> socket;
        QByteArray received;
    };
    void accept(qintptr descriptor);
    QSslSocket* latest() const;

    std::unique_ptr<Listener> m_listener;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_selectExtended;
    QList<Peer> m_peers;
    int m_handshakes = 0;
};
