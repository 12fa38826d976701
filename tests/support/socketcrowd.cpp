/*
 * Opens many non-blocking TCP sockets from one loopback address and keeps their descriptors in one
 * vector that sending, counting and the destructor walk. A socket that fails at once, or is later
 * found closed, leaves -1 in its place, so an index means the same connection in every call. The
 * descriptor limit has to be raised before a large crowd is opened.
 */
#include "socketcrowd.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

SocketCrowd::SocketCrowd(QByteArray sourceAddress)
    : m_source(std::move(sourceAddress)) {}

SocketCrowd::~SocketCrowd() {
    for (int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

bool SocketCrowd::raiseDescriptorLimit(int needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= rlim_t(needed))
        return true;
    // The soft limit can go no higher than the hard one. With a hard limit of 4096 and 10050
    // needed, it is raised to 4096 and the answer is still false.
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? rlim_t(needed) : std::min(rlim_t(needed), limit.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= rlim_t(needed);
}

int SocketCrowd::open(quint16 port, int count, int timeoutMs) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, m_source.constData(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<pollfd> pending;
    const size_t first = m_fds.size();
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // No descriptor left: the loop ends without adding an entry, so size() can grow by less
        // than `count`.
        if (fd < 0)
            break;
        const int small = 4096; // an idle attacker holds little of the kernel's memory
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The source port is zero, so the kernel picks a free one for each socket. EINPROGRESS is
        // the normal start of a non-blocking connect, not a failure.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
             errno != EINPROGRESS)) {
            ::close(fd);
            m_fds.push_back(-1);
            continue;
        }
        m_fds.push_back(fd);
    }
    // Starts at `first`, so connections from an earlier open() are not counted again.
    for (size_t i = first; i < m_fds.size(); ++i)
        if (m_fds[i] >= 0)
            pending.push_back({m_fds[i], POLLOUT, 0});

    // Connected once writable without a socket error.
    QElapsedTimer clock;
    clock.start();
    int connected = 0;
    while (!pending.empty() && clock.elapsed() < timeoutMs) {
        // Short waits of 100 ms let the loop look at the clock again even when no socket stirs.
        if (::poll(pending.data(), nfds_t(pending.size()), 100) < 0 && errno != EINTR)
            break;
        std::vector<pollfd> still;
        for (const pollfd& p : pending) {
            if (!p.revents) {
                still.push_back({p.fd, POLLOUT, 0});
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            // A refused connection wakes poll too; only the socket's error tells it from an
            // established one.
            getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0)
                ++connected;
        }
        pending.swap(still);
    }
    return connected;
}

int SocketCrowd::sendToEach(const std::function<QByteArray(int)>& bytes) {
    int sent = 0;
    for (size_t i = 0; i < m_fds.size(); ++i) {
        if (m_fds[i] < 0)
            continue;
        const QByteArray data = bytes(int(i));
        // The sockets do not block, so a full send buffer gives a short count or an error, and
        // neither is counted. MSG_NOSIGNAL keeps a closed connection from ending the test process
        // with SIGPIPE.
        if (::send(m_fds[i], data.constData(), size_t(data.size()), MSG_NOSIGNAL) ==
            ssize_t(data.size()))
            ++sent;
    }
    return sent;
}

int SocketCrowd::stillOpen() {
    int open = 0;
    char discard[4096];
    for (int& fd : m_fds) {
        if (fd < 0)
            continue;
        ssize_t n = 0;
        // Bytes that arrived before the end of the stream hide it, so they are read and dropped
        // first.
        while ((n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT)) > 0) {
        }
        // Zero is an orderly close and EAGAIN an open, quiet connection; another error, such as a
        // reset, counts as closed.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(fd);
            fd = -1;
            continue;
        }
        ++open;
    }
    return open;
}
