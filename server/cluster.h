#pragma once

// The node's part of a cluster: who is logged in on which node, the rooms this node keeps for
// the cluster, and the messages between them, carried by a ClusterBus. docs/cluster.md
// describes the design.
//
// Every node sends a heartbeat twice a second to all; a node not heard from for three seconds
// is gone, and so are its users. A node that joins (or comes back after the bus was lost) asks
// the others for their users and tells its own. Each room is kept by the live node with the
// highest rendezvous hash of the room's name: entering, leaving and messages go to it, so it
// orders them and holds the limit; when the live nodes change, the members' nodes enter them
// again, silently, at the room's new keeper.

#include "busmessage.h"
#include "clusterbus.h"
#include "clusterdirectory.h"
#include "clusterlink.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <vector>

class Transport;

class Cluster : public QObject, public ClusterLink, public ClusterBus::Listener {
    Q_OBJECT
public:
    static constexpr int HeartbeatMs = 500;
    static constexpr int NodeTimeoutMs = 3000;

    Cluster(int maxRoomMembers, ClusterBus& bus, Transport& transport, QObject* parent = nullptr);
    void setEvents(ClusterEvents* events) { m_events = events; }
    // Joins the cluster as the node of that name. False, with *error, when the bus cannot be
    // used at all.
    bool start(const QByteArray& nodeName, QString* error);
    QByteArray nodeId() const { return m_nodeId; }

    // ClusterLink
    const RemoteUser* remoteUser(const QByteArray& nameKey) const override;
    void loggedIn(const ClientSession& c) override;
    void loggedOut(const ClientSession& c) override;
    void privateMessage(const ClientSession& from, const RemoteUser& to, QByteArrayView text,
                        QByteArrayView font, QByteArrayView size, QByteArrayView style) override;
    void invitation(const ClientSession& from, const RemoteUser& invitee, QByteArrayView room,
                    QByteArrayView text) override;
    QByteArray roomOf(ConnectionId id) const override;
    void enterRoom(const ClientSession& c, QByteArrayView room) override;
    void leaveRoom(const ClientSession& c) override;
    void roomMessage(const ClientSession& c, QByteArrayView room, QByteArrayView text,
                     QByteArrayView font, QByteArrayView size, QByteArrayView style) override;
    void stopping() override;

    // ClusterBus::Listener
    void busMessage(QByteArrayView subject, QByteArrayView payload) override;
    void busBatchBegins() override;
    void busBatchEnds() override;
    void busConnected(bool again) override;
    void busDisconnected() override;
    void busClosed(const QString& reason) override;

    // The keeper of the room among these nodes (the same answer on every node that sees the
    // same nodes).
    static QByteArray keeperOf(const QByteArray& roomKey, const QList<QByteArray>& nodes);
    // A short token of a set of live nodes (the same on every node that sees the same set),
    // sent with each heartbeat.
    static QByteArray viewOf(const QList<QByteArray>& nodes);

private:
    struct Node {
        QByteArray name;
        QByteArray subject;
        qint64 lastHeardMs = 0;
        int number = -1; // in the directory
        QByteArray view; // the live nodes it sees, as its last heartbeat said (viewOf)
    };
    struct Member {
        QByteArray name;
        QByteArray node;
        ConnectionId id = 0;
        bool extended = false;
    };
    struct KeptRoom {
        QByteArray name;
        std::vector<Member> members; // in the order they entered
    };
    struct LocalRoom {
        QByteArray name;
        QByteArray keeper;
    };

    void handle(const BusMessage& m);
    void publishAll(const BusMessage& m);
    void publishTo(const QByteArray& node, const BusMessage& m);
    QByteArray subjectOf(const QByteArray& node) const;
    // The subject of a known node without making it again.
    QByteArray subjectFor(const QByteArray& node) const;
    qint64 nextStamp();

    // Nodes and presence.
    void heartbeat();
    void heard(const QByteArray& node, const QByteArray& name);
    void nodeGone(const QByteArray& node, const char* why);
    void publishSnapshot();
    void remoteOnline(const QByteArray& node, const QByteArray& name, qint64 stamp, bool extended);
    void remoteOffline(const QByteArray& node, const QByteArray& key, qint64 stamp);
    void applySnapshot(const QByteArray& node, const BusMessage& m);
    QList<QByteArray> liveNodes() const;
    void nodesChanged();

    // Rooms.
    QByteArray keeper(const QByteArray& roomKey) const;
    // Sends a room command to its keeper, or handles it here when this node keeps the room.
    void toKeeper(const QByteArray& roomKey, BusMessage m);
    // A room command that reached this node: handled, or passed on to the keeper.
    bool passOn(const BusMessage& m, const QByteArray& roomKey);
    void keeperEnter(const BusMessage& m);
    // True while new entries wait: the nodes do not all see what this node sees (for at most
    // a few seconds).
    bool holdEntries();
    void replayHeld();
    void keeperLeave(const BusMessage& m);
    void keeperMessage(const BusMessage& m);
    void keeperForget(const QByteArray& node);
    void sendTo(const QByteArray& node, const std::vector<ConnectionId>& ids,
                const QByteArray& record);
    void sendToMembers(const KeptRoom& room, const QByteArray& record, const Member* except);
    void entered(ConnectionId id, const QByteArray& roomName, const QByteArray& keeper,
                 const QByteArray& record);
    void leaveLocalRoom(ConnectionId id, const QByteArray& userName);
    void sendRosters(const KeptRoom& room);
    void rosterGone(const QByteArray& deadNode);

    QByteArray m_nodeName;
    QByteArray m_nodeId;
    const QByteArray m_allSubject;
    QByteArray m_ownSubject;
    const int m_maxRoomMembers;
    ClusterBus& m_bus;
    Transport& m_transport;
    ClusterEvents* m_events = nullptr;
    QTimer m_heartbeat;
    qint64 m_lastStamp = 0;
    bool m_stopping = false;
    qint64 m_snapshotSerial = 0;
    qint64 m_batchMs = 0; // the time the bus batch being handled came, 0 outside one
    static constexpr qint64 BusComplaintMs = 10000;
    bool m_busUp = false;
    qint64 m_busComplainedMs = 0;

    // The login of this node on that connection, when it is the user's current one.
    bool localLogin(ConnectionId id, ClusterDirectory::Found* found) const;
    // A number for the node's id in the directory (a small number instead of the id in every
    // entry), made when it is new; freed when the node is gone.
    int nodeNumber(const QByteArray& node);
    ClusterDirectory m_localUsers;         // this node's logins, tagged with their connections
    std::vector<QByteArray> m_nodeNumbers; // node ids by number; empty where free
    ClusterDirectory m_directory;          // the newest login of each user logged in elsewhere
    mutable RemoteUser m_found;            // what remoteUser() answered last
    QHash<QByteArray, Node> m_nodes;       // the other live nodes, by id
    QHash<QByteArray, QList<QByteArray>> m_snapshotParts; // snapshots arriving in parts
    QHash<QByteArray, KeptRoom> m_kept;                   // rooms this node keeps, by key
    QHash<ConnectionId, LocalRoom> m_localRooms; // the room of each local connection in one
    // The members (name, node) of each room a local connection is in, as its keeper last
    // told: when the keeper dies, the members it held there are told who has gone.
    QHash<QByteArray, std::vector<std::pair<QByteArray, QByteArray>>> m_rosters;
    QList<QByteArray> m_live;       // live nodes, this one included, sorted
    QByteArray m_view;              // viewOf(m_live)
    std::vector<QByteArray> m_held; // room entries waiting for the nodes to agree
    qint64 m_disagreeSinceMs = 0;
};
