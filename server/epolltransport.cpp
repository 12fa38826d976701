/*
 * Runs the server's sockets from one event loop: a single epoll set reports new connections, stop
 * signals and client traffic. Input goes from onReadable through feed into a record stream or a
 * frame decoder, and complete commands pass through handOn to m_events. Output is queued during a
 * turn; finishTurn commits, releases the answers that waited for the commit, writes the dirty
 * connections and repeats while work is left. A closed connection leaves m_connections at once but
 * stays allocated in m_closed until the turn ends, so raw pointers in lists and epoll events
 * remain valid until then.
 */
#include "epolltransport.h"

#include "commandfields.h"
#include "monotonicclock.h"
#include "serverlog.h"
#include "tlscontext.h"
#include "tlsdetection.h"
#include "wire/wirecodec.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// The bounds per turn keep one busy source from holding up the rest. What is left over is not
// lost: epoll is used level-triggered, so waiting connections and unread bytes are reported again
// on a later wait.
constexpr int EventsPerWait = 256;
constexpr int AcceptsPerTurn = 256;
// With 64 KiB a read, one call of onReadable takes at most 256 KiB from a connection before the
// others get their chance.
constexpr int ReadsPerTurn = 4;
constexpr qsizetype ReadChunk = 64 * 1024;
constexpr qsizetype DrainOnStop = 1024 * 1024;
// SIGTERM to the end within 2 s: reading what the clients sent before the signal stops after
// 0.4 s, the password checks under way get half a second, closing and committing the rest.
constexpr int StopGraceMs = 500;
constexpr int StopReadMs = 400;
// How often output that waits for the peer's acknowledgement is looked at.
constexpr int AcknowledgementPollMs = 2;

// One buffer for every read: the event loop is one thread, and the record stream copies what
// it keeps.
char readBuffer[ReadChunk];

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Gives the numeric address and stores the port in host byte order. For a family other than IPv4
// or IPv6 the text is empty and *port keeps its old value. The text is also the key of
// m_perAddress, so one address must yield one spelling.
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

EpollTransport::EpollTransport(QString listenHost, quint16 listenPort, Limits limits,
                               const TlsContext* tls, QObject* parent)
    : QObject(parent)
    , m_listenHost(std::move(listenHost))
    , m_listenPort(listenPort)
    , m_maxConnections(limits.maxConnections)
    , m_limits(limits)
    , m_logBudget(limits.logLinesPerSecond)
    , m_tls(tls)
    , m_streamConfig(CommandStreamConfig(MaxCommandBytes, MaxTailWaitMs))
    , m_streamTimer(new QTimer(this))
    , m_handshakeTimer(new QTimer(this))
    , m_ackTimer(new QTimer(this)) {
    // The streams do not time themselves: scheduleStream collects their deadlines and one timer
    // serves them all. This must be set before commandStream makes the first reader, which is
    // built from this config.
    m_streamConfig.ownerTimed = true;
    m_streamTimer->setSingleShot(true);
    // Qt's default coarse timers may be off by about 5 percent; the stream deadlines need the
    // millisecond accuracy of a precise one.
    m_streamTimer->setTimerType(Qt::PreciseTimer);
    connect(m_streamTimer, &QTimer::timeout, this, &EpollTransport::streamDeadlinesPassed);
    // Runs only while handshakes are pending: detectKind starts it and handshakeDeadlinesPassed
    // stops it. A late handshake is therefore closed up to about half a second after its deadline.
    m_handshakeTimer->setInterval(500);
    connect(m_handshakeTimer, &QTimer::timeout, this, [this]() {
        TurnScope turn(*this);
        handshakeDeadlinesPassed();
    });
    m_ackTimer->setInterval(AcknowledgementPollMs);
    connect(m_ackTimer, &QTimer::timeout, this, [this]() {
        TurnScope turn(*this);
        checkAcknowledgements();
    });
}

EpollTransport::~EpollTransport() {
    // Destroyed here rather than with the members, while everything the connections point to, such
    // as m_logBudget, still exists.
    m_connections.clear();
    m_closed.clear();
    for (int fd : {m_listenFd, m_signalFd, m_spareFd, m_epoll})
        if (fd >= 0)
            ::close(fd);
}

// The epoll set has to exist before openSignals and openListener, which both register with it. On
// failure the descriptors opened so far are left to the destructor, which closes those that are
// not negative.
bool EpollTransport::start(ConnectionEvents& events) {
    m_events = &events;
    raiseDescriptorLimit();
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        ServerLog::line(QStringLiteral("epoll: %1").arg(errnoText(errno)));
        return false;
    }
    // Held only to be given up: when descriptors run out, acceptConnections closes it to have one
    // free for taking and refusing a connection.
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!openSignals() || !openListener())
        return false;
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EpollTransport::onEpollReady);
    return true;
}

void EpollTransport::raiseDescriptorLimit() {
    // One descriptor per connection, plus a few for the database, the log and the loop.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // For 10,000 connections this asks for 10,064. If the hard limit is 4,096, the soft limit is
    // raised to 4,096 only and the warning below is logged. A soft limit that is already high
    // enough is left alone.
    const rlim_t wanted = rlim_t(m_maxConnections) + 64;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back, because setrlimit may have failed: the check below must judge the limit that
        // is really in force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < wanted)
        ServerLog::line(QStringLiteral("only %1 file descriptors allowed: fewer than "
                                       "--max-connections %2 connections can be held")
                            .arg(qulonglong(limit.rlim_cur))
                            .arg(m_maxConnections));
}

