#include "imserver.h"

#include "commandfields.h"
#include "passwordhasher.h"
#include "recordbuilder.h"
#include "serverlog.h"
#include "wire/recordstream.h"

#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int EventsPerWait = 256;
constexpr int AcceptsPerTurn = 256;
constexpr int ReadsPerTurn = 4;
constexpr qsizetype ReadChunk = 64 * 1024;
constexpr qsizetype DrainOnStop = 1024 * 1024;
constexpr int StopGraceMs = 5000;

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray addressText(const sockaddr_storage& sa, quint16* port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        *port = ntohs(in->sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        *port = ntohs(in6->sin6_port);
    }
    return QByteArray(text);
}

} // namespace

ImServer::ImServer(ServerOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_streamConfig(CommandStreamConfig(MaxCommandBytes, MaxTailWaitMs)) {}

ImServer::~ImServer() {
    for (auto& [id, c] : m_connections) {
        if (c->fd >= 0)
            ::close(c->fd);
        delete c->stream;
    }
    m_connections.clear();
    m_closed.clear();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_signalFd >= 0)
        ::close(m_signalFd);
    if (m_spareFd >= 0)
        ::close(m_spareFd);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

qint64 ImServer::nowMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ImServer::start() {
    QString file = m_options.databaseFile;
    if (file.isEmpty())
        file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
               QStringLiteral("/kelvo-server.db");
    QString error;
    if (!m_storage.open(file, &error)) {
        ServerLog::line(QStringLiteral("cannot open the database %1: %2").arg(file, error));
        return false;
    }
    ServerLog::line(QStringLiteral("database %1").arg(file));

    for (const auto& [name, password] : m_options.addUsers) {
        QByteArray secret = Wire::toWire(password);
        const QByteArray hash = PasswordHash::hash(secret, m_options.pwhashCost);
        PasswordHash::wipe(secret);
        if (hash.isEmpty()) {
            ServerLog::line(
                QStringLiteral("--add-user %1: the password could not be hashed").arg(name));
            return false;
        }
        const QByteArray wireName = Wire::toWire(name);
        bool ok = false;
        QString what;
        if (const auto user = m_storage.findUser(wireName)) {
            ok = m_storage.setPasswordHash(user->id, hash);
            what = QStringLiteral("password reset for account %1")
                       .arg(QString::fromLatin1(user->name));
        } else {
            qint64 id = 0;
            ok = m_storage.createUser(wireName, hash, &id) == Storage::CreateResult::Created;
            what = QStringLiteral("account %1 created").arg(name);
        }
        if (!ok || !m_storage.commit()) {
            ServerLog::line(QStringLiteral("--add-user %1: %2").arg(name, m_storage.lastError()));
            return false;
        }
        ServerLog::line(what);
    }

    m_hasher = std::make_unique<PasswordHasher>(m_options.pwhashCost, this);
    if (m_hasher->decoyHash().isEmpty()) {
        ServerLog::line(QStringLiteral("libsodium cannot hash passwords (out of memory?)"));
        return false;
    }

    // One descriptor per connection, plus a few for the database, the log and the loop.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        const rlim_t wanted = rlim_t(m_options.maxConnections) + 64;
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur =
                limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &limit);
            getrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limit.rlim_cur < wanted)
            ServerLog::line(QStringLiteral("only %1 file descriptors allowed: fewer than "
                                           "--max-connections %2 connections can be held")
                                .arg(qulonglong(limit.rlim_cur))
                                .arg(m_options.maxConnections));
    }

    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        ServerLog::line(QStringLiteral("epoll: %1").arg(errnoText(errno)));
        return false;
    }
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!openSignals() || !openListener())
        return false;

    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ImServer::onEpollReady);

    m_housekeeping = new QTimer(this);
    m_housekeeping->setInterval(10000);
    connect(m_housekeeping, &QTimer::timeout, this, [this]() { m_throttle.prune(nowMs()); });
    m_housekeeping->start();
    return true;
}

bool ImServer::openSignals() {
    // main() blocked these signals before any thread started; they arrive here instead.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    m_signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_signalFd < 0) {
        ServerLog::line(QStringLiteral("signalfd: %1").arg(errnoText(errno)));
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &m_signalSource;
    return epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_signalFd, &ev) == 0;
}

