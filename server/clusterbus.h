#pragma once

// The message bus between the nodes of a cluster, as the cluster logic sees it: publish to a
// subject, subscribe to one, and hear messages and the state of the link, always on the
// server's event thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class ClusterBus {
public:
    class Listener {
    public:
        virtual void busMessage(QByteArrayView subject, QByteArrayView payload) = 0;
        // Around the messages that came in together: what they cause goes out as one turn.
        virtual void busBatchBegins() {}
        virtual void busBatchEnds() {}
        // The link is up: the first time, and again after it was lost (subscriptions are kept
        // across the loss, but what travelled meanwhile is gone).
        virtual void busConnected(bool again) = 0;
        virtual void busDisconnected() = 0;
        // The link is closed for good (a server's certificate failed the check, or the
        // client gave up): no more reconnecting.
        virtual void busClosed(const QString& reason) { Q_UNUSED(reason) }

    protected:
        ~Listener() = default;
    };

    virtual ~ClusterBus() = default;
    // Connects (and keeps reconnecting), reporting to `listener` from then on. False, with
    // *error, when the bus cannot be used at all (a wrong address).
    virtual bool start(Listener& listener, QString* error) = 0;
    virtual bool subscribe(const QByteArray& subject) = 0;
    // Sends, or holds while the link is down (up to a bound; beyond it the message is lost).
    virtual void publish(const QByteArray& subject, const QByteArray& payload) = 0;
    virtual void close() = 0;
    // Messages have come that the listener has not been given yet: what they say is not
    // known here yet (a node that seems silent may have spoken).
    virtual bool backlogged() const = 0;
    // Why the last thing asked of the bus failed (no credentials in it).
    virtual QString lastError() const { return QString(); }
};
