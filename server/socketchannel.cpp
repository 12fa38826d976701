#include "socketchannel.h"

#include "tlscontext.h"
#include "tlsrecordlayer.h"
#include "wire/framecodec.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <linux/sockios.h>
#include <linux/tcp.h> // tcp_info with tcpi_bytes_acked
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sent bytes stay in front of the output until this many have gathered, so that a slow
// reader does not make every write move the whole buffer.
constexpr qsizetype CompactAfterBytes = 256 * 1024;

} // namespace

SocketChannel::SocketChannel(int fd)
    : m_fd(fd) {}

SocketChannel::~SocketChannel() {
    close();
}

SocketChannel::HandshakeResult SocketChannel::handshake(QString* error) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(m_ssl);
    if (rc == 1) {
        m_tlsVersion = SSL_get_version(m_ssl); // a constant text of OpenSSL's
        m_extendedProtocol = TlsContext::extendedProtocolSelected(m_ssl);
        m_records = TlsContext::takeOver(m_ssl, m_fd);
        if (m_records) {
            SSL_free(m_ssl); // the socket stays open: OpenSSL does not own it
            m_ssl = nullptr;
        } else {
            // Each read takes what the socket holds, not one record header and then its body.
            SSL_set_read_ahead(m_ssl, 1);
        }
        return HandshakeResult::Done;
    }
    switch (SSL_get_error(m_ssl, rc)) {
    case SSL_ERROR_WANT_READ:
        return HandshakeResult::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return HandshakeResult::WantWrite;
    case SSL_ERROR_SYSCALL:
        m_tlsFailed = true;
        *error = errno ? QString::fromLocal8Bit(strerror(errno))
                       : QStringLiteral("the peer closed the connection");
        ERR_clear_error();
        return HandshakeResult::Failed;
    default:
        m_tlsFailed = true;
        *error = TlsErrorText();
        return HandshakeResult::Failed;
    }
}

ssize_t SocketChannel::read(char* buffer, size_t size) {
    if (m_records) {
        const ssize_t n = m_records->read(buffer, size);
        if (n < 0 && errno == EPROTO) {
            m_tlsFailed = true;
            m_tlsError = m_records->error();
        }
        return n;
    }
    if (!m_ssl)
        return ::read(m_fd, buffer, size);
    // OpenSSL's error queue is empty here: every failure below takes its errors off it.
    const int n = SSL_read(m_ssl, buffer, int(qMin<size_t>(size, 1 << 30)));
    if (n > 0)
        return n;
    const int savedErrno = errno;
    switch (SSL_get_error(m_ssl, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        m_tlsFailed = true;
        if (savedErrno == 0)
            return 0; // closed without a close_notify: the end of its input all the same
        errno = savedErrno;
        return -1;
    default:
        m_tlsFailed = true;
        m_tlsError = TlsErrorText();
        errno = EPROTO;
        return -1;
    }
}

bool SocketChannel::hasBufferedInput() const {
    if (m_records)
        return m_records->endPending();
    return m_ssl && SSL_has_pending(m_ssl) == 1;
}

bool SocketChannel::hasOutput() const {
    return unsent() > 0 || (m_records && m_records->pendingBytes() > 0);
}

void SocketChannel::queue(QByteArrayView record) {
    m_out.append(record.data(), record.size());
    m_queued += record.size();
}

void SocketChannel::queueFrame(QByteArrayView body) {
    Wire::appendFrame(m_out, body);
    m_queued += Wire::FrameHeaderBytes + body.size();
}

void SocketChannel::discardOutput() {
    m_out.clear();
    m_outPos = 0;
}

SocketChannel::WriteResult SocketChannel::write(int* error) {
    if (m_records) {
        qsizetype taken = 0;
        const TlsRecordLayer::WriteResult result =
            m_records->write(QByteArrayView(m_out.constData() + m_outPos, unsent()), &taken, error);
        // Sealed bytes count as sent: the kernel's count of them (kernelOutput()) takes in
        // what the record layer still holds.
        m_outPos += taken;
        m_sent += taken;
        compact();
        switch (result) {
        case TlsRecordLayer::WriteResult::AllSent:
            return WriteResult::AllSent;
        case TlsRecordLayer::WriteResult::WouldBlock:
            return WriteResult::WouldBlock;
        case TlsRecordLayer::WriteResult::Failed:
            m_tlsFailed = true;
            if (*error == EPROTO)
                m_tlsError = m_records->error();
            return WriteResult::Failed;
        }
    }
    while (unsent() > 0) {
        ssize_t n = 0;
        int e = 0;
        if (m_ssl) {
            const int rc = SSL_write(m_ssl, m_out.constData() + m_outPos,
                                     int(qMin<qsizetype>(unsent(), 1 << 30)));
            if (rc > 0) {
                n = rc;
            } else {
                e = errno;
                switch (SSL_get_error(m_ssl, rc)) {
                case SSL_ERROR_WANT_READ:
                case SSL_ERROR_WANT_WRITE:
                    compact();
                    return WriteResult::WouldBlock;
                case SSL_ERROR_SYSCALL:
                    ERR_clear_error();
                    m_tlsFailed = true;
                    *error = e ? e : EPIPE;
                    return WriteResult::Failed;
                default:
                    m_tlsFailed = true;
                    m_tlsError = TlsErrorText();
                    *error = EPROTO;
                    return WriteResult::Failed;
                }
            }
        } else {
            n = ::send(m_fd, m_out.constData() + m_outPos, size_t(unsent()),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            e = errno;
        }
        if (n > 0) {
            m_outPos += n;
            m_sent += n;
            continue;
        }
        if (n < 0 && e == EINTR)
            continue;
        if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK)) {
            compact();
            return WriteResult::WouldBlock;
        }
        *error = e;
        return WriteResult::Failed;
    }
    compact();
    return WriteResult::AllSent;
}

bool SocketChannel::kernelOutput(qint64* acknowledged, qint64* written) const {
    tcp_info info{};
    socklen_t length = sizeof info;
    int queued = 0;
    if (m_fd < 0 || getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        ioctl(m_fd, SIOCOUTQ, &queued) != 0)
        return false;
    *acknowledged = qint64(info.tcpi_bytes_acked);
    // SIOCOUTQ: what the kernel holds that the peer has not acknowledged yet; then the sealed
    // records the socket has not taken.
    *written = *acknowledged + queued + (m_records ? m_records->pendingBytes() : 0);
    return true;
}

void SocketChannel::compact() {
    if (unsent() == 0) {
        m_out.clear(); // frees the buffer
        m_outPos = 0;
    } else if (m_outPos >= CompactAfterBytes) {
        m_out.remove(0, m_outPos);
        m_outPos = 0;
    }
}

void SocketChannel::close() {
    if (m_fd < 0)
        return;
    if (m_records) {
        // A close_notify (or the failure's alert) if the socket takes it at once.
        if (!m_tlsFailed || m_records->failed())
            m_records->sendClosingAlert();
        m_records.reset();
    }
    if (m_ssl) {
        // A close_notify if the socket takes it at once; nobody waits for the answer.
        if (SSL_is_init_finished(m_ssl) && !m_tlsFailed)
            SSL_shutdown(m_ssl);
        ERR_clear_error();
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    ::close(m_fd);
    m_fd = -1;
    discardOutput();
}
