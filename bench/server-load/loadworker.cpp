/*
 * Drives a set of simulated chat clients over non-blocking sockets from one epoll loop and
 * measures how their messages arrive. tick starts connects, sends and leaves on a schedule, while
 * onEvent takes each client from connect through an optional TLS handshake and login to Ready.
 * Received bytes gather in c.in, are cut into records or lines, and reach markDelivered, which
 * matches them to the sender through the index, sequence and time carried in the text. Run-wide
 * switches and totals sit in m_control, detailed counts in m_stats. m_inFlight must go up once per
 * connect and down once when that client becomes Ready or fails.
 */
#include "loadworker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef IP_BIND_ADDRESS_NO_PORT
// Headers that lack the name still build: 24 is the number Linux gives this option.
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace {

constexpr std::int64_t Ms = 1000000;
// A record held at the end of the received bytes with no separator after it counts as whole
// once nothing has come for this long (for the records whose end is not evident).
constexpr std::int64_t TailQuietNs = 50 * Ms;
constexpr const char* RecordSep = " ## ";
constexpr const char* FieldSep = " /$/ ";

// The data is not null-terminated, so the length is checked before memcmp may look at n bytes.
bool startsWith(const char* data, std::size_t len, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return len >= n && std::memcmp(data, prefix, n) == 0;
}

bool endsWith(const char* data, std::size_t len, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return len >= n && std::memcmp(data + len - n, suffix, n) == 0;
}

// Finds `needle` in [data, data + len) from `from`; npos when absent.
std::size_t find(const char* data, std::size_t len, const char* needle, std::size_t from) {
    // The needle must not be empty. The length check also keeps len - n below from wrapping
    // around.
    const std::size_t n = std::strlen(needle);
    if (len < n)
        return std::string::npos;
    for (std::size_t i = from; i + n <= len;) {
        // Looks for the first byte only where the whole needle still fits. With len 10, n 4 and i
        // 2 it scans 5 bytes, the starts 2 to 6.
        const void* hit = std::memchr(data + i, needle[0], len - n + 1 - i);
        if (!hit)
            return std::string::npos;
        i = std::size_t(static_cast<const char*>(hit) - data);
        if (std::memcmp(data + i, needle, n) == 0)
            return i;
        ++i;
    }
    return std::string::npos;
}

} // namespace

// Gives the number of the phase that holds t, or -1 outside the half-open window or when phases
// are off; that test also keeps the division from a zero divisor. With the guard, the first
// phaseGuardNs of each phase give -1 too, so that effects of the previous phase are not counted in
// this one. For 10 s phases and a 2 s guard, 21 s into the window is phase 2 without the guard and
// -1 with it.
int LoadControl::phaseOf(std::int64_t t, bool withGuard) const {
    const std::int64_t start = windowStartNs.load(std::memory_order_relaxed);
    if (searchPhaseNs <= 0 || t < start || t >= windowEndNs.load(std::memory_order_relaxed))
        return -1;
    const std::int64_t into = t - start;
    if (withGuard && into % searchPhaseNs < phaseGuardNs)
        return -1;
    return int(into / searchPhaseNs);
}

// A monotonic clock does not jump when the wall clock is set, so the send time in a message can be
// subtracted from its arrival time on the same machine.
std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

LoadWorker::LoadWorker(LoadControl& control, std::vector<Client>& clients, std::vector<int> mine,
                       unsigned seed)
    : m_control(control)
    , m_clients(clients)
    , m_mine(std::move(mine))
    , m_random(seed) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
}

