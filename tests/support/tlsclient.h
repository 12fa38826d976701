#pragma once

// One TLS connection to kelvo-server for tests: QSslSocket, the server's certificate taken
// whatever its issuer (the test checks its fingerprint), ALPN "kelvo/1" offered or not. With
// the extended protocol selected it writes commands as frames of UTF-8 and decodes the
// server's frames; otherwise it speaks the plain protocol inside TLS.
//
//     TlsClient alice;
//     QVERIFY(alice.connectTo(server.port(), TlsClient::Offer::Extended));
//     QVERIFY(alice.logIn("alice1", "alice1pw"));
//     alice.sendCommand({"cmdSU", "ali"});
//     QVERIFY(alice.waitForRecord("+SU"));

#include "wire/framecodec.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslSocket>
#include <QStringList>

#include <functional>

class TlsClient : public QObject {
    Q_OBJECT
public:
    enum class Offer { Extended, Nothing };

    explicit TlsClient(QObject* parent = nullptr);
    ~TlsClient() override;

    // Connects and finishes the handshake. False when either fails within the time.
    bool connectTo(quint16 port, Offer offer = Offer::Extended,
                   QSsl::SslProtocol protocol = QSsl::SecureProtocols, int timeoutMs = 10000);
    bool isConnected() const;
    bool waitForDisconnected(int timeoutMs = 5000);
    // True when the server selected "kelvo/1".
    bool isExtended() const;
    // The server certificate's SHA-256 fingerprint, "AB:CD:...".
    QString peerFingerprint() const;
    QString tlsVersion() const;

    // A command as one frame: the fields joined with " /:/ ", in UTF-8.
    void sendCommand(const QStringList& fields);
    // Bytes as they are (a frame cut by hand, or the plain protocol).
    void sendRaw(const QByteArray& bytes);

    // Records received: each frame's fields (extended), or the plain split of what came.
    QList<QStringList> records() const;
    QByteArray received() const { return m_received; }
    void clear();
    // Waits until a record with this code (and, given, this first field) has come.
    bool waitForRecord(const QString& code, const QString& firstField = QString(),
                       int timeoutMs = 5000);
    // The records with this code received so far.
    QList<QStringList> recordsWith(const QString& code) const;

    // cmdLI and its answer; true for "Login=True".
    bool logIn(const QString& user, const QString& password, int timeoutMs = 10000);

    QSslSocket* socket() { return &m_socket; }

private:
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    void onReadyRead();

    QSslSocket m_socket;
    QByteArray m_received;
    FrameDecoder m_decoder;
    QList<QStringList> m_frames;
    bool m_failed = false;
};