bool ImServer::openListener() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray host = m_options.listenHost.toUtf8();
    const QByteArray service = QByteArray::number(m_options.listenPort);
    const int rc = getaddrinfo(host.constData(), service.constData(), &hints, &found);
    if (rc != 0) {
        ServerLog::line(QStringLiteral("cannot listen on %1: %2")
                            .arg(m_options.listenHost, QString::fromLocal8Bit(gai_strerror(rc))));
        return false;
    }
    QString lastError;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            lastError = errnoText(errno);
            continue;
        }
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            lastError = errnoText(errno);
            ::close(fd);
            continue;
        }
        m_listenFd = fd;
        break;
    }
    freeaddrinfo(found);
    if (m_listenFd < 0) {
        ServerLog::line(QStringLiteral("cannot listen on %1:%2: %3")
                            .arg(m_options.listenHost)
                            .arg(m_options.listenPort)
                            .arg(lastError));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    const QByteArray boundHost = addressText(bound, &m_port);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &m_listenSource;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &ev) != 0) {
        ServerLog::line(QStringLiteral("epoll: %1").arg(errnoText(errno)));
        return false;
    }
    const bool v6 = bound.ss_family == AF_INET6;
    ServerLog::line(QStringLiteral("listening on %1%2%3:%4 (at most %5 connections)")
                        .arg(v6 ? QStringLiteral("[") : QString(), QString::fromLatin1(boundHost),
                             v6 ? QStringLiteral("]") : QString())
                        .arg(m_port)
                        .arg(m_options.maxConnections));
    return true;
}

void ImServer::onEpollReady() {
    Turn turn(this);
    epoll_event events[EventsPerWait];
    const int n = epoll_wait(m_epoll, events, EventsPerWait, 0);
    for (int i = 0; i < n; ++i) {
        auto* source = static_cast<PollSource*>(events[i].data.ptr);
        switch (source->kind) {
        case PollSource::Listener:
            acceptConnections();
            break;
        case PollSource::Signals: {
            signalfd_siginfo info{};
            while (::read(m_signalFd, &info, sizeof info) == ssize_t(sizeof info))
                stop(int(info.ssi_signo));
            break;
        }
        case PollSource::Client: {
            auto& c = *static_cast<Connection*>(source);
            if (c.closing)
                break;
            const std::uint32_t ev = events[i].events;
            if (ev & EPOLLERR) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                closeConnection(c, QStringLiteral("socket error: %1").arg(errnoText(error)));
                break;
            }
            if (ev & EPOLLOUT)
                onWritable(c);
            if (ev & (EPOLLIN | EPOLLHUP | EPOLLRDHUP))
                onReadable(c);
            break;
        }
        }
    }
}

void ImServer::acceptConnections() {
    for (int i = 0; i < AcceptsPerTurn && !m_stopping && m_listenFd >= 0; ++i) {
        sockaddr_storage sa{};
        socklen_t length = sizeof sa;
        const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&sa), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if ((error == EMFILE || error == ENFILE) && m_spareFd >= 0) {
                // Out of descriptors: take the connection with the spare one and close it,
                // so that it does not wait in the backlog and wake us forever.
                ::close(m_spareFd);
                const int refused = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (refused >= 0)
                    ::close(refused);
                m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (!m_loggedFdShortage)
                    ServerLog::line(QStringLiteral("out of file descriptors at %1 connections: "
                                                   "refusing new ones")
                                        .arg(m_connections.size()));
                m_loggedFdShortage = true;
                continue;
            }
            ServerLog::line(QStringLiteral("accept: %1").arg(errnoText(error)));
            return;
        }
        m_loggedFdShortage = false;
        quint16 port = 0;
        const QByteArray address = addressText(sa, &port);
        if (qsizetype(m_connections.size()) >= m_options.maxConnections) {
            ::close(fd);
            if (m_refusalLog.take(nowMs())) {
                ServerLog::line(
                    QStringLiteral("refused a connection from %1:%2: %3 connections "
                                   "are open (--max-connections)%4")
                        .arg(QString::fromLatin1(address))
                        .arg(port)
                        .arg(m_connections.size())
                        .arg(m_refusalsSuppressed
                                 ? QStringLiteral(" (%1 more refused)").arg(m_refusalsSuppressed)
                                 : QString()));
                m_refusalsSuppressed = 0;
            } else {
                ++m_refusalsSuppressed;
            }
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        auto owned = std::make_unique<Connection>();
        Connection& c = *owned;
        c.id = m_nextId++;
        c.fd = fd;
        c.address = address;
        c.port = port;
        c.openedMs = nowMs();
        c.pollEvents = EPOLLIN | EPOLLRDHUP;
        epoll_event ev{};
        ev.events = c.pollEvents;
        ev.data.ptr = &c;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ServerLog::line(QStringLiteral("epoll: %1").arg(errnoText(errno)));
            ::close(fd);
            continue;
        }
        m_connections.emplace(c.id, std::move(owned));
        logConnection(c, QStringLiteral("opened (%1 open)").arg(m_connections.size()));
    }
}