// Frees only the clients listed in m_mine. SSL_free accepts null, so clients without TLS need no
// test.
LoadWorker::~LoadWorker() {
    for (int i : m_mine) {
        Client& c = m_clients[std::size_t(i)];
        SSL_free(c.ssl);
        c.ssl = nullptr;
        if (c.fd >= 0)
            ::close(c.fd);
    }
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void LoadWorker::run() {
    epoll_event events[512];
    while (!m_control.stop.load(std::memory_order_relaxed)) {
        // The 1 ms timeout lets tick run even when no socket has news. On an error n is -1 and the
        // event loop below is skipped.
        const int n = epoll_wait(m_epoll, events, 512, 1);
        // One time serves the whole batch, so a message's arrival time is the moment epoll_wait
        // returned, not the moment its record was parsed.
        const std::int64_t now = NowNs();
        for (int i = 0; i < n; ++i)
            onEvent(*static_cast<Client*>(events[i].data.ptr), events[i].events, now);
        if (now - m_lastTick >= Ms) {
            // tick must run before m_lastTick moves on, because it takes the elapsed time from the
            // old value.
            tick(now);
            m_lastTick = now;
        }
    }
}

void LoadWorker::tick(std::int64_t now) {
    const bool sending = m_control.sending.load(std::memory_order_relaxed);
    const std::int64_t interval = m_control.intervalNs.load(std::memory_order_relaxed);
    const std::uint32_t limit = m_control.messagesPerClient.load(std::memory_order_relaxed);
    const bool churn = m_control.churn.load(std::memory_order_relaxed);
    const bool everybodyBack = m_control.reconnectAll.load(std::memory_order_relaxed);
    // m_lastTick is 0 on the first tick; dt is then 0, so no client leaves by churn in that tick.
    const double dt = double(now - (m_lastTick ? m_lastTick : now)) / 1e9;
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    for (int i : m_mine) {
        Client& c = m_clients[std::size_t(i)];
        switch (c.state) {
        case Client::State::Offline:
            // Brings planned reconnects forward to now. The maximum value means that none is
            // planned, and such clients are left alone.
            if (everybodyBack && c.reconnectAtNs != std::numeric_limits<std::int64_t>::max())
                c.reconnectAtNs = 0;
            if (c.reconnectAtNs <= now && m_inFlight < m_control.maxConnectsInFlight)
                startConnect(c, now);
            break;
        case Client::State::Ready:
            // Searchers send no chat messages, and the break also keeps them out of the churn
            // below.
            if (c.searcher) {
                if (sending)
                    sendSearches(c, now);
                break;
            }
            if (sending && c.sent < limit) {
                // becameReady sets 0 to ask for a new start. A random offset within one interval
                // spreads the clients out instead of letting them all send in the same tick.
                if (c.nextSendNs == 0)
                    c.nextSendNs = now + std::int64_t(unit(m_random) * double(interval));
                // Makes up for late ticks with at most 4 messages per client. Adding the interval
                // to the due time, not to now, keeps the average rate.
                for (int k = 0; k < 4 && c.nextSendNs <= now && c.sent < limit; ++k) {
                    sendMessage(c, now);
                    c.nextSendNs += interval;
                }
                if (c.nextSendNs < now - 100 * Ms)
                    c.nextSendNs = now; // fell behind: do not burst to catch up
            }
            // The rate is per second, so it is scaled by the time since the last tick: 0.01 per
            // second and 1 ms give a chance of 0.00001 in this tick.
            if (churn && !everybodyBack &&
                unit(m_random) < m_control.disconnectsPerClientSecond * dt)
                startDrain(c);
            break;
        default:
            break;
        }
        // parseKelvo may have left a last record waiting for its separator. After the quiet time
        // it is taken as whole. Framed records carry their length and need no such guess.
        if (!c.in.empty() && c.fd >= 0 && now - c.lastDataNs > TailQuietNs &&
            m_control.protocol == Protocol::Kelvo && m_control.transport != Transport::TlsFramed)
            parseKelvo(c, now, true);
    }
}

void LoadWorker::startConnect(Client& c, std::int64_t now) {
    c.in.clear();
    c.out.clear();
    // Marks that no further attempt is planned; closeClient sets a new time when reconnecting is
    // on.
    c.reconnectAtNs = std::numeric_limits<std::int64_t>::max();
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        std::fprintf(stderr, "socket: %s\n", std::strerror(errno));
        m_control.failures.fetch_add(1);
        return;
    }
    const int one = 1;
    // Without this, small commands could wait for earlier ones to be acknowledged, and that wait
    // would show up in the latency.
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Spreads the clients over loopback addresses, since each source address has its own range of
    // ports towards the server. With 3 addresses, client 4 gets 127.0.0.2. The option leaves the
    // choice of port to connect, when the destination is known.
    if (m_control.sourceAddresses > 1) {
        setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr =
            htonl(0x7F000001u + std::uint32_t(c.index % m_control.sourceAddresses));
        ::bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(c.port ? c.port : m_control.port));
    inet_pton(AF_INET, m_control.host.c_str(), &sa.sin_addr);
    const int rc = ::connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // EINPROGRESS is the normal answer of a non-blocking connect. A connect that succeeds at once
    // takes the same path, as epoll then reports the socket writable right away.
    if (rc != 0 && errno != EINPROGRESS) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        ::close(c.fd);
        c.fd = -1;
        m_control.failures.fetch_add(1);
        return;
    }
    c.state = Client::State::Connecting;
    c.lastDataNs = now;
    ++m_inFlight;
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    // epoll keeps this address, so m_clients must not reallocate while a client is registered.
    ev.data.ptr = &c;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
}

