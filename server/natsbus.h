#pragma once

// The cluster bus on NATS (the NATS C client). The client runs threads of its own: each of
// them only appends what it heard to a queue and wakes the event thread through an eventfd;
// the event thread takes the whole queue at once and reports it, so no lock is held while the
// messages are handled.
//
// What the event thread publishes during one pass of the event loop is gathered per subject
// and sent when the loop comes back, each subject's messages in one NATS message (each with
// its length before it), written at once: one write a subject instead of one a message, and
// no wait for the client's flusher.

#include "clusterbus.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <deque>
#include <mutex>
#include <vector>

class QSocketNotifier;
struct __natsConnection;
struct __natsOptions;
struct __natsSubscription;
struct __natsMsg;

class NatsBus : public QObject, public ClusterBus {
    Q_OBJECT
public:
    // `urls`: the --bus list ("nats://[user:pass@]host:port", several separated by ",").
    // Credentials missing from the addresses come from NATS_USER and NATS_PASSWORD, or
    // NATS_TOKEN, in the environment. With "tls://" addresses the link is TLS, the servers'
    // certificates checked against the CA certificates of `caFile` and for the name `tlsName`
    // (empty: the host of the first address).
    NatsBus(QString urls, QString clientName, QString caFile = QString(),
            QString tlsName = QString(), QObject* parent = nullptr);
    ~NatsBus() override;

    bool start(Listener& listener, QString* error) override;
    bool subscribe(const QByteArray& subject) override;
    void publish(const QByteArray& subject, const QByteArray& payload) override;
    void close() override;
    bool backlogged() const override;
    QString lastError() const override;

    // The addresses without their credentials, for the log.
    static QString withoutCredentials(const QString& urls);

private:
    enum class EventKind { Message, Connected, Reconnected, Disconnected, Closed };
    // A message is kept as the client made it (destroyed once handled): no copy on the way.
    struct Event {
        EventKind kind;
        __natsMsg* message = nullptr;
        QByteArray reason{}; // Closed: why
    };
    struct MessageDeleter {
        void operator()(__natsMsg* message) const;
    };
    static void onMessage(__natsConnection*, __natsSubscription*, __natsMsg* msg, void* self);
    static void onConnected(__natsConnection*, void* self);
    static void onReconnected(__natsConnection*, void* self);
    static void onDisconnected(__natsConnection*, void* self);
    static void onClosed(__natsConnection*, void* self);
    // From any thread.
    void post(Event event);
    void drain();
    void flushOutbox();

    const QString m_urls;
    const QString m_clientName;
    const QString m_caFile;
    const QString m_tlsName;
    Listener* m_listener = nullptr;
    __natsOptions* m_opts = nullptr;
    __natsConnection* m_conn = nullptr;
    std::vector<__natsSubscription*> m_subscriptions;
    int m_wakeFd = -1;
    QSocketNotifier* m_notifier = nullptr;

    // Subjects in the order of their first message in this pass, and their messages.
    std::vector<std::pair<QByteArray, QByteArray>> m_outbox;
    bool m_flushQueued = false;

    // Taken from the queue, not handled yet (a backlog goes in slices).
    std::deque<Event> m_taken;
    bool m_sliceQueued = false;

    mutable std::mutex m_mutex;
    std::vector<Event> m_queue; // under m_mutex
};
