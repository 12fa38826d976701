#pragma once

// The bytes of one connection: its socket (and its TLS session, once it has one), and the
// output that waits until the socket takes it. Records are queued whole and written as far as
// the socket takes them; a connection with nothing to send holds no output memory. The channel
// owns the socket and the TLS session and closes them. A TLS 1.3 session leaves OpenSSL once
// its handshake is done and goes on with the record layer, which keeps only its keys.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <sys/types.h>

typedef struct ssl_st SSL;
class TlsRecordLayer;

class SocketChannel {
public:
    explicit SocketChannel(int fd);
    ~SocketChannel();
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    int fd() const { return m_fd; }
    // From now on every byte goes through this TLS session (which the channel owns).
    void attachTls(SSL* ssl) { m_ssl = ssl; }
    bool isTls() const { return m_ssl != nullptr || m_records != nullptr; }

    enum class HandshakeResult { Done, WantRead, WantWrite, Failed };
    // Takes the TLS handshake as far as the socket allows. Failed sets *error. Done: the
    // session goes on with the record layer where it can, else with OpenSSL.
    HandshakeResult handshake(QString* error);
    // Once the handshake is done: the protocol version ("TLSv1.3") and whether the extended
    // protocol was selected; and whether the record layer took the session over.
    const char* tlsVersion() const { return m_tlsVersion; }
    bool extendedProtocol() const { return m_extendedProtocol; }
    bool hasRecordLayer() const { return m_records != nullptr; }

    // What the connection holds, up to `size` bytes: the number read, 0 when the peer has sent
    // its last byte, -1 with errno set (EAGAIN: nothing yet; EPROTO: TLS failed, see
    // tlsError()).
    ssize_t read(char* buffer, size_t size);
    // Bytes the TLS session has read from the socket and not handed over yet, or the end of
    // the input or a failure read behind the last bytes handed over (epoll does not see these).
    bool hasBufferedInput() const;
    QString tlsError() const { return m_tlsError; }

    void queue(QByteArrayView record);
    // Queues `body` as one frame of the extended protocol: its length, then the body, written
    // straight into the output (no frame is built on the side).
    void queueFrame(QByteArrayView body);
    // Plaintext that waits (what the output limits count).
    qsizetype unsent() const { return m_out.size() - m_outPos; }
    // Anything to write: plaintext, or records sealed and not taken by the socket yet (the
    // answer to a peer's KeyUpdate among them).
    bool hasOutput() const;
    qint64 queuedTotal() const { return m_queued; } // bytes ever queued
    qint64 sentTotal() const { return m_sent; }     // bytes ever taken by the socket (or TLS)
    void discardOutput();

    enum class WriteResult { AllSent, WouldBlock, Failed };
    // Writes what waits, as far as the socket takes it. Failed sets *error to the errno.
    WriteResult write(int* error);

    // Where the kernel's output stands: bytes the peer acknowledged, and bytes given to the
    // kernel in all (acknowledged or not). False when the socket cannot tell.
    bool kernelOutput(qint64* acknowledged, qint64* written) const;

    void close();

private:
    void compact();

    int m_fd;
    SSL* m_ssl = nullptr;
    std::unique_ptr<TlsRecordLayer> m_records;
    const char* m_tlsVersion = "";
    bool m_extendedProtocol = false;
    QString m_tlsError;
    bool m_tlsFailed = false; // a fatal TLS error: no close_notify afterwards
    QByteArray m_out;         // records wait here from m_outPos on
    qsizetype m_outPos = 0;
    qint64 m_queued = 0;
    qint64 m_sent = 0;
};