void LoadWorker::updateEvents(Client& c) {
    epoll_event ev{};
    // Asks for EPOLLOUT only while bytes wait. An idle socket is nearly always writable, and
    // level-triggered epoll would wake the loop without end.
    ev.events = EPOLLIN | EPOLLRDHUP | (c.out.empty() ? 0u : std::uint32_t(EPOLLOUT));
    ev.data.ptr = &c;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

void LoadWorker::onEvent(Client& c, std::uint32_t events, std::int64_t now) {
    if (c.fd < 0)
        return;
    if (c.state == Client::State::Connecting) {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
            return;
        // Writable means only that the connect has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || (events & EPOLLERR)) {
            // closeClient does not count the Connecting state down, so it is done here. Otherwise
            // each failed connect would use up a place under maxConnectsInFlight for good.
            --m_inFlight;
            closeClient(c, now, false);
            return;
        }
        onConnected(c, now);
        return;
    }
    if (c.state == Client::State::Handshake) {
        continueHandshake(c, now);
        return;
    }
    if (events & EPOLLOUT)
        flushOut(c);
    // Hang-ups and errors also go through the read path, so that bytes already received are parsed
    // before the client is closed.
    if (c.fd >= 0 && (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR)))
        onReadable(c, now);
}

void LoadWorker::onConnected(Client& c, std::int64_t now) {
    if (m_control.protocol == Protocol::Kelvo && m_control.transport != Transport::Plain) {
        c.ssl = SSL_new(m_control.tls);
        SSL_set_fd(c.ssl, c.fd);
        SSL_set_connect_state(c.ssl);
        if (m_control.transport == Transport::TlsFramed) {
            // ALPN wants each name with its length in front: 7 for "kelvo/1". The size passed on
            // leaves out the literal's closing null.
            static const unsigned char alpn[] = "\x07kelvo/1";
            SSL_set_alpn_protos(c.ssl, alpn, sizeof alpn - 1);
        }
        c.state = Client::State::Handshake;
        continueHandshake(c, now);
        return;
    }
    loggedOn(c, now);
}

void LoadWorker::continueHandshake(Client& c, std::int64_t now) {
    // SSL_get_error also looks at the thread's error queue, so an error left by another connection
    // could make this result look like a failure.
    ERR_clear_error();
    const int rc = SSL_do_handshake(c.ssl);
    if (rc == 1) {
        loggedOn(c, now);
        return;
    }
    const int error = SSL_get_error(c.ssl, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Waits for just the direction TLS asked for; loggedOn puts the usual events back through
        // updateEvents.
        epoll_event ev{};
        ev.events = EPOLLRDHUP | (error == SSL_ERROR_WANT_READ ? std::uint32_t(EPOLLIN)
                                                               : std::uint32_t(EPOLLOUT));
        ev.data.ptr = &c;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
        return;
    }
    if (m_control.failures.load() < 5)
        std::fprintf(stderr, "%s: TLS handshake failed\n", c.name.c_str());
    ERR_clear_error();
    closeClient(c, now, false);
}

