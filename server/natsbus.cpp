/*
 * Carries messages between this node and a NATS bus, and moves what libnats reports on its own
 * threads over to the Qt event loop. The callbacks only post() events into m_queue under the mutex
 * and wake the loop through an eventfd; drain() moves them to m_taken, which is used without the
 * lock and so belongs to the loop's thread, and hands them to the listener in slices. On the way
 * out, publish() gathers payloads by subject into length-prefixed batches, which flushOutbox()
 * sends. start() must succeed before subscribe() and publish() do anything, and close() ends both.
 */
#include "natsbus.h"

#include <nats/nats.h>

#include <QRegularExpression>
#include <QSocketNotifier>

#include <algorithm>
#include <cstring>
#include <memory>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// One NATS message carries at most this much of the gathered messages (the servers take 1 MiB
// by default).
constexpr qsizetype MaxBatchBytes = 512 * 1024;
// NATS messages handled before the event loop gets its turn again.
constexpr std::size_t MaxEventsPerSlice = 256;

// Writes the length as four bytes, highest first, then the payload: 300 bytes are preceded by 00
// 00 01 2C. drain() reads the same layout.
void appendFramed(QByteArray& out, const QByteArray& payload) {
    const qsizetype at = out.size();
    const quint32 n = quint32(payload.size());
    // At least doubles the capacity, so that many small payloads do not each copy the whole batch.
    // An empty batch given 100 bytes reserves 4200.
    if (out.capacity() < at + 4 + payload.size())
        out.reserve(std::max<qsizetype>(2 * out.capacity(), at + 4 + payload.size() + 4096));
    out.resize(at + 4 + payload.size());
    // Taken after resize(), which may have moved the buffer.
    char* p = out.data() + at;
    p[0] = char(n >> 24);
    p[1] = char(n >> 16);
    p[2] = char(n >> 8);
    p[3] = char(n);
    std::memcpy(p + 4, payload.constData(), std::size_t(payload.size()));
}

// libnats keeps its last error per thread, so this belongs right after the failed call, on the
// same thread. Without a detailed text the general one for the status is used.
QString statusText(natsStatus status) {
    const char* last = nats_GetLastError(nullptr);
    return QString::fromUtf8(last && *last ? last : natsStatus_GetText(status));
}

} // namespace

NatsBus::NatsBus(QString urls, QString clientName, QString caFile, QString tlsName, QObject* parent)
    : QObject(parent)
    , m_urls(std::move(urls))
    , m_clientName(std::move(clientName))
    , m_caFile(std::move(caFile))
    , m_tlsName(std::move(tlsName)) {}