RecordStream& ImServer::streamFor(Connection& c) {
    if (c.stream)
        return *c.stream;
    c.stream = new RecordStream(m_streamConfig);
    const quint64 id = c.id;
    connect(c.stream, &RecordStream::recordsReady, this, [this, id]() {
        Turn turn(this);
        if (Connection* conn = connectionById(id))
            processRecords(*conn);
    });
    connect(c.stream, &RecordStream::tailDropped, this, [this, id](qsizetype, bool tooLarge) {
        Turn turn(this);
        if (Connection* conn = connectionById(id))
            closeConnection(*conn, tooLarge ? QStringLiteral("sent a command longer than 64 KiB")
                                            : QStringLiteral("left a command unfinished for 10 s"));
    });
    return *c.stream;
}

void ImServer::releaseStreamIfIdle(Connection& c) {
    // A quiet connection holds no command stream (most of a connection's memory); a new one
    // is made when data comes, and reads it exactly as the old one would have.
    if (!c.stream || c.busy || c.closing || !c.stream->isIdle())
        return;
    disconnect(c.stream, nullptr, this, nullptr);
    c.stream->deleteLater(); // it may be the one emitting right now
    c.stream = nullptr;
}

Connection* ImServer::connectionById(quint64 id) const {
    const auto it = m_connections.find(id);
    return it == m_connections.end() || it->second->closing ? nullptr : it->second.get();
}