// Sends one command in the form the transport needs. The text must start with the 4-byte " ## ".
// For framed TLS a length of the same size takes its place: " ## cmdSU /:/ ab" has 16 bytes and
// becomes 00 00 00 0C followed by the 12 bytes "cmdSU /:/ ab".
void LoadWorker::command(Client& c, const std::string& text) {
    if (m_control.transport != Transport::TlsFramed) {
        write(c, text);
        return;
    }
    // " ## " off, a 4-byte big-endian length in front.
    const std::size_t length = text.size() - 4;
    std::string frame(4 + length, '\0');
    frame[0] = char(length >> 24);
    frame[1] = char(length >> 16);
    frame[2] = char(length >> 8);
    frame[3] = char(length);
    std::memcpy(&frame[4], text.data() + 4, length);
    write(c, frame);
}

// Gives TLS the results of read(), so that onReadable needs one set of rules: a positive count, 0
// at the end of the stream, or -1 with errno. EAGAIN stands for a TLS layer that has to wait for
// the socket, EPROTO for a failure.
ssize_t LoadWorker::rawRead(Client& c, char* buffer, std::size_t size) {
    if (!c.ssl)
        return ::read(c.fd, buffer, size);
    // The error queue is empty here: every failure takes its errors off it.
    const int n = SSL_read(c.ssl, buffer, int(size));
    if (n > 0)
        return n;
    const int error = SSL_get_error(c.ssl, n);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0))
        return 0;
    errno = EPROTO;
    return -1;
}

// Follows send() in the same way. MSG_NOSIGNAL keeps a connection closed by the server from ending
// the process with SIGPIPE.
ssize_t LoadWorker::rawWrite(Client& c, const char* data, std::size_t size) {
    if (!c.ssl)
        return ::send(c.fd, data, size, MSG_NOSIGNAL);
    const int n = SSL_write(c.ssl, data, int(size));
    if (n > 0)
        return n;
    const int error = SSL_get_error(c.ssl, n);
    ERR_clear_error();
    errno = (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) ? EAGAIN : EPIPE;
    return -1;
}

// Called once the transport is up, before any login: it sends the first command, and the answer
// moves the client on. For Kelvo a client that registers first logs in when handleKelvo sees the
// +RU answer. For IRC the 001 line ends the login.
void LoadWorker::loggedOn(Client& c, std::int64_t) {
    if (m_control.protocol == Protocol::Kelvo) {
        if (c.wantRegister) {
            c.state = Client::State::Registering;
            command(c, " ## cmdRA /:/ " + c.name + " /:/ " + c.name + "pw /:/ 1.0");
        } else {
            c.state = Client::State::LoggingIn;
            command(c, " ## cmdLI /:/ " + c.name + " /:/ " + c.name + "pw /:/ 1.0");
        }
    } else {
        c.state = Client::State::LoggingIn;
        write(c, "NICK " + c.name + "\r\nUSER " + c.name + " 0 * :load\r\n");
    }
    updateEvents(c);
}

// Sends at once what the socket takes and holds the rest in c.out until EPOLLOUT: if 60 of 100
// bytes go out, 40 are held. It never closes the client, so callers can go on using c; a lost
// connection is handled on the read side.
void LoadWorker::write(Client& c, const std::string& bytes) {
    if (c.fd < 0)
        return;
    // Earlier bytes still wait, so new ones must queue behind them or commands would be mixed up.
    if (!c.out.empty()) {
        c.out += bytes;
        return;
    }
    const ssize_t n = rawWrite(c, bytes.data(), bytes.size());
    if (n == ssize_t(bytes.size()))
        return;
    c.out.assign(bytes, n > 0 ? std::size_t(n) : 0, std::string::npos);
    updateEvents(c);
}

void LoadWorker::flushOut(Client& c) {
    while (!c.out.empty()) {
        const ssize_t n = rawWrite(c, c.out.data(), c.out.size());
        if (n <= 0)
            break;
        c.out.erase(0, std::size_t(n));
    }
    // Drops EPOLLOUT once everything is sent and keeps it otherwise.
    updateEvents(c);
}

