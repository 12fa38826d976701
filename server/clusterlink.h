#pragma once

// The seam between the command handling and the cluster (the other nodes that serve the same
// users): what the command handling asks of the cluster, and what the cluster tells it. Without
// --bus there is no cluster and the command handling keeps everything itself.
//
// Every name and text is UTF-8 and every name is as registered; the transport of the node
// that holds a connection converts for a plain peer, so a text relayed between nodes reaches
// each client in its own encoding.

#include "transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

struct ClientSession;

// A user logged in on another node (their newest login).
struct RemoteUser {
    QByteArray name;
    QByteArray node; // the node that holds the connection
    qint64 stamp = 0;
    bool extended = false;
};

// What the command handling asks of the cluster. Each call comes from a command (or a closed
// connection) of the node's own clients, whose sender the command handling has checked: the
// cluster publishes nothing else about them.
class ClusterLink {
public:
    // Null when the user is not logged in on another node. The answer (and its name) is valid
    // until the cluster hears from the bus again: for the command being handled.
    virtual const RemoteUser* remoteUser(const QByteArray& nameKey) const = 0;
    // A login on this node, announced to the others (who close an older login of the same
    // user, and tell its watchers).
    virtual void loggedIn(const ClientSession& c) = 0;
    // The connection of a login closed (not one replaced by a newer login).
    virtual void loggedOut(const ClientSession& c) = 0;

    virtual void privateMessage(const ClientSession& from, const RemoteUser& to,
                                QByteArrayView text, QByteArrayView font, QByteArrayView size,
                                QByteArrayView style) = 0;
    virtual void invitation(const ClientSession& from, const RemoteUser& invitee,
                            QByteArrayView room, QByteArrayView text) = 0;

    // Rooms span the nodes; each is kept by one of them. The room the connection is in (as
    // its keeper confirmed it), empty when none.
    virtual QByteArray roomOf(ConnectionId id) const = 0;
    virtual void enterRoom(const ClientSession& c, QByteArrayView room) = 0;
    virtual void leaveRoom(const ClientSession& c) = 0;
    virtual void roomMessage(const ClientSession& c, QByteArrayView room, QByteArrayView text,
                             QByteArrayView font, QByteArrayView size, QByteArrayView style) = 0;

    // The node stops: the others count its users as logged off at once.
    virtual void stopping() = 0;

protected:
    ~ClusterLink() = default;
};

// What the cluster tells the command handling, always inside a turn of the transport.
class ClusterEvents {
public:
    // The name the connection is logged in as on this node, empty when none.
    virtual QByteArray userOf(ConnectionId id) const = 0;
    // A record (from a trusted node) for one of this node's connections.
    virtual void deliver(ConnectionId id, QByteArrayView record) = 0;
    // The user logged in on another node: this node's older login of them is closed.
    virtual void supersede(ConnectionId id, const QByteArray& node) = 0;
    // A user came online or went offline on another node: their watchers here hear of it.
    virtual void remotePresence(const QByteArray& name, bool online) = 0;
    // A PM from a user of another node to `to`, who was online here when it was sent. The
    // answers for the sender (empty when delivered live), after the commit of what was stored.
    virtual QList<QByteArray> remotePrivateMessage(QByteArrayView from, QByteArrayView to,
                                                   QByteArrayView text, QByteArrayView font,
                                                   QByteArrayView size, QByteArrayView style) = 0;
    virtual void remoteInvitation(const QByteArray& from, const QByteArray& invitee,
                                  const QByteArray& room, const QByteArray& text) = 0;

protected:
    ~ClusterEvents() = default;
};
