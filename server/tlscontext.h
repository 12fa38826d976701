#pragma once

// The server's TLS: its certificate and key (given, or made once beside the database), and the
// OpenSSL context every TLS connection is accepted with (TLS 1.2 and 1.3, the application
// protocol "kelvo/1" selected when the client offers it, idle buffers released).

#include <QByteArray>
#include <QString>

#include <memory>

class TlsRecordLayer;

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class TlsContext {
public:
    // The application protocol of the extended protocol (docs/wire.md).
    static inline const QByteArray ExtendedProtocol = QByteArrayLiteral("kelvo/1");

    TlsContext() = default;
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Loads the given certificate and key; with both empty, loads the ones made beside the
    // database file, making them first when they do not exist yet. Logs the certificate's
    // SHA-256 fingerprint. False, with *error, when there is no usable certificate and key.
    bool setUp(const QString& certFile, const QString& keyFile, const QString& databaseFile,
               QString* error);

    // A new server-side TLS object for one accepted socket; nullptr when OpenSSL fails.
    SSL* accept(int fd) const;
    // True when the handshake ended with the extended protocol selected.
    static bool extendedProtocolSelected(const SSL* ssl);
    // Once the handshake is done: the session's records from now on without OpenSSL (whose
    // session object can then go), when it is TLS 1.3 with a suite the record layer knows and
    // OpenSSL has neither read nor written any of its application data; nullptr otherwise,
    // and the session stays with OpenSSL.
    static std::unique_ptr<TlsRecordLayer> takeOver(SSL* ssl, int fd);

    // "AB:CD:...": the SHA-256 of the certificate's DER form, 32 bytes in upper-case hex.
    QString fingerprint() const { return m_fingerprint; }
    // Where the certificate made beside `databaseFile` lives.
    static QString generatedCertFile(const QString& databaseFile);
    static QString generatedKeyFile(const QString& databaseFile);

private:
    bool makeCertificate(const QString& certFile, const QString& keyFile, QString* error);

    SSL_CTX* m_ctx = nullptr;
    QString m_fingerprint;
};

// What OpenSSL reported last on this thread, as one line; clears its queue.
QString TlsErrorText();