void ImServer::updatePoll(Connection& c) {
    if (c.closing || c.fd < 0)
        return;
    std::uint32_t wanted = 0;
    if (!c.busy && !c.peerClosed)
        wanted |= EPOLLIN | EPOLLRDHUP;
    if (c.waitingWritable)
        wanted |= EPOLLOUT;
    if (wanted == c.pollEvents)
        return;
    c.pollEvents = wanted;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.ptr = &c;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

void ImServer::onReadable(Connection& c) {
    static char buffer[ReadChunk];
    for (int round = 0; round < ReadsPerTurn && !c.closing && !c.busy && !c.peerClosed; ++round) {
        const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n > 0) {
            streamFor(c).feed(QByteArrayView(buffer, n));
            processRecords(c);
            if (n < ssize_t(sizeof buffer))
                return;
            continue;
        }
        if (n == 0) {
            // The peer is done sending; what it sent is still handled (a held command
            // counts as it stands), then the connection closes unless a login is running.
            c.peerClosed = true;
            if (c.stream)
                c.stream->finish();
            processRecords(c);
            if (!c.busy)
                closeAfterFlush(c, QStringLiteral("closed by the peer"));
            else
                updatePoll(c);
            return;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return;
        closeConnection(c, QStringLiteral("read failed: %1").arg(errnoText(error)));
        return;
    }
}

void ImServer::onWritable(Connection& c) {
    c.waitingWritable = false;
    updatePoll(c);
    if (!c.dirty && c.unsent() > 0) {
        c.dirty = true;
        m_dirty.push_back(&c);
    }
}

void ImServer::queue(Connection& c, QByteArrayView record) {
    if (c.closing || c.overflowed)
        return;
    // A connection's answers go out in the order of its commands: behind an answer that
    // waits for the commit, the next ones wait too.
    if (c.heldAnswers > 0 && !m_releasing) {
        ++c.heldAnswers;
        m_afterCommit.push_back({c.id, QByteArray(record.data(), record.size()), false});
        return;
    }
    if (c.unsent() + record.size() > MaxUnsentBytes) {
        // Closed at the end of the turn, not here: the caller may be going through a room's
        // members or a watcher list, which closing changes.
        c.overflowed = true;
        c.out.clear();
        c.outPos = 0;
        m_overflowed.push_back(&c);
        return;
    }
    c.out.append(record.data(), record.size());
    c.appended += record.size();
    if (!c.dirty && !c.waitingWritable) {
        c.dirty = true;
        m_dirty.push_back(&c);
    }
}

void ImServer::send(Connection& c, QByteArrayView code,
                    std::initializer_list<QByteArrayView> fields) {
    if (c.closing)
        return;
    queue(c, RecordBuilder::build(code, fields));
}

void ImServer::sendAfterCommit(Connection& c, QByteArray record) {
    ++c.heldAnswers;
    m_afterCommit.push_back({c.id, std::move(record), true});
}

void ImServer::flush(Connection& c) {
    while (c.unsent() > 0) {
        const ssize_t n = ::send(c.fd, c.out.constData() + c.outPos, size_t(c.unsent()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outPos += n;
            c.flushed += n;
            continue;
        }
        const int error = errno;
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            c.waitingWritable = true;
            updatePoll(c);
            break;
        }
        closeConnection(c, QStringLiteral("write failed: %1").arg(errnoText(error)));
        return;
    }
    if (c.unsent() == 0) {
        c.out.clear(); // frees the buffer: an idle connection holds no output memory
        c.outPos = 0;
    } else if (c.outPos >= 256 * 1024) {
        c.out.remove(0, c.outPos);
        c.outPos = 0;
    }
    // An offline batch the socket took whole is delivered: delete it, send the next one.
    if (c.offlineAckAt >= 0 && c.flushed >= c.offlineAckAt && !m_stopping) {
        c.offlineAckAt = -1;
        if (!m_storage.deleteOffline(c.userId, c.offlineUpTo))
            ServerLog::line(QStringLiteral("database: %1").arg(m_storage.lastError()));
        if (c.offlineMore)
            sendOfflineBatch(c);
    }
}

void ImServer::finishTurn() {
    // Writing may complete an offline batch, whose deletion and follow-up batch make work
    // for another pass; passes end when the sockets take no more (or nothing is left).
    for (;;) {
        // Closing one may queue records for others, which may overflow in turn.
        for (std::size_t i = 0; i < m_overflowed.size(); ++i)
            closeConnection(*m_overflowed[i],
                            QStringLiteral("does not read: more than 4 MiB waited to be sent"));
        m_overflowed.clear();
        commit();
        std::vector<Connection*> dirty;
        dirty.swap(m_dirty);
        for (Connection* c : dirty) {
            c->dirty = false;
            if (!c->closing)
                flush(*c);
        }
        if (m_dirty.empty() && m_afterCommit.empty() && m_overflowed.empty() &&
            !m_storage.inTransaction())
            break;
    }
    m_closed.clear();
    if (m_stopping && !m_stopFinished)
        finishStopWhenIdle();
}

void ImServer::commit() {
    bool committed = true;
    if (m_storage.inTransaction() && !m_storage.commit()) {
        committed = false;
        ServerLog::line(QStringLiteral("database commit failed: %1; %2 answers withheld")
                            .arg(m_storage.lastError())
                            .arg(m_afterCommit.size()));
    }
    std::vector<PendingRecord> released;
    released.swap(m_afterCommit);
    m_releasing = true;
    for (PendingRecord& p : released) {
        Connection* c = connectionById(p.connectionId);
        if (!c)
            continue;
        --c->heldAnswers;
        // An answer about writes that were not committed is withheld; the others go.
        if (committed || !p.needsCommit)
            queue(*c, p.record);
    }
    m_releasing = false;
}

void ImServer::closeConnection(Connection& c, const QString& reason) {
    if (c.closing)
        return;
    c.closing = true;
    if (c.loggedIn() && m_onlineById.value(c.userId) == &c) {
        m_onlineById.remove(c.userId);
        m_onlineByKey.remove(c.userKey);
        leaveRoom(c);
        if (!m_stopping)
            announcePresence(c, false);
    } else {
        leaveRoom(c);
    }
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    QString line = QStringLiteral("closed: %1; open %2 s")
                       .arg(reason)
                       .arg(double(nowMs() - c.openedMs) / 1000.0, 0, 'f', 1);
    if (c.droppedCommands > 0)
        line += QStringLiteral(", %1 commands dropped as flood").arg(c.droppedCommands);
    if (c.suppressedLogLines > 0)
        line += QStringLiteral(", %1 log lines suppressed").arg(c.suppressedLogLines);
    logConnection(c, line);

    if (c.stream) {
        disconnect(c.stream, nullptr, this, nullptr);
        c.stream->deleteLater(); // it may be the one emitting right now
        c.stream = nullptr;
    }
    c.out.clear();
    c.outPos = 0;
    const auto it = m_connections.find(c.id);
    if (it != m_connections.end()) {
        m_closed.push_back(std::move(it->second));
        m_connections.erase(it);
    }
}

void ImServer::closeAfterFlush(Connection& c, const QString& reason) {
    // A peer that only shut down its sending side still reads: what waits for it goes out
    // first, as far as the socket takes it, and so do its answers that wait for the commit.
    if (c.closing)
        return;
    if (c.heldAnswers > 0)
        commit();
    flush(c);
    closeConnection(c, reason);
}

void ImServer::stop(int signalNumber) {
    if (m_stopping)
        return;
    m_stopping = true;
    const char* abbreviation = sigabbrev_np(signalNumber);
    ServerLog::line(QStringLiteral("stopping on SIG%1: handling what was received, then closing "
                                   "%2 connections")
                        .arg(QLatin1String(abbreviation ? abbreviation : "?"))
                        .arg(m_connections.size()));
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
    ::close(m_listenFd);
    m_listenFd = -1;

    // Whatever the clients sent before the signal is handled: read what the sockets hold and
    // let every held command count as it stands.
    std::vector<Connection*> open;
    open.reserve(m_connections.size());
    for (auto& [id, c] : m_connections)
        open.push_back(c.get());
    static char buffer[ReadChunk];
    for (Connection* c : open) {
        if (c->closing)
            continue;
        c->inShutdown = true;
        qsizetype drained = 0;
        while (!c->peerClosed && drained < DrainOnStop) {
            const ssize_t n = ::read(c->fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n == 0)
                    c->peerClosed = true;
                break;
            }
            drained += n;
            streamFor(*c).feed(QByteArrayView(buffer, n));
            if (c->closing)
                break;
        }
        if (c->closing)
            continue;
        if (c->stream)
            c->stream->finish();
        processRecords(*c);
    }
    // Logins and registrations under way finish first (within a grace time).
    QTimer::singleShot(StopGraceMs, this, [this]() {
        Turn turn(this);
        m_stopGraceOver = true;
    });
}