bool EpollTransport::openSignals() {
    // main() blocked these signals before any thread started; they arrive here instead.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Non-blocking, because onEpollReady reads it in a loop until nothing is left; a blocking read
    // would stop the whole event loop there.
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

bool EpollTransport::openListener() {
    addrinfo hints{};
    // With no family fixed, a host may resolve to several IPv4 and IPv6 addresses. The loop below
    // listens on the first one that can be bound and leaves the others out.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray host = m_listenHost.toUtf8();
    const QByteArray service = QByteArray::number(m_listenPort);
    const int rc = getaddrinfo(host.constData(), service.constData(), &hints, &found);
    if (rc != 0) {
        ServerLog::line(QStringLiteral("cannot listen on %1: %2")
                            .arg(m_listenHost, QString::fromLocal8Bit(gai_strerror(rc))));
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
        // Lets a restarted server bind its port while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            // Taken before the close, which may overwrite errno. Only the error of the last
            // address tried is reported, and only if none worked.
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
                            .arg(m_listenHost)
                            .arg(m_listenPort)
                            .arg(lastError));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Asks the kernel for the address really bound: when port 0 was requested, it has picked a
    // free one, and m_port takes that number.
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
                        .arg(m_maxConnections));
    return true;
}

void EpollTransport::onEpollReady() {
    TurnScope turn(*this);
    epoll_event events[EventsPerWait];
    // No waiting here, since the notifier has already said that the set is ready and blocking
    // would hold up Qt's loop. Events beyond the 256 keep the epoll descriptor readable, so the
    // notifier fires again for them.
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
            // An earlier event of this same batch may have closed the connection. Its pointer is
            // still good, because m_closed is emptied only at the end of the turn, but its socket
            // is gone.
            if (c.closing)
                break;
            const std::uint32_t ev = events[i].events;
            if (ev & EPOLLERR) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(c.channel.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
                closeConnection(c, QStringLiteral("socket error: %1").arg(errnoText(error)));
                break;
            }
            if (c.kind == Connection::Kind::Handshake) {
                // Either way of readiness moves the handshake on (and then reads).
                onReadable(c);
                break;
            }
            if (ev & EPOLLOUT)
                onWritable(c);
            // A hang-up goes through reading too, so that bytes sent before it are handled before
            // the end of the stream is seen.
            if (ev & (EPOLLIN | EPOLLHUP | EPOLLRDHUP))
                onReadable(c);
            break;
        }
        }
    }
}

void EpollTransport::acceptConnections() {
    // The stop conditions are tested on every round, because stop() sets m_stopping and closes the
    // listener.
    for (int i = 0; i < AcceptsPerTurn && !m_stopping && m_listenFd >= 0; ++i) {
        sockaddr_storage sa{};
        socklen_t length = sizeof sa;
        const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&sa), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // Concerns this one attempt only, so the loop goes on to the next connection in the
            // backlog. It still counts as one of the rounds, which keeps the loop bounded.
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
        // An accept has worked again, so the next shortage is a new one and gets its own log line.
        // During one shortage only the first refusal is logged.
        m_loggedFdShortage = false;
        quint16 port = 0;
        QByteArray address = addressText(sa, &port);
        if (qsizetype(m_connections.size()) >= m_maxConnections) {
            ::close(fd);
            refuseOverLimit(address, port,
                            QStringLiteral("%1 connections are open (--max-connections)")
                                .arg(m_connections.size()));
            continue;
        }
        // Refused at once, and cheaply: a flood from one address costs an accept and a close
        // each, and the loop goes on to the others waiting.
        int& fromAddress = m_perAddress[address];
        // The lookup above makes an entry of 0 for a new address. With a limit of 3, the
        // connections that find 0, 1 and 2 are let in, and the one that finds 3 is refused.
        if (fromAddress >= m_limits.maxConnectionsPerAddress) {
            ::close(fd);
            refuseOverLimit(address, port,
                            QStringLiteral("%1 connections from this address are open "
                                           "(--max-connections-per-address)")
                                .arg(fromAddress));
            continue;
        }
        ++fromAddress;
        const int one = 1;
        // Sends small records at once instead of letting the kernel hold them back to fill a
        // segment. Gathering is done here already, since a turn's records are queued together and
        // written at its end.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_limits.socketSendBuffer,
                   sizeof m_limits.socketSendBuffer);

        auto owned = std::make_unique<Connection>(m_nextId++, fd, std::move(address), port,
                                                  MonotonicMs(), &m_logBudget);
        Connection& c = *owned;
        c.pollEvents = EPOLLIN | EPOLLRDHUP;
        epoll_event ev{};
        ev.events = c.pollEvents;
        ev.data.ptr = &c;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ServerLog::line(QStringLiteral("epoll: %1").arg(errnoText(errno)));
            continue; // the connection closes its socket
        }
        // Entered in the map before connectionOpened is called: the handler may send to this id
        // straight away, and connectionById must find it.
        m_connections.emplace(c.id, std::move(owned));
        c.log.line(QStringLiteral("opened (%1 open)").arg(m_connections.size()));
        m_events->connectionOpened(c.id, c.log);
    }
}

// Refusals over the log budget are only counted. If three went unlogged, the next line that gets
// through ends with "(3 more refused)" and the count starts again from zero.
void EpollTransport::refuseOverLimit(const QByteArray& address, quint16 port, const QString& why) {
    if (!m_refusalLog.take(MonotonicMs())) {
        ++m_refusalsSuppressed;
        return;
    }
    ServerLog::line(QStringLiteral("refused a connection from %1:%2: %3%4")
                        .arg(QString::fromLatin1(address))
                        .arg(port)
                        .arg(why)
                        .arg(m_refusalsSuppressed
                                 ? QStringLiteral(" (%1 more refused)").arg(m_refusalsSuppressed)
                                 : QString()));
    m_refusalsSuppressed = 0;
}

// Null for an unknown id and also for a connection that is closing. The second case matters inside
// closeConnection, which calls connectionClosed while the connection is still in the map. Callers
// look the id up again after anything that may have closed it.
Connection* EpollTransport::connectionById(ConnectionId id) const {
    const auto it = m_connections.find(id);
    return it == m_connections.end() || it->second->closing ? nullptr : it->second.get();
}