NatsBus::~NatsBus() {
    // Comes before the descriptor is closed: it clears the listener, and post() then turns events
    // away before it gets to m_wakeFd.
    close();
    if (m_opts)
        natsOptions_Destroy(m_opts);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

QString NatsBus::withoutCredentials(const QString& urls) {
    // The pattern stops at slashes and commas, so that a match cannot run from one address of the
    // list into the next.
    static const QRegularExpression userInfo(QStringLiteral("//[^/@,]*@"));
    QString shown = urls;
    shown.replace(userInfo, QStringLiteral("//"));
    return shown;
}

// `error` must point to a string, as it is written without a check on each failure.
bool NatsBus::start(Listener& listener, QString* error) {
    m_listener = &listener;
    // Non-blocking, because drain() also runs for a queued slice, when there may be nothing to
    // read.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        *error = QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NatsBus::drain);

    QList<QByteArray> servers;
    bool secure = false;
    QString firstHost;
    for (const QString& url : m_urls.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString u = url.trimmed();
        if (u.startsWith(QLatin1String("tls://"))) {
            // The client is told to use TLS below; the address itself is a NATS one.
            secure = true;
            // Only the three letters of the scheme are replaced. One such address turns TLS on for
            // the whole list.
            u.replace(0, 3, QStringLiteral("nats"));
        }
        if (!u.contains(QStringLiteral("://")))
            u.prepend(QStringLiteral("nats://"));
        if (firstHost.isEmpty()) {
            QString host = u.mid(u.indexOf(QLatin1String("://")) + 3);
            // Without user info lastIndexOf() gives -1, and mid(0) keeps the host whole.
            host = host.mid(host.lastIndexOf(QLatin1Char('@')) + 1);
            host.truncate(host.lastIndexOf(QLatin1Char(':')));
            // The brackets around an IPv6 address are URL syntax and not part of the name the
            // certificate is checked against.
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
            firstHost = host;
        }
        servers.append(u.toUtf8());
    }
    if (servers.isEmpty()) {
        *error = QStringLiteral("no bus address");
        return false;
    }
    // These pointers reach into `servers`, which must stay as it is until the options have taken
    // the list.
    std::vector<const char*> list;
    for (const QByteArray& s : servers)
        list.push_back(s.constData());

    // Each step below runs only while `s` is still NATS_OK, so the first failure is the one
    // reported at the end. The options stay in m_opts for the destructor to free, which is why the
    // early returns need no clean-up.
    natsStatus s = natsOptions_Create(&m_opts);
    if (s == NATS_OK)
        s = natsOptions_SetServers(m_opts, list.data(), int(list.size()));
    if (s == NATS_OK)
        s = natsOptions_SetName(m_opts, m_clientName.toUtf8().constData());
    // TLS: the servers' certificates must chain to the operator's CA and name the bus (libnats
    // checks the name only when told one).
    if (s == NATS_OK && secure)
        s = natsOptions_SetSecure(m_opts, true);
    if (s == NATS_OK && secure)
        s = natsOptions_LoadCATrustedCertificates(m_opts, m_caFile.toLocal8Bit().constData());
    if (s == NATS_OK && secure)
        s = natsOptions_SetExpectedHostname(
            m_opts, (m_tlsName.isEmpty() ? firstHost : m_tlsName).toUtf8().constData());
    // An empty variable counts as unset, and a password without a user name is not used.
    const QByteArray user = qgetenv("NATS_USER");
    const QByteArray password = qgetenv("NATS_PASSWORD");
    const QByteArray token = qgetenv("NATS_TOKEN");
    if (s == NATS_OK && !user.isEmpty())
        s = natsOptions_SetUserInfo(m_opts, user.constData(), password.constData());
    if (s == NATS_OK && !token.isEmpty())
        s = natsOptions_SetToken(m_opts, token.constData());
    // A node never hears its own messages; it keeps trying the servers for as long as it
    // runs, quickly, and holds what it publishes meanwhile (8 MiB).
    if (s == NATS_OK)
        s = natsOptions_SetNoEcho(m_opts, true);
    // The servers in the order given: an operator spreads the nodes over them.
    if (s == NATS_OK)
        s = natsOptions_SetNoRandomize(m_opts, true);
    // Each publish goes out at once instead of waiting for the flusher thread of libnats;
    // flushOutbox() has already gathered the small messages.
    if (s == NATS_OK)
        s = natsOptions_SetSendAsap(m_opts, true);
    if (s == NATS_OK)
        s = natsOptions_SetMaxReconnect(m_opts, -1);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectWait(m_opts, 200);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectJitter(m_opts, 100, 200);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectBufSize(m_opts, 8 * 1024 * 1024);
    if (s == NATS_OK)
        s = natsOptions_SetTimeout(m_opts, 2000);
    // A server that is gone without a word (a lost route, a dead machine) is noticed within
    // about two seconds.
    if (s == NATS_OK)
        s = natsOptions_SetPingInterval(m_opts, 1000);
    if (s == NATS_OK)
        s = natsOptions_SetMaxPingsOut(m_opts, 2);
    // The callbacks get `this` as their closure and run on threads of libnats, so they do no more
    // than post an event.
    if (s == NATS_OK)
        s = natsOptions_SetDisconnectedCB(m_opts, &NatsBus::onDisconnected, this);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectedCB(m_opts, &NatsBus::onReconnected, this);
    if (s == NATS_OK)
        s = natsOptions_SetClosedCB(m_opts, &NatsBus::onClosed, this);
    // Started while no server answers: the node runs alone and connects when one does.
    if (s == NATS_OK)
        s = natsOptions_SetRetryOnFailedConnect(m_opts, true, &NatsBus::onConnected, this);
    if (s != NATS_OK) {
        *error = statusText(s);
        return false;
    }
    s = natsConnection_Connect(&m_conn, m_opts);
    // A connection made at once is posted here. With NATS_NOT_YET_CONNECTED, m_conn is kept and
    // onConnected() posts the event later, so the listener hears of it through drain() either way.
    if (s == NATS_OK) {
        post({EventKind::Connected});
    } else if (s != NATS_NOT_YET_CONNECTED) {
        *error = statusText(s);
        // A null m_conn is what subscribe(), publish() and close() take as no connection.
        m_conn = nullptr;
        return false;
    }
    return true;
}

bool NatsBus::subscribe(const QByteArray& subject) {
    if (!m_conn)
        return false;
    natsSubscription* sub = nullptr;
    if (natsConnection_Subscribe(&sub, m_conn, subject.constData(), &NatsBus::onMessage, this) !=
        NATS_OK)
        return false;
    // The event thread takes the messages as fast as it can; none is dropped for a burst.
    natsSubscription_SetPendingLimits(sub, -1, -1);
    // Kept so that close() can destroy it.
    m_subscriptions.push_back(sub);
    return true;
}

void NatsBus::publish(const QByteArray& subject, const QByteArray& payload) {
    if (!m_conn)
        return;
    auto it = std::find_if(m_outbox.begin(), m_outbox.end(),
                           [&](const auto& entry) { return entry.first == subject; });
    if (it == m_outbox.end() || it->second.size() + payload.size() > MaxBatchBytes) {
        // A payload is not split: one that is over MaxBatchBytes by itself still goes into a new
        // batch whole.
        m_outbox.emplace_back(subject, QByteArray());
        it = m_outbox.end() - 1;
    }
    appendFramed(it->second, payload);
    // One queued flush serves all the payloads published before it runs.
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &NatsBus::flushOutbox, Qt::QueuedConnection);
    }
}