void ImServer::finishStopWhenIdle() {
    for (auto& [id, c] : m_connections)
        if (c->busy && !m_stopGraceOver)
            return;
    m_stopFinished = true;
    std::vector<Connection*> open;
    for (auto& [id, c] : m_connections)
        open.push_back(c.get());
    for (Connection* c : open) {
        if (c->closing)
            continue;
        closeAfterFlush(*c, QStringLiteral("server stopping"));
    }
    m_closed.clear();
    if (m_storage.inTransaction() && !m_storage.commit())
        ServerLog::line(QStringLiteral("database commit failed: %1").arg(m_storage.lastError()));
    m_storage.close();
    m_hasher->waitForDone();
    ServerLog::line(QStringLiteral("stopped"));
    QTimer::singleShot(0, this, &ImServer::stopped);
}

QString ImServer::who(const Connection& c) const {
    QString text = QStringLiteral("connection %1 (%2:%3")
                       .arg(c.id)
                       .arg(QString::fromLatin1(c.address))
                       .arg(c.port);
    if (c.loggedIn())
        text += QStringLiteral(", ") + QString::fromLatin1(c.userName);
    text += QStringLiteral(")");
    return text;
}

void ImServer::logConnection(const Connection& c, const QString& text) {
    ServerLog::line(who(c) + QStringLiteral(" ") + text);
}

void ImServer::refuse(Connection& c, const QString& text) {
    if (!c.logBudget.take(nowMs())) {
        ++c.suppressedLogLines;
        return;
    }
    QString line = who(c) + QStringLiteral(" refused: ") + text;
    if (c.suppressedLogLines > 0) {
        line += QStringLiteral(" (%1 earlier lines suppressed)").arg(c.suppressedLogLines);
        c.suppressedLogLines = 0;
    }
    ServerLog::line(line);
}