// A snapshot for loops that close connections: closeConnection erases from m_connections, which
// would invalidate an iterator over the map. The pointers stay good until m_closed is cleared, but
// a caller must still check closing.
std::vector<Connection*> EpollTransport::openConnections() const {
    std::vector<Connection*> open;
    open.reserve(m_connections.size());
    for (const auto& [id, c] : m_connections)
        open.push_back(c.get());
    return open;
}

// --- Input ---------------------------------------------------------------------------------

RecordStream& EpollTransport::commandStream(Connection& c) {
    if (c.reader)
        return c.reader->stream;
    if (!m_spareReaders.empty()) {
        // Ownership passes to the connection as a raw pointer: either releaseStreamIfIdle takes it
        // back or the connection's destructor deletes it.
        c.reader = m_spareReaders.back().release();
        m_spareReaders.pop_back();
    } else {
        c.reader = new CommandReader(m_streamConfig);
        CommandReader* reader = c.reader;
        // Connected once for the life of the reader, which may serve many connections in turn. The
        // handler therefore looks up reader->owner when the signal comes, instead of keeping the
        // id of the connection that first needed the stream.
        connect(&reader->stream, &RecordStream::tailDropped, this,
                [this, reader](qsizetype, bool tooLarge) {
                    TurnScope turn(*this);
                    if (Connection* conn = connectionById(reader->owner))
                        closeConnection(
                            *conn, tooLarge ? QStringLiteral("sent a command longer than 64 KiB")
                                            : QStringLiteral("left a command unfinished for 10 s"));
                });
    }
    c.reader->owner = c.id;
    return c.reader->stream;
}

void EpollTransport::releaseStreamIfIdle(Connection& c) {
    // A quiet connection holds no command stream (most of a connection's memory); the next
    // connection with data takes it, and it reads that exactly as a new one would.
    constexpr std::size_t MaxSpareReaders = 256;
    // A held connection keeps its reader because commands may still wait in it. A closing one
    // keeps it because its stream may be the one that is reporting at this moment.
    if (!c.reader || c.held || c.closing || !c.reader->stream.isIdle())
        return;
    std::unique_ptr<CommandReader> reader(std::exchange(c.reader, nullptr));
    // With 256 spares kept already, the unique_ptr deletes this reader on return.
    if (m_spareReaders.size() >= MaxSpareReaders)
        return;
    // Cleared before it is shelved, so that neither the old owner nor its deadline carries over to
    // the next connection.
    reader->stream.reset();
    reader->owner = 0;
    reader->scheduledAtUs = -1;
    m_spareReaders.push_back(std::move(reader));
}

void EpollTransport::scheduleStream(Connection& c) {
    if (!c.reader)
        return;
    // A negative deadline means the stream waits for nothing. An unchanged one is already in the
    // queue, and skipping it keeps a connection from adding an entry with each read.
    const qint64 at = c.reader->stream.nextDeadlineUs();
    // An earlier deadline of the same stream still in the queue only makes it look too soon.
    if (at < 0 || at == c.reader->scheduledAtUs)
        return;
    c.reader->scheduledAtUs = at;
    m_streamDeadlines.push({at, c.id});
    // The timer is touched only when this deadline comes before the armed one. A later one stays
    // in the queue and is armed by streamDeadlinesPassed when its time is near.
    if (m_streamTimerAtUs < 0 || at < m_streamTimerAtUs)
        armStreamTimer();
}

void EpollTransport::armStreamTimer() {
    if (m_streamDeadlines.empty()) {
        m_streamTimer->stop();
        m_streamTimerAtUs = -1;
        return;
    }
    const qint64 at = m_streamDeadlines.top().atUs;
    // In microseconds, while the timer takes milliseconds: 1 becomes 1 ms, 1000 stays 1 ms and
    // 1001 becomes 2 ms. A deadline already passed gives 0, which fires on the next loop, and the
    // upper bound keeps the value within an int.
    const qint64 inUs = at - RecordStream::clockUs();
    // Rounded up: the timer never ends a quiet time early.
    m_streamTimer->start(int(qBound(qint64(0), (inUs + 999) / 1000, qint64(1) << 30)));
    m_streamTimerAtUs = at;
}

void EpollTransport::streamDeadlinesPassed() {
    TurnScope turn(*this);
    // The single-shot timer has fired, so nothing is armed. If this kept its old value,
    // scheduleStream would compare new deadlines with a time already past and not arm for them.
    m_streamTimerAtUs = -1;
    const qint64 now = RecordStream::clockUs();
    while (!m_streamDeadlines.empty() && m_streamDeadlines.top().atUs <= now) {
        const StreamDeadline due = m_streamDeadlines.top();
        m_streamDeadlines.pop();
        Connection* c = connectionById(due.id);
        if (!c || !c->reader)
            continue;
        // Cleared only when this entry is the latest one scheduled for the stream. An older entry
        // leaves the mark alone, so the newer deadline still in the queue is not pushed a second
        // time.
        if (c->reader->scheduledAtUs == due.atUs)
            c->reader->scheduledAtUs = -1;
        // The stream gets the present time and not the entry's, and decides itself what is due; an
        // outdated queue entry thus does no more than make it look.
        c->reader->stream.deadlinesReached(now);
        // A dropped tail closes the connection.
        if ((c = connectionById(due.id)))
            handOnCommands(*c);
    }
    armStreamTimer();
}