void LoadWorker::onReadable(Client& c, std::int64_t now) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = rawRead(c, buffer, sizeof buffer);
        if (n > 0) {
            c.in.append(buffer, std::size_t(n));
            c.lastDataNs = now;
            // TLS hands over one record per read: read on while it holds more; the rest of
            // the socket is reported again by epoll (level-triggered).
            if (c.ssl ? SSL_has_pending(c.ssl) != 1 : n < ssize_t(sizeof buffer))
                break;
            continue;
        }
        // End of stream or a real error. EAGAIN and EINTR only end this round of reading.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Whatever is held is whole now.
            if (m_control.transport == Transport::TlsFramed)
                parseFrames(c, now);
            else if (m_control.protocol == Protocol::Kelvo)
                parseKelvo(c, now, true);
            else
                parseIrc(c, now);
            // A close counts as a failure unless startDrain had asked for it.
            closeClient(c, now, c.state == Client::State::Draining);
            return;
        }
        break;
    }
    if (m_control.transport == Transport::TlsFramed)
        parseFrames(c, now);
    else if (m_control.protocol == Protocol::Kelvo)
        parseKelvo(c, now, false);
    else
        parseIrc(c, now);
}

// Ends the connection and makes the client Offline. The counters depend on the old state, so they
// are settled before it changes. It empties c.in, so a parser must return without using its
// pointers or offsets once c.fd is -1.
void LoadWorker::closeClient(Client& c, std::int64_t now, bool expected) {
    if (c.state == Client::State::Ready)
        m_control.ready.fetch_sub(1);
    if (c.state == Client::State::Registering || c.state == Client::State::LoggingIn ||
        c.state == Client::State::Handshake)
        --m_inFlight;
    if (!expected) {
        if (m_control.failures.fetch_add(1) < 5)
            std::fprintf(stderr, "%s: connection closed unexpectedly (state %d)\n", c.name.c_str(),
                         int(c.state));
    }
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    if (c.ssl) {
        // SSL_set_fd does not hand over the socket, so it is closed separately after the TLS
        // object is freed.
        SSL_free(c.ssl);
        c.ssl = nullptr;
    }
    ::close(c.fd);
    c.fd = -1;
    c.state = Client::State::Offline;
    c.in.clear();
    c.out.clear();
    if (m_control.reconnect) {
        // A random pause of 0.5 to 3 s keeps clients that were dropped together from coming back
        // together.
        std::uniform_int_distribution<std::int64_t> pause(500 * Ms, 3000 * Ms);
        c.reconnectAtNs = now + pause(m_random);
        c.wantRegister = false;
    } else {
        c.reconnectAtNs = std::numeric_limits<std::int64_t>::max();
    }
}

void LoadWorker::startDrain(Client& c) {
    // A graceful leave: no more commands, but read until the server closes, so that nothing
    // the server already sent is lost.
    m_control.ready.fetch_sub(1);
    // The client left the ready count just above; in this state closeClient will not take it off a
    // second time.
    c.state = Client::State::Draining;
    if (c.ssl)
        SSL_shutdown(c.ssl);
    ::shutdown(c.fd, SHUT_WR);
}

// Ends the login for both protocols. c.sent is not reset, so sequence numbers go on across
// reconnects and still match c.delivered.
void LoadWorker::becameReady(Client& c, std::int64_t) {
    --m_inFlight;
    c.state = Client::State::Ready;
    c.nextSendNs = 0;
    if (c.everReady)
        ++m_stats.reconnects;
    c.everReady = true;
    m_control.ready.fetch_add(1);
}

void LoadWorker::sendMessage(Client& c, std::int64_t now) {
    // The text carries the sender's index, the sequence number and the send time, which is all
    // markDelivered needs at the other end.
    const std::string text = MessageText(c.index, c.sent, now, m_control.textSize);
    if (m_control.protocol == Protocol::Kelvo)
        command(c, " ## cmdPM /:/ " + c.name + " /:/ " + c.partnerName + " /:/ " + text +
                       " /:/ Arial /:/ 10 /:/ BIU");
    else
        write(c, "PRIVMSG " + c.partnerName + " :" + text + "\r\n");
    // One delivery counter per message, found by its sequence number, so this list and c.sent must
    // grow together.
    c.delivered.push_back(0);
    ++c.sent;
    ++m_stats.sent;
    if (now >= m_control.windowStartNs.load(std::memory_order_relaxed) &&
        now < m_control.windowEndNs.load(std::memory_order_relaxed))
        ++m_stats.sentInWindow;
    // Messages in the guard time are left out here and in markDelivered alike, so sent counts and
    // latencies of a phase cover the same messages.
    if (const int phase = m_control.phaseOf(now, true); phase >= 0) {
        if (m_stats.phaseSent.size() <= std::size_t(phase))
            m_stats.phaseSent.resize(std::size_t(phase) + 1);
        ++m_stats.phaseSent[std::size_t(phase)];
    }
}

