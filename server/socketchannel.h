#pragma once

// The bytes of one connection: its socket (and its TLS session, once it has one), and the
// output that waits until the socket takes it. Records are queued whole and written as far as
// the socket takes them; a connection with nothing to send holds no output memory. The channel
// owns the socket and the TLS session and closes them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

typedef struct ssl_st SSL;

class SocketChannel {
public:
    explicit SocketChannel(int fd)
        : m_fd(fd) {}
    ~SocketChannel() { close(); }
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    int fd() const { return m_fd; }
    // From now on every byte goes through this TLS session (which the channel owns).
    void attachTls(SSL* ssl) { m_ssl = ssl; }
    bool isTls() const { return m_ssl != nullptr; }
    SSL* tls() const { return m_ssl; }

    enum class HandshakeResult { Done, WantRead, WantWrite, Failed };
    // Takes the TLS handshake as far as the socket allows. Failed sets *error.
    HandshakeResult handshake(QString* error);

    // What the connection holds, up to `size` bytes: the number read, 0 when the peer has sent
    // its last byte, -1 with errno set (EAGAIN: nothing yet; EPROTO: TLS failed, see
    // tlsError()).
    ssize_t read(char* buffer, size_t size);
    // Bytes the TLS session has read from the socket and not handed over yet (epoll does not
    // see these).
    bool hasBufferedInput() const;
    QString tlsError() const { return m_tlsError; }

    void queue(QByteArrayView record);
    // Queues `body` as one frame of the extended protocol: its length, then the body, written
    // straight into the output (no frame is built on the side).
    void queueFrame(QByteArrayView body);
    qsizetype unsent() const { return m_out.size() - m_outPos; }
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
    QString m_tlsError;
    bool m_tlsFailed = false; // a fatal TLS error: no close_notify afterwards
    QByteArray m_out;         // records wait here from m_outPos on
    qsizetype m_outPos = 0;
    qint64 m_queued = 0;
    qint64 m_sent = 0;
};