bool EpollTransport::detectKind(Connection& c) {
    // The first byte tells: a TLS handshake record, or anything else, which is plain text. It
    // stays in the socket for whoever reads the connection.
    unsigned char first = 0;
    // Peeked, not read: the TLS handshake or the first plain read must still find this byte. A
    // result of 0 means that the peer closed without sending anything, which is passed to classify
    // as its own case.
    const ssize_t n = ::recv(c.channel.fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return false;
        closeConnection(c, QStringLiteral("read failed: %1").arg(errnoText(error)));
        return false;
    }
    const TlsDetection::Kind kind = TlsDetection::classify(
        QByteArrayView(reinterpret_cast<const char*>(&first), n), n == 0, m_tls != nullptr);
    if (kind == TlsDetection::Kind::Undecided)
        return false;
    if (kind == TlsDetection::Kind::Plain) {
        c.kind = Connection::Kind::Plain;
        return true;
    }
    SSL* ssl = m_tls->accept(c.channel.fd());
    if (!ssl) {
        closeConnection(c, QStringLiteral("TLS refused: %1").arg(TlsErrorText()));
        return false;
    }
    c.channel.attachTls(ssl);
    c.kind = Connection::Kind::Handshake;
    // The deadline runs from the first byte, when the peer has shown that it wants TLS, not from
    // the accept.
    c.handshakeDeadlineMs = MonotonicMs() + HandshakeDeadlineMs;
    m_handshakes.push_back({c.id, c.handshakeDeadlineMs});
    if (!m_handshakeTimer->isActive())
        m_handshakeTimer->start();
    return true;
}

// Returns true only when the handshake is complete, so that onReadable goes on to read in the same
// call: the first commands may have arrived together with the last handshake message. After a
// failure the connection is closed but still allocated.
bool EpollTransport::continueHandshake(Connection& c) {
    QString error;
    switch (c.channel.handshake(&error)) {
    case SocketChannel::HandshakeResult::Done:
        c.kind = Connection::Kind::Tls;
        c.handshakeWantsWrite = false;
        // Settled once, here. From now on it decides whether feed uses frames or the record
        // stream, and whether queue frames its output or converts it.
        c.extended = c.channel.extendedProtocol();
        c.log.line(QStringLiteral("TLS (%1), %2")
                       .arg(QLatin1String(c.channel.tlsVersion()),
                            c.extended ? QStringLiteral("extended protocol kelvo/1")
                                       : QStringLiteral("plain protocol")));
        updatePoll(c);
        // Output queued meanwhile (none is expected before a command) may go now.
        if (c.channel.unsent() > 0)
            markDirty(c);
        return true;
    case SocketChannel::HandshakeResult::WantRead:
        c.handshakeWantsWrite = false;
        updatePoll(c);
        return false;
    case SocketChannel::HandshakeResult::WantWrite:
        c.handshakeWantsWrite = true;
        updatePoll(c);
        return false;
    case SocketChannel::HandshakeResult::Failed:
        closeConnection(c, QStringLiteral("TLS handshake failed: %1").arg(error));
        return false;
    }
    return false;
}

void EpollTransport::handshakeDeadlinesPassed() {
    const qint64 now = MonotonicMs();
    // Each handshake gets the same time from a clock that does not go back, so the queue is in
    // deadline order and the loop can stop at the first entry not yet due. Entries of finished or
    // closed connections are simply dropped when their turn comes.
    while (!m_handshakes.empty() && m_handshakes.front().deadlineMs <= now) {
        const HandshakeDeadline due = m_handshakes.front();
        m_handshakes.pop_front();
        Connection* c = connectionById(due.id);
        if (c && c->kind == Connection::Kind::Handshake)
            closeConnection(*c, QStringLiteral("TLS handshake not finished within %1 s")
                                    .arg(HandshakeDeadlineMs / 1000));
    }
    if (m_handshakes.empty())
        m_handshakeTimer->stop();
}

// The bytes lie in the shared readBuffer, which the next read overwrites, so the decoder or stream
// has to take in what it needs before this returns. Complete commands are handed on at once.
void EpollTransport::feed(Connection& c, QByteArrayView bytes) {
    if (c.extended) {
        frameDecoder(c).feed(bytes);
        handOnFrames(c);
    } else {
        commandStream(c).feed(bytes);
        handOnCommands(c);
    }
}

FrameDecoder& EpollTransport::frameDecoder(Connection& c) {
    // Made when bytes come and deleted by handOnFrames once idle, so c.frames may be null between
    // any two calls; reach it through this method when feeding.
    if (!c.frames)
        c.frames = new FrameDecoder({Wire::MaxFrameBody, quint32(MaxCommandBytes)});
    return *c.frames;
}