// Sends the searches that are due, within the window only. When phases are on, even phases search
// and odd ones pause, which lets message latency be compared with and without search load.
void LoadWorker::sendSearches(Client& c, std::int64_t now) {
    if (now < m_control.windowStartNs.load(std::memory_order_relaxed) ||
        now >= m_control.windowEndNs.load(std::memory_order_relaxed) ||
        m_control.searchTexts.empty())
        return;
    if (m_control.searchPhaseNs > 0 && m_control.phaseOf(now, false) % 2 != 0) {
        c.nextSearchNs = now; // the next searching phase starts at the rate, not with a backlog
        return;
    }
    int count = 0;
    // The first call sends the burst at once, at least one search; after that the interval sets
    // the pace.
    if (c.searchesSent == 0) {
        count = std::max(1, m_control.searchBurst);
        c.nextSearchNs = now + m_control.searchIntervalNs;
    }
    // Counts the due times up to now: with a 1 ms interval and the next search due 2 ms ago, that
    // is 3. The limit of 1000 bounds the work of one tick.
    for (; c.nextSearchNs <= now && count < 1000; c.nextSearchNs += m_control.searchIntervalNs)
        ++count;
    if (c.nextSearchNs < now - 100 * Ms)
        c.nextSearchNs = now; // fell behind: do not burst to catch up
    for (int k = 0; k < count; ++k)
        command(c, " ## cmdSU /:/ " +
                       m_control.searchTexts[c.searchesSent++ % m_control.searchTexts.size()]);
    m_stats.searchesSent += std::uint64_t(count);
}

void LoadWorker::markDelivered(const char* text, std::size_t len, bool live, std::int64_t now) {
    int sender = 0;
    std::uint32_t sequence = 0;
    std::int64_t sentNs = 0;
    // The text came over the network, so the index is checked before it picks a client. Texts that
    // do not parse are not counted.
    if (!ParseMessageText(text, len, &sender, &sequence, &sentNs) || sender < 0 ||
        sender >= int(m_clients.size()))
        return;
    Client& from = m_clients[std::size_t(sender)];
    // Counts copies, so 0 shows a message that has not arrived and 2 a duplicate. The counter
    // stops at 255.
    if (sequence < from.delivered.size() && from.delivered[sequence] < 255)
        ++from.delivered[sequence];
    m_control.delivered.fetch_add(1, std::memory_order_relaxed);
    m_control.lastDeliveryNs.store(now, std::memory_order_relaxed);
    const std::int64_t start = m_control.windowStartNs.load(std::memory_order_relaxed);
    const std::int64_t end = m_control.windowEndNs.load(std::memory_order_relaxed);
    if (live) {
        ++m_stats.deliveredLive;
        // Latency goes by the time of sending, deliveredInWindow by the time of arrival. With a
        // window ending at 60 s, a message sent at 59.9 s and received at 60.1 s adds a latency of
        // 200000 us but not to deliveredInWindow. 32 bits of microseconds hold about 71 minutes.
        if (sentNs >= start && sentNs < end)
            m_stats.latencyUs.push_back(std::uint32_t((now - sentNs) / 1000));
        if (const int phase = m_control.phaseOf(sentNs, true); phase >= 0) {
            if (m_stats.phaseLatencyUs.size() <= std::size_t(phase))
                m_stats.phaseLatencyUs.resize(std::size_t(phase) + 1);
            m_stats.phaseLatencyUs[std::size_t(phase)].push_back(
                std::uint32_t((now - sentNs) / 1000));
        }
    } else {
        // No latency is taken here, since the time includes the wait until the receiver came back.
        ++m_stats.deliveredOffline;
    }
    if (now >= start && now < end)
        ++m_stats.deliveredInWindow;
}