void NatsBus::flushOutbox() {
    // Cleared first, so that the next publish() queues a flush again.
    m_flushQueued = false;
    std::vector<std::pair<QByteArray, QByteArray>> outbox;
    outbox.swap(m_outbox);
    if (!m_conn)
        return;
    for (const auto& [subject, batch] : outbox)
        natsConnection_Publish(m_conn, subject.constData(), batch.constData(), int(batch.size()));
}

// True while events wait in either place. Only m_queue is shared with the libnats threads, so only
// it needs the lock.
bool NatsBus::backlogged() const {
    if (!m_taken.empty())
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_queue.empty();
}

void NatsBus::close() {
    // Sent while the connection is still there. A second close(), such as the one from the
    // destructor, finds everything empty and does nothing more.
    flushOutbox();
    {
        // The lock is let go before the libnats calls below, so that a callback waiting in post()
        // can finish. From here on post() destroys what it is given.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = nullptr;
    }
    for (natsSubscription* sub : m_subscriptions)
        natsSubscription_Destroy(sub);
    m_subscriptions.clear();
    if (m_conn) {
        // Waits at most half a second for the last messages to go out.
        natsConnection_FlushTimeout(m_conn, 500);
        natsConnection_Close(m_conn);
        natsConnection_Destroy(m_conn);
        m_conn = nullptr;
    }
    // What came and was not handled: no thread adds to the queue any more.
    for (const Event& e : m_taken)
        if (e.message)
            natsMsg_Destroy(e.message);
    m_taken.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Event& e : m_queue)
        if (e.message)
            natsMsg_Destroy(e.message);
    m_queue.clear();
}

void NatsBus::MessageDeleter::operator()(natsMsg* message) const {
    natsMsg_Destroy(message);
}

// The callback owns the message; post() takes it over and either queues or destroys it.
void NatsBus::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* self) {
    static_cast<NatsBus*>(self)->post({EventKind::Message, msg});
}

void NatsBus::onConnected(natsConnection*, void* self) {
    static_cast<NatsBus*>(self)->post({EventKind::Connected});
}

void NatsBus::onReconnected(natsConnection*, void* self) {
    static_cast<NatsBus*>(self)->post({EventKind::Reconnected});
}

void NatsBus::onDisconnected(natsConnection*, void* self) {
    static_cast<NatsBus*>(self)->post({EventKind::Disconnected});
}