void EpollTransport::onReadable(Connection& c) {
    // The two steps fall through: a new TLS connection goes from Unknown to Handshake and starts
    // its handshake in the same call, and a plain one goes straight on to reading.
    if (c.kind == Connection::Kind::Unknown && !detectKind(c))
        return;
    if (c.kind == Connection::Kind::Handshake && !continueHandshake(c))
        return;
    for (int round = 0; round < ReadsPerTurn && !c.closing && !c.held && !c.peerClosed; ++round) {
        const ssize_t n = c.channel.read(readBuffer, sizeof readBuffer);
        // Reading may have sealed output of the session's own (a KeyUpdate's answer).
        if (c.channel.hasOutput() && !c.waitingWritable)
            markDirty(c);
        if (n > 0) {
            feed(c, QByteArrayView(readBuffer, n));
            // A short read emptied the socket. TLS hands over one record per read; once it
            // holds no more bytes, what the socket may still have is reported by epoll again
            // (it is level-triggered): no read is spent on finding nothing.
            if (c.channel.isTls() ? !c.channel.hasBufferedInput() : n < ssize_t(sizeof readBuffer))
                return;
            continue;
        }
        if (n == 0) {
            // The peer is done sending; what it sent is still handled (a held command
            // counts as it stands), then the connection closes unless a login is running.
            c.peerClosed = true;
            // Tells the stream that no more will come, so that a command it held back while
            // waiting for more bytes becomes a record for the loop below.
            if (c.reader)
                c.reader->stream.finish();
            handOnCommands(c);
            handOnFrames(c);
            // While commands are held, closing is left to resumeCommands, which looks at
            // peerClosed. updatePoll then stops watching for input, or the end of the stream would
            // be reported on every wait.
            if (!c.held)
                closeConnectionAfterFlush(c, QStringLiteral("closed by the peer"));
            else
                updatePoll(c);
            return;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return;
        closeConnection(c, error == EPROTO && c.channel.isTls()
                               ? QStringLiteral("TLS failed: %1").arg(c.channel.tlsError())
                               : QStringLiteral("read failed: %1").arg(errnoText(error)));
        return;
    }
    // Reads ended with decrypted bytes left in the TLS session, which epoll will not report:
    // another turn reads them.
    if (c.channel.hasBufferedInput() && !c.closing) {
        // The id is captured and not the reference: the connection may be closed and deleted
        // before the timer fires, and the lookup then finds nothing.
        const ConnectionId id = c.id;
        QTimer::singleShot(0, this, [this, id]() {
            TurnScope turn(*this);
            if (Connection* conn = connectionById(id))
                onReadable(*conn);
        });
    }
}

void EpollTransport::handOnCommands(Connection& c) {
    // The conditions are tested again for each record because handling one may close the
    // connection or hold its commands. Records behind a holding command stay in the stream, in
    // order, until resumeCommands comes back here.
    while (!c.closing && !c.held && c.reader && c.reader->stream.hasRecord())
        handOn(c, c.reader->stream.takeRecord());
    releaseStreamIfIdle(c);
    if (!c.closing)
        scheduleStream(c);
}

void EpollTransport::handOnFrames(Connection& c) {
    // Follows the same rule as handOnCommands: stop as soon as a command closes or holds the
    // connection, and leave the rest in the decoder. Keep-alive and skipped items do not reach
    // handOn, so they use nothing of the command rate.
    while (!c.closing && !c.held && c.frames && c.frames->hasItem()) {
        FrameDecoder::Item item = c.frames->takeItem();
        switch (item.kind) {
        case FrameDecoder::Kind::Body:
            handOn(c, Wire::splitRecord(item.body, " /:/ "));
            break;
        case FrameDecoder::Kind::KeepAlive:
        case FrameDecoder::Kind::Skipped:
            break;
        case FrameDecoder::Kind::TooLarge:
            closeConnection(c, QStringLiteral("sent a command longer than 64 KiB"));
            return;
        }
    }
    // A quiet connection holds no decoder.
    if (c.frames && c.frames->isIdle() && !c.held && !c.closing) {
        delete c.frames;
        c.frames = nullptr;
    }
}

void EpollTransport::handOn(Connection& c, const ServerMessage& command) {
    // Dropped commands get no answer. Only the first one of a flood is logged, since flooding
    // stays set until a command passes again; if 30 were dropped in between, the closing line
    // reports 30. droppedCommands is not reset, so a second flood of 5 reports 35.
    if (!c.commands.take(MonotonicMs())) {
        if (!c.flooding)
            c.log.refuse(QStringLiteral("more than %1 commands a second: dropping the excess")
                             .arg(Connection::CommandRate));
        c.flooding = true;
        ++c.droppedCommands;
        return;
    }
    if (c.flooding) {
        c.flooding = false;
        c.log.refuse(
            QStringLiteral("flood over, %1 commands dropped so far").arg(c.droppedCommands));
    }
    if (c.extended) {
        m_events->commandReceived(c.id, command);
        return;
    }
    // A plain peer writes Windows-1252; inside the server every text is UTF-8.
    bool ascii = true;
    // Pure ASCII reads the same in Windows-1252 and UTF-8, so such a command goes on unchanged and
    // costs no copy.
    for (qsizetype i = 0; i < command.size() && ascii; ++i)
        ascii = Wire::isAscii(command.fieldBytes(i));
    if (ascii) {
        m_events->commandReceived(c.id, command);
        return;
    }
    QByteArray utf8;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (i > 0)
            utf8.append(" /:/ ");
        // The byte E9, an e with acute accent, becomes the two bytes C3 A9. The converted fields
        // are joined with the separator and split again, which gives the handler one message
        // wholly in UTF-8 with its fields in the old order.
        utf8.append(Wire::utf8FromCp1252(command.fieldBytes(i)));
    }
    m_events->commandReceived(c.id, Wire::splitRecord(utf8, " /:/ "));
}

void EpollTransport::holdCommands(ConnectionId id) {
    Connection* c = connectionById(id);
    if (!c)
        return;
    // Takes effect at once, even when called from inside commandReceived: the loops in
    // handOnCommands and handOnFrames test it before the next command. With reading off, the
    // kernel's buffer fills and TCP slows the sender down.
    c->held = true;
    updatePoll(*c);
}

void EpollTransport::resumeCommands(ConnectionId id) {
    Connection* c = connectionById(id);
    if (!c)
        return;
    // Commands that were already read have to be handed on here, as epoll reports only what is
    // still in the socket. One of them may hold the connection again, which is why held is tested
    // once more before the close that onReadable put off.
    c->held = false;
    updatePoll(*c);
    handOnCommands(*c);
    handOnFrames(*c);
    if (c->peerClosed && !c->held && !c->closing)
        closeConnectionAfterFlush(*c, QStringLiteral("closed by the peer"));
}

// --- Output --------------------------------------------------------------------------------

void EpollTransport::send(ConnectionId id, QByteArrayView record) {
    if (Connection* c = connectionById(id))
        queue(*c, record);
}

void EpollTransport::sendAfterCommit(ConnectionId id, QByteArray record) {
    Connection* c = connectionById(id);
    if (!c)
        return;
    // While this is above zero, queue sends later records for the connection into m_afterCommit as
    // well. commit lowers it once for each record, so every push for a connection must be matched
    // by one increase.
    ++c->heldAnswers;
    m_afterCommit.push_back({id, std::move(record), true});
}

void EpollTransport::notifyWhenSent(ConnectionId id) {
    if (Connection* c = connectionById(id)) {
        // Marks a position in the connection's output, counted in bytes from its start: everything
        // in the channel up to now has to leave before the report. An earlier mark, and a wait for
        // an acknowledgement, are replaced.
        c->notifyAt = c->channel.queuedTotal();
        c->ackAt = -1;
    }
}

bool EpollTransport::isEncrypted(ConnectionId id) const {
    const Connection* c = connectionById(id);
    return c && c->channel.isTls();
}