// --- Kelvo -----------------------------------------------------------------------------------

bool LoadWorker::kelvoTailComplete(const Client& c, const char* rec, std::size_t len) const {
    // Records whose end is evident; others wait for the next separator or a quiet time.
    if (startsWith(rec, len, "+PM /$/ "))
        return endsWith(rec, len, " /$/ BIU");
    // The exact lengths matter: a longer record with the same start is not taken as whole.
    if (startsWith(rec, len, "+LI /$/ "))
        return (len == 18 && startsWith(rec, len, "+LI /$/ Login=True")) ||
               (len == 19 && startsWith(rec, len, "+LI /$/ Login=False")) ||
               (len == 12 && startsWith(rec, len, "+LI /$/ CUgd"));
    if (startsWith(rec, len, "+RU /$/ "))
        return len == 10 &&
               (startsWith(rec, len, "+RU /$/ RS") || startsWith(rec, len, "+RU /$/ UE"));
    if (startsWith(rec, len, "+UNO /$/ ") || startsWith(rec, len, "+UNV /$/ "))
        return len == 9 + c.partnerName.size();
    if (startsWith(rec, len, "+SU /$/ ")) // empty, or every name ends with "%"
        return len == 8 || endsWith(rec, len, "%");
    return false;
}

void LoadWorker::parseFrames(Client& c, std::int64_t now) {
    // Each frame is one whole record: a 4-byte big-endian length, then its body.
    std::size_t at = 0;
    // `at` never passes the size, so the subtraction cannot wrap. A frame of length 18 moves it on
    // by 22; an incomplete frame stays in c.in for the next read.
    while (c.in.size() - at >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(c.in.data() + at);
        const std::size_t length = std::size_t(h[0]) << 24 | std::size_t(h[1]) << 16 |
                                   std::size_t(h[2]) << 8 | std::size_t(h[3]);
        if (c.in.size() - at - 4 < length)
            break;
        if (length > 0)
            handleKelvo(c, c.in.data() + at + 4, length, now);
        // The record closed the client and c.in is empty now, so `at` no longer fits it.
        if (c.fd < 0)
            return;
        at += 4 + length;
    }
    c.in.erase(0, at);
}

// Handles the records in c.in, each of which starts with " ## ". A record ends at the next
// separator; the last one is taken if `quiet` is set or its end is evident, and is otherwise kept.
void LoadWorker::parseKelvo(Client& c, std::int64_t now, bool quiet) {
    const char* data = c.in.data();
    const std::size_t size = c.in.size();
    std::size_t pos = find(data, size, RecordSep, 0);
    if (pos == std::string::npos) {
        // The last 3 bytes may be the start of a separator cut by the read, such as " ##", so they
        // are kept.
        if (size > 3)
            c.in.erase(0, size - 3);
        return;
    }
    std::size_t consumed = pos;
    while (pos != std::string::npos) {
        const std::size_t begin = pos + 4;
        const std::size_t next = find(data, size, RecordSep, begin);
        if (next == std::string::npos) {
            const std::size_t len = size - begin;
            if (quiet || kelvoTailComplete(c, data + begin, len)) {
                handleKelvo(c, data + begin, len, now);
                consumed = size;
            } else {
                // Keeps the separator too, as the next call looks for it to find the start of this
                // record.
                consumed = pos;
            }
            break;
        }
        handleKelvo(c, data + begin, next - begin, now);
        // The separator that ends this record also starts the next one, so it is not consumed yet.
        consumed = next;
        pos = next;
        if (c.fd < 0)
            return;
    }
    if (c.fd >= 0)
        c.in.erase(0, consumed);
}

