#include "socketchannel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sent bytes stay in front of the output until this many have gathered, so that a slow
// reader does not make every write move the whole buffer.
constexpr qsizetype CompactAfterBytes = 256 * 1024;

} // namespace

ssize_t SocketChannel::read(char* buffer, size_t size) {
    return ::read(m_fd, buffer, size);
}

void SocketChannel::queue(QByteArrayView record) {
    m_out.append(record.data(), record.size());
    m_queued += record.size();
}

void SocketChannel::discardOutput() {
    m_out.clear();
    m_outPos = 0;
}

SocketChannel::WriteResult SocketChannel::write(int* error) {
    while (unsent() > 0) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_outPos, size_t(unsent()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outPos += n;
            m_sent += n;
            continue;
        }
        const int e = errno;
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
    ::close(m_fd);
    m_fd = -1;
    discardOutput();
}