bool EpollTransport::isExtended(ConnectionId id) const {
    const Connection* c = connectionById(id);
    return c && c->extended;
}

void EpollTransport::queue(Connection& c, QByteArrayView record) {
    if (c.closing || c.overflowed)
        return;
    // A connection's answers go out in the order of its commands: behind an answer that
    // waits for the commit, the next ones wait too.
    if (c.heldAnswers > 0 && !m_releasing) {
        // Marked as not needing the commit: if the commit fails, the answer in front is withheld
        // but this record still goes out. While commit releases records this branch is skipped, or
        // they would go straight back into the list.
        ++c.heldAnswers;
        m_afterCommit.push_back({c.id, QByteArray(record.data(), record.size()), false});
        return;
    }
    // Records are built as the plain protocol writes them, in UTF-8: framed for an extended
    // peer (straight into its output), in Windows-1252 for a plain one.
    QByteArray converted;
    QByteArrayView body;
    qsizetype size = 0;
    if (c.extended) {
        static const QByteArrayView separator(" ## ");
        // The frame's length takes the place of the separator, so a record " ## x" is sent as a
        // header and the body "x".
        Q_ASSERT(record.startsWith(separator));
        body = record.sliced(separator.size());
        size = Wire::FrameHeaderBytes + body.size();
    } else {
        if (!Wire::isAscii(record)) {
            // The converted bytes live in a variable outside this block because record becomes a
            // view of them and is used until the end of the method.
            converted = Wire::cp1252FromUtf8(record);
            record = converted;
        }
        size = record.size();
    }
    // Reaching the limit exactly is still allowed: with a limit of 1000 and 900 bytes unsent, a
    // record of 100 goes in and one of 101 overflows. The waiting output is thrown away at once to
    // free its memory, and overflowed makes later calls return early.
    if (c.channel.unsent() + size > m_limits.maxOutputPerConnection) {
        // Closed at the end of the turn, not here: the caller may be going through a room's
        // members or a watcher list, which closing changes.
        c.overflowed = true;
        const qsizetype before = c.channel.unsent();
        c.channel.discardOutput();
        countUnsent(c, before);
        m_overflowed.push_back(&c);
        return;
    }
    if (c.extended)
        c.channel.queueFrame(body);
    else
        c.channel.queue(record);
    // Must match what the channel's unsent() grew by, since flushing and closing later subtract by
    // that measure. Passing the server-wide bound only sets a flag, because closing others here
    // could upset a caller that is going through a list.
    m_unsentTotal += size;
    if (m_unsentTotal > m_limits.maxQueuedOutput)
        m_overBound = true;
    if (!c.waitingWritable)
        markDirty(c);
}

void EpollTransport::countUnsent(const Connection& c, qsizetype before) {
    // Takes the value of unsent() from before the channel was changed and books the difference:
    // 900 before and 200 after lowers the total by 700.
    m_unsentTotal += c.channel.unsent() - before;
}

void EpollTransport::closeBiggestConsumers() {
    m_overBound = false;
    // The flag may be out of date, because overflowed connections closed earlier in this pass can
    // have brought the total down again.
    if (m_unsentTotal <= m_limits.maxQueuedOutput)
        return;
    std::vector<Connection*> waiting;
    for (const auto& [id, c] : m_connections)
        if (!c->closing && c->channel.unsent() > 0)
            waiting.push_back(c.get());
    // Biggest first, so that as few connections as possible are closed. With a bound of 400 the
    // target is 300: if 200, 150 and 60 wait, closing the first leaves 210 and the other two stay.
    std::sort(waiting.begin(), waiting.end(), [](const Connection* a, const Connection* b) {
        return a->channel.unsent() > b->channel.unsent();
    });
    // Down to three quarters of the bound, so that the next burst does not close another at once.
    const qint64 target = m_limits.maxQueuedOutput / 4 * 3;
    for (Connection* c : waiting) {
        if (m_unsentTotal <= target)
            break;
        const qsizetype unsent = c->channel.unsent();
        closeConnection(*c, QStringLiteral("does not read: %1 KiB waited to be sent, the most of "
                                           "any connection when all together passed the bound "
                                           "of %2 KiB (--max-queued-output)")
                                .arg(unsent / 1024)
                                .arg(m_limits.maxQueuedOutput >> 10));
    }
}

void EpollTransport::markDirty(Connection& c) {
    // The flag keeps a connection from being listed twice, however many records are queued for it
    // in a turn.
    if (c.dirty)
        return;
    c.dirty = true;
    m_dirty.push_back(&c);
}

void EpollTransport::onWritable(Connection& c) {
    // Writing is left to the end of the turn, where flush sets the flag again if the socket fills
    // up. Without clearing it, epoll would report a writable socket on every wait and queue would
    // no longer mark the connection dirty.
    c.waitingWritable = false;
    updatePoll(c);
    if (c.channel.hasOutput())
        markDirty(c);
}

void EpollTransport::flush(Connection& c) {
    // Nothing goes out before the connection's kind is known and its handshake is done.
    if (c.kind == Connection::Kind::Unknown || c.kind == Connection::Kind::Handshake)
        return;
    int error = 0;
    const qsizetype before = c.channel.unsent();
    const SocketChannel::WriteResult result = c.channel.write(&error);
    countUnsent(c, before);
    switch (result) {
    case SocketChannel::WriteResult::AllSent:
        break;
    case SocketChannel::WriteResult::WouldBlock:
        // From here queue only adds to the output and does not mark the connection dirty;
        // onWritable does that once epoll reports room.
        c.waitingWritable = true;
        updatePoll(c);
        break;
    case SocketChannel::WriteResult::Failed:
        closeConnection(c, error == EPROTO && c.channel.isTls()
                               ? QStringLiteral("TLS failed: %1").arg(c.channel.tlsError())
                               : QStringLiteral("write failed: %1").arg(errnoText(error)));
        return;
    }
    // Both are running totals, so records queued later do not delay the report. If 500 bytes had
    // been queued when notifyWhenSent was called, it is due once 500 have been sent, whatever
    // waits behind them. Clearing notifyAt makes it happen once.
    if (c.notifyAt >= 0 && c.channel.sentTotal() >= c.notifyAt) {
        c.notifyAt = -1;
        awaitAcknowledgement(c);
    }
}