void LoadWorker::handleKelvo(Client& c, const char* rec, std::size_t len, std::int64_t now) {
    if (startsWith(rec, len, "+PM /$/ ")) {
        // +PM /$/ from /$/ text /$/ font /$/ size /$/ style
        const std::size_t textAt = find(rec, len, FieldSep, 8);
        if (textAt == std::string::npos)
            return;
        const std::size_t textEnd = find(rec, len, FieldSep, textAt + 5);
        markDelivered(rec + textAt + 5, (textEnd == std::string::npos ? len : textEnd) - textAt - 5,
                      true, now);
    } else if (startsWith(rec, len, "+OM /$/ ")) {
        // Entries " :%: " text " :/ " sender " :/ " time.
        std::size_t at = find(rec, len, " :%: ", 8);
        while (at != std::string::npos) {
            const std::size_t text = at + 5;
            const std::size_t textEnd = find(rec, len, " :/ ", text);
            if (textEnd == std::string::npos)
                break;
            markDelivered(rec + text, textEnd - text, false, now);
            at = find(rec, len, " :%: ", textEnd);
        }
    } else if (startsWith(rec, len, "+SU /$/ ")) {
        ++m_stats.searchAnswers;
        if (len > 8)
            ++m_stats.searchAnswersFound;
    } else if (startsWith(rec, len, "+UNO /$/ ")) {
        ++m_stats.storedAnswers;
    } else if (startsWith(rec, len, "+UNV /$/ ")) {
        ++m_stats.unknownAnswers;
    } else if (startsWith(rec, len, "+RU /$/ ")) {
        // Logs in after whatever +RU answer comes, without looking at its result.
        if (c.state == Client::State::Registering) {
            c.state = Client::State::LoggingIn;
            command(c, " ## cmdLI /:/ " + c.name + " /:/ " + c.name + "pw /:/ 1.0");
        }
    } else if (startsWith(rec, len, "+LI /$/ ")) {
        // A repeated login answer must not reach becameReady again, or m_inFlight and the ready
        // count would go wrong.
        if (c.state != Client::State::LoggingIn)
            return;
        if (startsWith(rec, len, "+LI /$/ Login=True")) {
            becameReady(c, now);
        } else {
            ++m_stats.loginFailures;
            // Printed before the close, because rec points into c.in, which closeClient empties.
            if (m_stats.loginFailures < 5)
                std::fprintf(stderr, "%s: login refused: %.*s\n", c.name.c_str(), int(len), rec);
            closeClient(c, now, false);
        }
    }
}

// --- IRC -------------------------------------------------------------------------------------

void LoadWorker::parseIrc(Client& c, std::int64_t now) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = c.in.find('\n', from);
        if (end == std::string::npos)
            break;
        std::size_t len = end - from;
        if (len > 0 && c.in[from + len - 1] == '\r')
            --len;
        handleIrc(c, c.in.data() + from, len, now);
        if (c.fd < 0)
            return;
        from = end + 1;
    }
    c.in.erase(0, from);
}

void LoadWorker::handleIrc(Client& c, const char* line, std::size_t len, std::int64_t now) {
    if (startsWith(line, len, "PING ")) {
        // Servers drop clients that leave a PING unanswered, so the token goes straight back.
        write(c, "PONG " + std::string(line + 5, len - 5) + "\r\n");
        return;
    }
    if (len == 0 || line[0] != ':')
        return;
    const std::size_t space = find(line, len, " ", 0);
    if (space == std::string::npos)
        return;
    const char* command = line + space + 1;
    const std::size_t rest = len - space - 1;
    if (startsWith(command, rest, "PRIVMSG ")) {
        // Skips the 8 bytes of "PRIVMSG " and finds the " :" before the text. In "PRIVMSG b :hi"
        // it is at 9, so the text is the 2 bytes from 11 on.
        const std::size_t colon = find(command, rest, " :", 8);
        if (colon != std::string::npos)
            markDelivered(command + colon + 2, rest - colon - 2, true, now);
    } else if (startsWith(command, rest, "001 ")) {
        // 001 is the welcome that ends an IRC login. The state test keeps a second one from being
        // counted.
        if (c.state == Client::State::LoggingIn)
            becameReady(c, now);
    } else if (startsWith(command, rest, "401 ")) {
        ++m_stats.unknownAnswers;
    } else if (startsWith(command, rest, "433 ") || startsWith(command, rest, "432 ")) {
        ++m_stats.loginFailures;
        std::fprintf(stderr, "%s: nick refused: %.*s\n", c.name.c_str(), int(len), line);
        closeClient(c, now, false);
    }
}