void NatsBus::onClosed(natsConnection* nc, void* self) {
    const char* text = nullptr;
    natsConnection_GetLastError(nc, &text);
    // The text belongs to libnats, so it is copied before the event crosses to the other thread.
    static_cast<NatsBus*>(self)->post({EventKind::Closed, nullptr, QByteArray(text ? text : "")});
}

// Prefers the connection's own error, then the calling thread's last one.
QString NatsBus::lastError() const {
    const char* text = nullptr;
    if (m_conn)
        natsConnection_GetLastError(m_conn, &text);
    if (!text || !*text)
        text = nats_GetLastError(nullptr);
    return QString::fromUtf8(text && *text ? text : "unknown");
}

void NatsBus::post(Event event) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_listener) {
            if (event.message)
                natsMsg_Destroy(event.message);
            return;
        }
        // Only the first event in an empty queue writes to the eventfd: three posts before a
        // drain() make one wake-up. This works because drain() empties the whole queue under the
        // same lock.
        wake = m_queue.empty();
        m_queue.push_back(std::move(event));
    }
    if (wake) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void NatsBus::drain() {
    quint64 count = 0;
    // Read before the queue is emptied. An event posted in between costs at most an idle wake-up;
    // the other way round, its wake-up could be swallowed and the event left lying.
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    Listener* listener = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Event& e : m_queue)
            m_taken.push_back(std::move(e));
        m_queue.clear();
        listener = m_listener;
    }
    if (!listener) {
        for (const Event& e : m_taken)
            if (e.message)
                natsMsg_Destroy(e.message);
        m_taken.clear();
        return;
    }
    // A backlog is taken a slice at a time: between two slices the event loop runs the
    // clients, the timers (this node's heartbeat) and what waits to be published.
    const std::size_t slice = std::min<std::size_t>(m_taken.size(), MaxEventsPerSlice);
    // Of 600 waiting events this takes 256, then 256, then 88. Newer ones join behind them in
    // m_taken, so the order holds.
    std::vector<Event> events(std::make_move_iterator(m_taken.begin()),
                              std::make_move_iterator(m_taken.begin() + slice));
    m_taken.erase(m_taken.begin(), m_taken.begin() + slice);
    // The eventfd may call drain() while a slice is queued; the flag keeps it from queueing a
    // second one.
    if (!m_taken.empty() && !m_sliceQueued) {
        m_sliceQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this]() {
                m_sliceQueued = false;
                drain();
            },
            Qt::QueuedConnection);
    }
    // Called even when there turned out to be no events, and always paired with busBatchEnds().
    listener->busBatchBegins();
    for (const Event& e : events) {
        switch (e.kind) {
        case EventKind::Message: {
            // Frees the message at the end of this case, so the views given to busMessage() are
            // valid only during the call.
            const std::unique_ptr<natsMsg, MessageDeleter> owned(e.message);
            const QByteArrayView subject(natsMsg_GetSubject(e.message));
            // The messages of one batch, in order; a cut batch is not ours.
            const QByteArrayView batch(natsMsg_GetData(e.message),
                                       natsMsg_GetDataLength(e.message));
            qsizetype at = 0;
            while (batch.size() - at >= 4) {
                // Read as unsigned, so that a byte such as C8 counts as 200 and not as -56.
                const auto* b = reinterpret_cast<const unsigned char*>(batch.data() + at);
                const qsizetype n = (qsizetype(b[0]) << 24) | (qsizetype(b[1]) << 16) |
                                    (qsizetype(b[2]) << 8) | b[3];
                at += 4;
                // The length comes from the message and is checked against what is left before
                // slicing. Payloads ahead of a cut one have been delivered by then.
                if (batch.size() - at < n)
                    break;
                listener->busMessage(subject, batch.sliced(at, n));
                at += n;
            }
            break;
        }
        case EventKind::Connected:
            // The flag tells a first connection (false) from a reconnection (true).
            listener->busConnected(false);
            break;
        case EventKind::Reconnected:
            listener->busConnected(true);
            break;
        case EventKind::Disconnected:
            listener->busDisconnected();
            break;
        case EventKind::Closed:
            listener->busClosed(QString::fromUtf8(e.reason));
            break;
        }
    }
    listener->busBatchEnds();
}
