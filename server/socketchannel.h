#pragma once

// The bytes of one connection: its socket, and the output that waits until the socket takes
// it. Records are queued whole and written as far as the socket takes them; a connection with
// nothing to send holds no output memory. The channel owns the socket and closes it.

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <sys/types.h>

class SocketChannel {
public:
    explicit SocketChannel(int fd)
        : m_fd(fd) {}
    ~SocketChannel() { close(); }
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    int fd() const { return m_fd; }
    // What the socket holds, up to `size` bytes: the number read, 0 when the peer has sent its
    // last byte, -1 with errno set.
    ssize_t read(char* buffer, size_t size);

    void queue(QByteArrayView record);
    qsizetype unsent() const { return m_out.size() - m_outPos; }
    qint64 queuedTotal() const { return m_queued; } // bytes ever queued
    qint64 sentTotal() const { return m_sent; }     // bytes ever taken by the socket
    void discardOutput();

    enum class WriteResult { AllSent, WouldBlock, Failed };
    // Writes what waits, as far as the socket takes it. Failed sets *error to the errno.
    WriteResult write(int* error);

    void close();

private:
    void compact();

    int m_fd;
    QByteArray m_out; // records wait here from m_outPos on
    qsizetype m_outPos = 0;
    qint64 m_queued = 0;
    qint64 m_sent = 0;
};