void EpollTransport::awaitAcknowledgement(Connection& c) {
    // The socket took the bytes; they count as received once the peer acknowledged them, as
    // far as the kernel had been given bytes at this moment.
    qint64 acknowledged = 0;
    qint64 written = 0;
    // If the kernel's counts cannot be had, the report is made now, since waiting for a number
    // that does not come would leave the session stuck.
    if (!c.channel.kernelOutput(&acknowledged, &written) || acknowledged >= written) {
        m_events->outputSent(c.id);
        return;
    }
    c.ackAt = written;
    m_awaitingAck.push_back(c.id);
    if (!m_ackTimer->isActive())
        m_ackTimer->start();
}

void EpollTransport::checkAcknowledgements() {
    std::vector<ConnectionId> waiting;
    // Swapped out first because outputSent may lead to new waits being added. Connections still
    // waiting are put back, and the timer stops only when none are left.
    waiting.swap(m_awaitingAck);
    for (ConnectionId id : waiting) {
        Connection* c = connectionById(id);
        if (!c || c->ackAt < 0)
            continue;
        qint64 acknowledged = 0;
        qint64 written = 0;
        // Measured against the mark taken in awaitAcknowledgement, not against everything written
        // by now; otherwise steady new output could put the report off without end. A failed query
        // counts as acknowledged here too.
        if (c->channel.kernelOutput(&acknowledged, &written) && acknowledged < c->ackAt) {
            m_awaitingAck.push_back(id);
            continue;
        }
        c->ackAt = -1;
        m_events->outputSent(id);
    }
    if (m_awaitingAck.empty())
        m_ackTimer->stop();
}

void EpollTransport::updatePoll(Connection& c) {
    if (c.closing || c.channel.fd() < 0)
        return;
    std::uint32_t wanted = 0;
    // Input that will not be read must not be watched: epoll would report it on every wait and the
    // loop would spin. Errors and hang-ups are reported by epoll whether asked for or not.
    if (!c.held && !c.peerClosed)
        wanted |= EPOLLIN | EPOLLRDHUP;
    if (c.waitingWritable || c.handshakeWantsWrite)
        wanted |= EPOLLOUT;
    // Called after many small changes of state, so the system call is spent only when the set of
    // events really differs.
    if (wanted == c.pollEvents)
        return;
    c.pollEvents = wanted;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.ptr = &c;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.channel.fd(), &ev);
}

// --- Turns ---------------------------------------------------------------------------------

void EpollTransport::beginTurn() {
    ++m_turnDepth;
}

void EpollTransport::endTurn() {
    // Turns can nest, as when a dropped tail is reported from within streamDeadlinesPassed. Only
    // the outermost end does the work: an inner one would delete closed connections that its
    // callers are still using.
    if (--m_turnDepth == 0)
        finishTurn();
}

void EpollTransport::finishTurn() {
    // Writing may complete an offline batch, whose deletion and follow-up batch make work
    // for another pass; passes end when the sockets take no more (or nothing is left).
    for (;;) {
        // Closing one may queue records for others, which may overflow in turn.
        for (std::size_t i = 0; i < m_overflowed.size(); ++i)
            closeConnection(*m_overflowed[i],
                            QStringLiteral("does not read: more than %1 KiB waited to be sent "
                                           "(--max-output-per-connection)")
                                .arg(m_limits.maxOutputPerConnection / 1024));
        m_overflowed.clear();
        // Committing comes before flushing, so that an answer that depends on a write does not
        // reach the client before the write is stored.
        commit();
        if (m_overBound)
            closeBiggestConsumers();
        std::vector<Connection*> dirty;
        // Swapped out because flushing can close a connection, and that can queue records for
        // others; those enter the new m_dirty and go out in the next pass. The flag is cleared
        // before flush so that the connection itself can be listed again.
        dirty.swap(m_dirty);
        for (Connection* c : dirty) {
            c->dirty = false;
            if (!c->closing)
                flush(*c);
        }
        if (m_dirty.empty() && m_afterCommit.empty() && m_overflowed.empty() &&
            !m_events->hasUncommittedWrites())
            break;
    }
    // Connections closed in this turn are deleted only here, after the lists that may point at
    // them have been worked off.
    m_closed.clear();
    if (m_stopping && !m_stopFinished)
        finishStopWhenIdle();
}

void EpollTransport::commit() {
    QString error;
    const bool committed = m_events->commitTurn(&error);
    if (!committed)
        ServerLog::line(QStringLiteral("database commit failed: %1; %2 answers withheld")
                            .arg(error)
                            .arg(m_afterCommit.size()));
    std::vector<PendingRecord> released;
    // Taken out first, since queueing below may itself add to m_afterCommit in another
    // connection's name only through later calls, and a list being walked must not change.
    released.swap(m_afterCommit);
    m_releasing = true;
    for (PendingRecord& p : released) {
        Connection* c = connectionById(p.connectionId);
        if (!c)
            continue;
        // Lowered for withheld records as well, or the connection's later answers would wait for
        // ever. Example: answer A needs the commit and B waits behind it, so the count is 2. After
        // a failed commit A is dropped, B is queued and the count is 0.
        --c->heldAnswers;
        // An answer about writes that were not committed is withheld; the others go.
        if (committed || !p.needsCommit)
            queue(*c, p.record);
    }
    m_releasing = false;
}

// --- Closing and stopping ------------------------------------------------------------------

void EpollTransport::closeAfterFlush(ConnectionId id, const QString& reason) {
    if (Connection* c = connectionById(id))
        closeConnectionAfterFlush(*c, reason);
}

void EpollTransport::closeConnection(Connection& c, const QString& reason) {
    if (c.closing)
        return;
    // Set before anything else: connectionClosed may send or close in turn, and from here
    // connectionById no longer finds this connection and a second close returns at once.
    c.closing = true;
    m_events->connectionClosed(c.id);
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.channel.fd(), nullptr);
    // Subtracted before the channel closes, while unsent() still tells how much this connection
    // had in the total. Leaving it out would keep those bytes counted against maxQueuedOutput for
    // good.
    m_unsentTotal -= c.channel.unsent();
    c.channel.close();
    const auto counted = m_perAddress.find(c.log.address());
    // The counterpart of the count in acceptConnections. Dropping the entry at zero keeps the
    // table from growing with each address that has ever connected.
    if (counted != m_perAddress.end() && --*counted <= 0)
        m_perAddress.erase(counted);
    QString line = QStringLiteral("closed: %1; open %2 s")
                       .arg(reason)
                       .arg(double(MonotonicMs() - c.openedMs) / 1000.0, 0, 'f', 1);
    if (c.droppedCommands > 0)
        line += QStringLiteral(", %1 commands dropped as flood").arg(c.droppedCommands);
    if (c.log.suppressedLines() > 0)
        line += QStringLiteral(", %1 log lines suppressed").arg(c.log.suppressedLines());
    c.log.line(line);

    // The command stream goes with the connection at the end of the turn: it may be the one
    // reporting right now.
    const auto it = m_connections.find(c.id);
    if (it != m_connections.end()) {
        m_closed.push_back(std::move(it->second));
        m_connections.erase(it);
    }
}

void EpollTransport::closeConnectionAfterFlush(Connection& c, const QString& reason) {
    // A peer that only shut down its sending side still reads: what waits for it goes out
    // first, as far as the socket takes it, and so do its answers that wait for the commit.
    if (c.closing)
        return;
    // This commits the writes of the whole turn so far and releases waiting answers for other
    // connections too; theirs are flushed in finishTurn as usual.
    if (c.heldAnswers > 0)
        commit();
    flush(c);
    // One attempt to write is made, and what the socket does not take is lost with the close. If
    // flush failed, it has closed the connection itself, and this call returns without a second
    // log line.
    closeConnection(c, reason);
}

void EpollTransport::stop(int signalNumber) {
    if (m_stopping)
        return;
    // Set first, so that a second signal changes nothing and no more connections are accepted.
    // finishTurn looks at it and tries to complete the stop at the end of this turn and each later
    // one.
    m_stopping = true;
    m_events->stopping();
    const char* abbreviation = sigabbrev_np(signalNumber);
    ServerLog::line(QStringLiteral("stopping on SIG%1: handling what was received, then closing "
                                   "%2 connections")
                        .arg(QLatin1String(abbreviation ? abbreviation : "?"))
                        .arg(m_connections.size()));
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
    ::close(m_listenFd);
    // Keeps the accept loop and the destructor from using a number that the system may since have
    // given to another descriptor.
    m_listenFd = -1;

    // Whatever the clients sent before the signal is handled, as far as time allows: read what
    // the sockets hold and let every held command count as it stands. Commands left unread
    // were never answered, so nothing confirmed is lost with them.
    const qint64 readUntil = MonotonicMs() + StopReadMs;
    qsizetype unread = 0;
    // Reads directly and not through onReadable, whose limit of four reads a turn would leave
    // input behind. The time limit is tested between connections, so those reached after 400 ms
    // are only counted.
    for (Connection* c : openConnections()) {
        if (c->closing)
            continue;
        if (MonotonicMs() >= readUntil) {
            ++unread;
            continue;
        }
        // A connection that has not finished its handshake has sent no command yet.
        if (c->kind == Connection::Kind::Unknown && !detectKind(*c))
            continue;
        if (c->kind == Connection::Kind::Handshake)
            continue;
        qsizetype drained = 0;
        while (!c->peerClosed && drained < DrainOnStop) {
            const ssize_t n = c->channel.read(readBuffer, sizeof readBuffer);
            if (n <= 0) {
                // A negative result ends the reading as well; usually it only means that the
                // socket is empty.
                if (n == 0)
                    c->peerClosed = true;
                break;
            }
            // Sixteen full reads of 64 KiB make up the 1 MiB, after which a client that keeps
            // sending can no longer hold up the stop.
            drained += n;
            if (c->extended)
                frameDecoder(*c).feed(QByteArrayView(readBuffer, n));
            else
                commandStream(*c).feed(QByteArrayView(readBuffer, n));
            if (c->closing)
                break;
        }
        if (c->closing)
            continue;
        if (c->reader)
            c->reader->stream.finish();
        // Both are called for either protocol; the one without a reader or decoder finds nothing
        // to hand on.
        handOnCommands(*c);
        handOnFrames(*c);
    }
    if (unread > 0)
        ServerLog::line(
            QStringLiteral("stopping: %1 connections not read, out of time").arg(unread));
    // Logins and registrations under way finish first (within a grace time).
    QTimer::singleShot(StopGraceMs, this, [this]() {
        // The turn matters as much as the flag: its end runs finishTurn, so the stop completes
        // even if no other event arrives after the grace time.
        TurnScope turn(*this);
        m_stopGraceOver = true;
    });
}

void EpollTransport::finishStopWhenIdle() {
    // One held connection is enough to put off the whole stop until its job is done or the grace
    // time is over. finishTurn asks again at the end of each turn.
    for (const auto& [id, c] : m_connections)
        if (c->held && !m_stopGraceOver)
            return;
    // Set before the connections are closed, so that finishTurn does not enter this a second time.
    m_stopFinished = true;
    for (Connection* c : openConnections())
        closeConnectionAfterFlush(*c, QStringLiteral("server stopping"));
    m_closed.clear();
    m_events->finishStop();
    ServerLog::line(QStringLiteral("stopped"));
    // Emitted from the event loop and not from here, so that the turn and its callers have
    // returned before anything reacts to it.
    QTimer::singleShot(0, this, &EpollTransport::stopped);
}
