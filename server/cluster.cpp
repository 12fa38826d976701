#include "cluster.h"

#include "accountrules.h"
#include "clientsession.h"
#include "commandfields.h"
#include "recordbuilder.h"
#include "serverlog.h"
#include "wire/wirecodec.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// Message kinds; field 0 is always the node that the message comes from (for room commands,
// the node of the member).
enum Kind : char {
    Heartbeat = 'H',   // node, node name, the live nodes it sees (viewOf)
    Goodbye = 'G',     // node
    AskUsers = 'Q',    // node: answer with your users
    Users = 'S',       // node, node name, serial, last part, then name, stamp, extended...
    Online = 'O',      // node, node name, name, stamp, extended
    Offline = 'F',     // node, name, stamp
    Private = 'P',     // node, connection, from, to, text, font, size, style
    Invite = 'I',      // node, from, invitee, room, text
    Deliver = 'D',     // node, record, connection...
    Entered = 'R',     // node, connection, room, keeper, record
    Roster = 'W',      // node, room key, then name, node...
    RoomEnter = 'J',   // node, hops, room, user, connection, extended, silent
    RoomLeave = 'L',   // node, hops, room, user, connection
    RoomMessage = 'M', // node, hops, room, user, connection, extended, text, font, size, style
};

constexpr int UsersPerPart = 2000;
// While the nodes see different sets of live nodes, a keeper holds new entries at most this
// long (then a partition that does not heal cannot keep a room shut).
constexpr qint64 MaxHoldMs = 5000;
// A room command passes through at most this many nodes whose view of the cluster differs.
constexpr int MaxHops = 2;

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// FNV-1a, 64 bits, then a final mix: the same on every node and in every run (qHash is seeded
// per process).
quint64 stableHash(const QByteArray& a, const QByteArray& b) {
    quint64 h = 14695981039346656037ULL;
    auto mix = [&h](const QByteArray& bytes) {
        for (char ch : bytes) {
            h ^= quint8(ch);
            h *= 1099511628211ULL;
        }
    };
    mix(a);
    h ^= 0xff;
    h *= 1099511628211ULL;
    mix(b);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

QString shown(QByteArrayView bytes) {
    return ServerLog::printable(bytes);
}

} // namespace

Cluster::Cluster(int maxRoomMembers, ClusterBus& bus, Transport& transport, QObject* parent)
    : QObject(parent)
    , m_allSubject("kelvo.all")
    , m_maxRoomMembers(maxRoomMembers)
    , m_bus(bus)
    , m_transport(transport) {
    m_heartbeat.setInterval(HeartbeatMs);
    connect(&m_heartbeat, &QTimer::timeout, this, &Cluster::heartbeat);
}

QByteArray Cluster::subjectFor(const QByteArray& node) const {
    const auto it = m_nodes.constFind(node);
    return it != m_nodes.cend() ? it->subject : subjectOf(node);
}

QByteArray Cluster::subjectOf(const QByteArray& node) const {
    return "kelvo.node." + SubjectToken(node);
}

bool Cluster::start(const QByteArray& nodeName, QString* error) {
    m_nodeName = nodeName;
    // A restarted node is a new node: its connections are new, and so are their ids.
    m_nodeId = nodeName + '#' + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    m_ownSubject = subjectOf(m_nodeId);
    m_live = {m_nodeId};
    m_view = viewOf(m_live);
    if (!m_bus.start(*this, error))
        return false;
    if (!m_bus.subscribe(m_allSubject) || !m_bus.subscribe(m_ownSubject)) {
        *error = QStringLiteral("cannot subscribe to the bus: %1").arg(m_bus.lastError());
        return false;
    }
    // The first word about a bus that is not up comes after a couple of seconds.
    m_busComplainedMs = nowMs() - BusComplaintMs + 2000;
    m_heartbeat.start();
    return true;
}

qint64 Cluster::nextStamp() {
    m_lastStamp = std::max(m_lastStamp + 1, nowMs() * 1000);
    return m_lastStamp;
}

void Cluster::publishAll(const BusMessage& m) {
    m_bus.publish(m_allSubject, m.encode());
}

void Cluster::publishTo(const QByteArray& node, const BusMessage& m) {
    if (node == m_nodeId) {
        TurnScope turn(m_transport);
        handle(m);
    } else {
        m_bus.publish(subjectFor(node), m.encode());
    }
}

// --- The bus --------------------------------------------------------------------------------

void Cluster::busMessage(QByteArrayView subject, QByteArrayView payload) {
    const std::optional<BusMessage> m = BusMessage::decode(payload);
    if (!m || m->size() < 1) {
        ServerLog::line(
            QStringLiteral("bus: a message on %1 that is not ours, dropped").arg(shown(subject)));
        return;
    }
    const QByteArrayView from = m->view(0);
    if (from == m_nodeId)
        return; // our own, come back
    // Whatever a node sends shows it alive: under load its heartbeats wait behind the rest.
    // (The key is looked up in place, not copied.)
    if (const auto node = m_nodes.find(QByteArray::fromRawData(from.data(), from.size()));
        node != m_nodes.end())
        node->lastHeardMs = m_batchMs ? m_batchMs : nowMs();
    TurnScope turn(m_transport);
    handle(*m);
}

void Cluster::busBatchBegins() {
    m_batchMs = nowMs();
    m_transport.beginTurn();
}

void Cluster::busBatchEnds() {
    m_batchMs = 0;
    m_transport.endTurn();
}

void Cluster::busConnected(bool again) {
    m_busUp = true;
    ServerLog::line(again ? QStringLiteral("bus: connected again; announcing this node's users")
                          : QStringLiteral("bus: connected as node %1").arg(shown(m_nodeName)));
    // What the others said while the link was down is lost: everybody tells their users again.
    publishAll(BusMessage(Heartbeat).add(m_nodeId).add(m_nodeName).add(m_view));
    publishSnapshot();
    publishAll(BusMessage(AskUsers).add(m_nodeId));
}

void Cluster::busDisconnected() {
    m_busUp = false;
    m_busComplainedMs = nowMs();
    ServerLog::line(QStringLiteral("bus: connection lost; reconnecting"));
}

void Cluster::busClosed(const QString& reason) {
    ServerLog::line(
        QStringLiteral("bus: closed for good (%1); this node goes on alone").arg(reason));
}

void Cluster::stopping() {
    m_stopping = true;
    m_heartbeat.stop();
    publishAll(BusMessage(Goodbye).add(m_nodeId));
}

void Cluster::handle(const BusMessage& m) {
    // A PM, the most frequent message by far, needs the sender's node only for an answer.
    if (m.kind() == Private) {
        if (!m_events)
            return;
        const QList<QByteArray> answers = m_events->remotePrivateMessage(
            m.view(2), m.view(3), m.view(4), m.view(5), m.view(6), m.view(7));
        const ConnectionId sender = ConnectionId(m.number(1));
        for (const QByteArray& answer : answers)
            sendTo(m.field(0), {sender}, answer);
        return;
    }
    const QByteArray node = m.field(0);
    switch (m.kind()) {
    case Heartbeat:
        heard(node, m.field(1));
        if (const auto it = m_nodes.find(node); it != m_nodes.end())
            it->view = m.field(2);
        if (!m_held.empty() && !holdEntries())
            replayHeld();
        break;
    case Goodbye:
        if (m_nodes.contains(node))
            nodeGone(node, "stopped");
        break;
    case AskUsers:
        heard(node, QByteArray());
        publishSnapshot();
        break;
    case Users:
        heard(node, m.field(1));
        applySnapshot(node, m);
        break;
    case Online:
        heard(node, m.field(1));
        remoteOnline(node, m.field(2), m.number(3), m.number(4) != 0);
        break;
    case Offline:
        remoteOffline(node, NameKey(m.field(1)), m.number(2));
        break;
    case Invite:
        if (m_events)
            m_events->remoteInvitation(m.field(1), m.field(2), m.field(3), m.field(4));
        break;
    case Deliver:
        if (m_events)
            for (int i = 2; i < m.size(); ++i)
                m_events->deliver(ConnectionId(m.number(i)), m.view(1));
        break;
    case Entered:
        entered(ConnectionId(m.number(1)), m.field(2), m.field(3), m.field(4));
        break;
    case Roster: {
        auto& roster = m_rosters[m.field(1)];
        roster.clear();
        for (int i = 2; i + 1 < m.size(); i += 2)
            roster.emplace_back(m.field(i), m.field(i + 1));
        break;
    }
    case RoomEnter:
        if (!passOn(m, NameKey(m.field(2))))
            keeperEnter(m);
        break;
    case RoomLeave:
        if (!passOn(m, NameKey(m.field(2))))
            keeperLeave(m);
        break;
    case RoomMessage:
        if (!passOn(m, NameKey(m.field(2))))
            keeperMessage(m);
        break;
    default:
        ServerLog::line(QStringLiteral("bus: a message of an unknown kind, dropped"));
        break;
    }
}

// --- Nodes and presence ---------------------------------------------------------------------

void Cluster::heartbeat() {
    // A bus that does not come up says why now and then (a certificate that fails the check,
    // a server that refuses): the operator sees it in the log.
    if (!m_busUp && nowMs() - m_busComplainedMs >= BusComplaintMs) {
        m_busComplainedMs = nowMs();
        ServerLog::line(
            QStringLiteral("bus: not connected (%1); trying again").arg(m_bus.lastError()));
    }
    publishAll(BusMessage(Heartbeat).add(m_nodeId).add(m_nodeName).add(m_view));
    // Entries held for a settled view that has not come in time.
    if (!m_held.empty() && !holdEntries()) {
        TurnScope turn(m_transport);
        replayHeld();
    }
    // Behind with what the bus brought: the silence may be ours. Nodes are judged once the
    // backlog is handled.
    if (m_bus.backlogged())
        return;
    const qint64 deadline = nowMs() - NodeTimeoutMs;
    QList<QByteArray> gone;
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it)
        if (it->lastHeardMs < deadline)
            gone.append(it.key());
    if (gone.isEmpty())
        return;
    TurnScope turn(m_transport);
    for (const QByteArray& node : gone)
        nodeGone(node, "not heard from for 3 s");
}

void Cluster::heard(const QByteArray& node, const QByteArray& name) {
    if (m_stopping)
        return;
    auto it = m_nodes.find(node);
    if (it != m_nodes.end()) {
        it->lastHeardMs = nowMs();
        if (!name.isEmpty())
            it->name = name;
        return;
    }
    Node n;
    n.name = name.isEmpty() ? node : name;
    n.subject = subjectOf(node);
    n.lastHeardMs = nowMs();
    n.number = nodeNumber(node);
    if (n.number < 0) {
        ServerLog::line(
            QStringLiteral("cluster: too many nodes; node %1 is not taken in").arg(shown(n.name)));
        return;
    }
    m_nodes.insert(node, n);
    // A node we did not know: it tells its users, and learns ours.
    m_bus.publish(n.subject, BusMessage(AskUsers).add(m_nodeId).encode());
    publishSnapshot();
    nodesChanged();
}

void Cluster::nodeGone(const QByteArray& node, const char* why) {
    const auto it = m_nodes.find(node);
    if (it == m_nodes.end())
        return;
    const QByteArray name = it->name;
    const int number = it->number;
    m_nodes.erase(it);
    const std::vector<QByteArray> users = m_directory.namesOf(quint64(number));
    m_directory.eraseTag(quint64(number));
    m_nodeNumbers[std::size_t(number)].clear();
    const int loggedOff = int(users.size());
    for (const QByteArray& userName : users)
        if (m_events && !m_localUsers.contains(userName))
            m_events->remotePresence(userName, false);
    ServerLog::line(QStringLiteral("cluster: node %1 is gone (%2); %3 of its users logged off")
                        .arg(shown(name), QLatin1String(why))
                        .arg(loggedOff));
    rosterGone(node);
    keeperForget(node);
    nodesChanged();
}

void Cluster::publishSnapshot() {
    if (m_stopping)
        return;
    const qint64 serial = ++m_snapshotSerial;
    BusMessage part;
    int inPart = 0;
    auto begin = [&](bool last) {
        part = BusMessage(Users);
        part.add(m_nodeId).add(m_nodeName).add(serial).add(last ? 1 : 0);
        inPart = 0;
    };
    int left = int(m_localUsers.size());
    begin(left <= UsersPerPart);
    m_localUsers.forEach([&](QByteArrayView name, quint64, qint64 stamp, bool extended) {
        part.add(name).add(stamp).add(extended ? 1 : 0);
        --left;
        if (++inPart == UsersPerPart && left > 0) {
            publishAll(part);
            begin(left <= UsersPerPart);
        }
    });
    publishAll(part);
}

void Cluster::applySnapshot(const QByteArray& node, const BusMessage& m) {
    constexpr int First = 4;
    QList<QByteArray>& collected = m_snapshotParts[node];
    const QByteArray serial = m.field(2);
    if (collected.isEmpty() || collected.front() != serial)
        collected = {serial};
    for (int i = First; i < m.size(); ++i)
        collected.append(m.field(i));
    if (m.number(3) == 0)
        return;
    const QList<QByteArray> entries = collected.mid(1);
    m_snapshotParts.remove(node);
    QSet<QByteArray> now;
    for (qsizetype i = 0; i + 2 < entries.size(); i += 3) {
        now.insert(NameKey(entries[i]));
        remoteOnline(node, entries[i], entries[i + 1].toLongLong(), entries[i + 2] == "1");
    }
    const auto known = m_nodes.constFind(node);
    if (known == m_nodes.cend())
        return;
    for (const QByteArray& name : m_directory.namesOf(quint64(known->number))) {
        const QByteArray key = NameKey(name);
        ClusterDirectory::Found found;
        if (!now.contains(key) && m_directory.find(key, &found))
            remoteOffline(node, key, found.stamp);
    }
}

void Cluster::remoteOnline(const QByteArray& nodeId, const QByteArray& name, qint64 stamp,
                           bool extended) {
    const auto known = m_nodes.constFind(nodeId);
    if (known == m_nodes.cend() || !IsValidUserName(QString::fromUtf8(name)))
        return;
    const QByteArray node = known.key();
    m_lastStamp = std::max(m_lastStamp, stamp);
    const QByteArray key = NameKey(name);
    // Two logins of one user: the newer one stays, on whichever node; the tie goes to the
    // greater node id, the same choice on every node.
    auto newer = [](qint64 s1, const QByteArray& n1, qint64 s2, const QByteArray& n2) {
        return s1 != s2 ? s1 > s2 : n1 > n2;
    };
    if (ClusterDirectory::Found local; m_localUsers.find(key, &local)) {
        if (newer(local.stamp, m_nodeId, stamp, node))
            return; // the other node closes its older login when it hears of ours
        const ConnectionId id = ConnectionId(local.tag);
        m_localUsers.erase(key);
        if (m_events)
            m_events->supersede(id, m_nodes.value(node).name);
    }
    ClusterDirectory::Found r;
    if (m_directory.find(key, &r)) {
        if (r.tag == quint64(known->number) && r.stamp == stamp)
            return; // known already
        if (newer(r.stamp, m_nodeNumbers[std::size_t(r.tag)], stamp, node))
            return;
    }
    if (!m_directory.set(name, quint64(known->number), stamp, extended))
        return;
    if (m_events)
        m_events->remotePresence(name, true);
}

void Cluster::remoteOffline(const QByteArray& node, const QByteArray& key, qint64 stamp) {
    const auto known = m_nodes.constFind(node);
    ClusterDirectory::Found r;
    if (known == m_nodes.cend() || !m_directory.find(key, &r) || r.tag != quint64(known->number) ||
        r.stamp != stamp)
        return; // a login that a newer one replaced already
    const QByteArray name = r.name.toByteArray();
    m_directory.erase(key);
    if (m_events && !m_localUsers.contains(key))
        m_events->remotePresence(name, false);
}

QList<QByteArray> Cluster::liveNodes() const {
    QList<QByteArray> nodes = m_nodes.keys();
    nodes.append(m_nodeId);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

void Cluster::nodesChanged() {
    m_live = liveNodes();
    m_view = viewOf(m_live);
    ServerLog::line(QStringLiteral("cluster: %1 nodes live").arg(m_live.size()));
    // Rooms this node kept and keeps no more: their members enter again at the new keeper.
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (keeper(it.key()) != m_nodeId)
            it = m_kept.erase(it);
        else
            ++it;
    }
    const QHash<ConnectionId, LocalRoom> rooms = m_localRooms;
    for (auto it = rooms.cbegin(); it != rooms.cend(); ++it) {
        const QByteArray key = NameKey(it->name);
        const QByteArray now = keeper(key);
        if (now == it->keeper)
            continue;
        m_localRooms[it.key()].keeper = now;
        ClusterDirectory::Found u;
        if (!localLogin(it.key(), &u))
            continue;
        toKeeper(key, BusMessage(RoomEnter)
                          .add(m_nodeId)
                          .add(0)
                          .add(it->name)
                          .add(u.name)
                          .add(qint64(it.key()))
                          .add(u.extended ? 1 : 0)
                          .add(1));
    }
}

bool Cluster::localLogin(ConnectionId id, ClusterDirectory::Found* found) const {
    if (!m_events)
        return false;
    const QByteArray name = m_events->userOf(id);
    return !name.isEmpty() && m_localUsers.find(name, found) && found->tag == id;
}

int Cluster::nodeNumber(const QByteArray& node) {
    int free = -1;
    for (std::size_t i = 0; i < m_nodeNumbers.size(); ++i) {
        if (m_nodeNumbers[i] == node)
            return int(i);
        if (free < 0 && m_nodeNumbers[i].isEmpty())
            free = int(i);
    }
    if (free >= 0) {
        m_nodeNumbers[std::size_t(free)] = node;
        return free;
    }
    m_nodeNumbers.push_back(node);
    return int(m_nodeNumbers.size() - 1);
}

const RemoteUser* Cluster::remoteUser(const QByteArray& nameKey) const {
    ClusterDirectory::Found found;
    if (!m_directory.find(nameKey, &found))
        return nullptr;
    // The name stays where the directory keeps it (no copy): the answer is for the command
    // being handled.
    m_found.name = QByteArray::fromRawData(found.name.data(), found.name.size());
    m_found.node = m_nodeNumbers[std::size_t(found.tag)];
    m_found.stamp = found.stamp;
    m_found.extended = found.extended;
    return &m_found;
}

void Cluster::loggedIn(const ClientSession& c) {
    const QByteArray key = NameKey(c.userName);
    // This login is the newest: the other node closes its older one when it hears of this.
    if (ClusterDirectory::Found r; m_directory.find(key, &r)) {
        m_lastStamp = std::max(m_lastStamp, r.stamp);
        m_directory.erase(key);
    }
    const qint64 stamp = nextStamp();
    m_localUsers.set(c.userName, c.id, stamp, c.extended);
    publishAll(BusMessage(Online)
                   .add(m_nodeId)
                   .add(m_nodeName)
                   .add(c.userName)
                   .add(stamp)
                   .add(c.extended ? 1 : 0));
}

void Cluster::loggedOut(const ClientSession& c) {
    const QByteArray key = NameKey(c.userName);
    ClusterDirectory::Found login;
    if (!m_localUsers.find(key, &login) || login.tag != c.id)
        return;
    const qint64 stamp = login.stamp;
    m_localUsers.erase(key);
    if (!m_stopping)
        publishAll(BusMessage(Offline).add(m_nodeId).add(c.userName).add(stamp));
}

void Cluster::privateMessage(const ClientSession& from, const RemoteUser& to, QByteArrayView text,
                             QByteArrayView font, QByteArrayView size, QByteArrayView style) {
    publishTo(to.node, BusMessage(Private)
                           .add(m_nodeId)
                           .add(qint64(from.id))
                           .add(from.userName)
                           .add(to.name)
                           .add(text)
                           .add(font)
                           .add(size)
                           .add(style));
}

void Cluster::invitation(const ClientSession& from, const RemoteUser& invitee, QByteArrayView room,
                         QByteArrayView text) {
    publishTo(
        invitee.node,
        BusMessage(Invite).add(m_nodeId).add(from.userName).add(invitee.name).add(room).add(text));
}

// --- Rooms: the member's side ---------------------------------------------------------------

QByteArray Cluster::keeper(const QByteArray& roomKey) const {
    return keeperOf(roomKey, m_live);
}

QByteArray Cluster::keeperOf(const QByteArray& roomKey, const QList<QByteArray>& nodes) {
    QByteArray best;
    quint64 bestScore = 0;
    for (const QByteArray& node : nodes) {
        const quint64 score = stableHash(roomKey, node);
        if (best.isEmpty() || score > bestScore || (score == bestScore && node > best)) {
            best = node;
            bestScore = score;
        }
    }
    return best;
}

void Cluster::toKeeper(const QByteArray& roomKey, BusMessage m) {
    publishTo(keeper(roomKey), m);
}

bool Cluster::passOn(const BusMessage& m, const QByteArray& roomKey) {
    const QByteArray k = keeper(roomKey);
    const int hops = int(m.number(1));
    if (k == m_nodeId || hops >= MaxHops)
        return false;
    // The sender sees other nodes than this one (one came or went just now).
    BusMessage forwarded(m.kind());
    for (int i = 0; i < m.size(); ++i) {
        if (i == 1)
            forwarded.add(hops + 1);
        else
            forwarded.add(m.field(i));
    }
    publishTo(k, forwarded);
    return true;
}

QByteArray Cluster::roomOf(ConnectionId id) const {
    return m_localRooms.value(id).name;
}

void Cluster::enterRoom(const ClientSession& c, QByteArrayView room) {
    // The keeper answers with the member list (and this node leaves the old room then), or
    // with "ConfFull" (and the user stays where they were).
    const QByteArray key = NameKey(room);
    toKeeper(key, BusMessage(RoomEnter)
                      .add(m_nodeId)
                      .add(0)
                      .add(room)
                      .add(c.userName)
                      .add(qint64(c.id))
                      .add(c.extended ? 1 : 0)
                      .add(0));
}

void Cluster::entered(ConnectionId id, const QByteArray& roomName, const QByteArray& keeperNode,
                      const QByteArray& record) {
    ClusterDirectory::Found u;
    if (!localLogin(id, &u)) {
        // Gone meanwhile: the keeper forgets the member.
        toKeeper(NameKey(roomName), BusMessage(RoomLeave)
                                        .add(m_nodeId)
                                        .add(0)
                                        .add(roomName)
                                        .add(QByteArray())
                                        .add(qint64(id)));
        return;
    }
    const auto old = m_localRooms.constFind(id);
    if (old != m_localRooms.cend() && NameKey(old->name) != NameKey(roomName))
        leaveLocalRoom(id, u.name.toByteArray());
    m_localRooms.insert(id, LocalRoom{roomName, keeperNode});
    if (m_events)
        m_events->deliver(id, record);
}

void Cluster::leaveRoom(const ClientSession& c) {
    leaveLocalRoom(c.id, c.userName);
}

void Cluster::leaveLocalRoom(ConnectionId id, const QByteArray& userName) {
    const auto it = m_localRooms.find(id);
    if (it == m_localRooms.end())
        return;
    const QByteArray name = it->name;
    m_localRooms.erase(it);
    const QByteArray key = NameKey(name);
    bool stillHere = false;
    for (const LocalRoom& r : std::as_const(m_localRooms))
        stillHere = stillHere || NameKey(r.name) == key;
    if (!stillHere)
        m_rosters.remove(key);
    toKeeper(key,
             BusMessage(RoomLeave).add(m_nodeId).add(0).add(name).add(userName).add(qint64(id)));
}

void Cluster::roomMessage(const ClientSession& c, QByteArrayView room, QByteArrayView text,
                          QByteArrayView font, QByteArrayView size, QByteArrayView style) {
    toKeeper(NameKey(room), BusMessage(RoomMessage)
                                .add(m_nodeId)
                                .add(0)
                                .add(room)
                                .add(c.userName)
                                .add(qint64(c.id))
                                .add(c.extended ? 1 : 0)
                                .add(text)
                                .add(font)
                                .add(size)
                                .add(style));
}

void Cluster::rosterGone(const QByteArray& deadNode) {
    // The rooms whose keeper died: the members it held that were on the dead node have left.
    // (A live keeper tells the members itself.)
    if (!m_events)
        return;
    QHash<QByteArray, std::vector<ConnectionId>> here; // room key -> local members
    for (auto it = m_localRooms.cbegin(); it != m_localRooms.cend(); ++it)
        if (it->keeper == deadNode)
            here[NameKey(it->name)].push_back(it.key());
    for (auto it = here.cbegin(); it != here.cend(); ++it) {
        auto& roster = m_rosters[it.key()];
        for (auto r = roster.begin(); r != roster.end();) {
            if (r->second != deadNode) {
                ++r;
                continue;
            }
            const QByteArray record = RecordBuilder::build("+CE", {r->first});
            for (ConnectionId id : it.value())
                m_events->deliver(id, record);
            r = roster.erase(r);
        }
    }
}

// --- Rooms: the keeper's side ---------------------------------------------------------------

void Cluster::sendTo(const QByteArray& node, const std::vector<ConnectionId>& ids,
                     const QByteArray& record) {
    if (ids.empty())
        return;
    if (node == m_nodeId) {
        if (m_events)
            for (ConnectionId id : ids)
                m_events->deliver(id, record);
        return;
    }
    BusMessage m(Deliver);
    m.add(m_nodeId).add(record);
    for (ConnectionId id : ids)
        m.add(qint64(id));
    m_bus.publish(subjectFor(node), m.encode());
}

void Cluster::sendToMembers(const KeptRoom& room, const QByteArray& record, const Member* except) {
    QHash<QByteArray, std::vector<ConnectionId>> byNode;
    QList<QByteArray> order;
    for (const Member& member : room.members) {
        if (&member == except)
            continue;
        auto& ids = byNode[member.node];
        if (ids.empty())
            order.append(member.node);
        ids.push_back(member.id);
    }
    for (const QByteArray& node : order)
        sendTo(node, byNode.value(node), record);
}

void Cluster::sendRosters(const KeptRoom& room) {
    BusMessage m(Roster);
    m.add(m_nodeId).add(NameKey(room.name));
    QSet<QByteArray> nodes;
    for (const Member& member : room.members) {
        m.add(member.name).add(member.node);
        nodes.insert(member.node);
    }
    const QByteArray payload = m.encode();
    for (const QByteArray& node : nodes) {
        if (node == m_nodeId)
            handle(m);
        else
            m_bus.publish(subjectFor(node), payload);
    }
}

QByteArray Cluster::viewOf(const QList<QByteArray>& nodes) {
    QList<QByteArray> sorted = nodes;
    std::sort(sorted.begin(), sorted.end());
    quint64 h = 0;
    for (const QByteArray& node : sorted)
        h = stableHash(QByteArray::number(h, 16), node);
    return QByteArray::number(h, 16);
}

bool Cluster::holdEntries() {
    bool agree = true;
    for (const Node& n : std::as_const(m_nodes))
        agree = agree && n.view == m_view;
    if (agree) {
        m_disagreeSinceMs = 0;
        return false;
    }
    const qint64 now = nowMs();
    if (!m_disagreeSinceMs)
        m_disagreeSinceMs = now;
    return now - m_disagreeSinceMs < MaxHoldMs;
}

void Cluster::replayHeld() {
    std::vector<QByteArray> held;
    held.swap(m_held);
    for (const QByteArray& payload : held)
        if (const std::optional<BusMessage> m = BusMessage::decode(payload))
            handle(*m);
}

void Cluster::keeperEnter(const BusMessage& m) {
    const QByteArray node = m.field(0);
    const QByteArray roomName = m.field(2);
    const QByteArray user = m.field(3);
    const ConnectionId id = ConnectionId(m.number(4));
    const bool extended = m.number(5) != 0;
    const bool silent = m.number(6) != 0;
    if (!IsValidRoomName(roomName) || !IsValidUserName(QString::fromUtf8(user)))
        return;
    // While the nodes do not all see the same live nodes, another node may take itself for
    // this room's keeper too, and the members it holds come here only when it sees this one:
    // a new member waits until every node has said it sees what this node sees (its silent
    // re-entries travel before that heartbeat), so that the limit counts them all.
    if (!silent && holdEntries()) {
        const QByteArray& bytes = m.encode();
        m_held.emplace_back(bytes.constData(), bytes.size());
        return;
    }
    const QByteArray key = NameKey(roomName);
    auto it = m_kept.find(key);
    auto isThis = [&](const Member& member) { return member.node == node && member.id == id; };
    if (it != m_kept.end()) {
        const auto& members = it->members;
        if (std::any_of(members.cbegin(), members.cend(), isThis)) {
            if (!silent) {
                // Already a member: the member list again, nobody told twice.
                QStringList names;
                for (const Member& member : members)
                    names.append(QString::fromUtf8(member.name));
                sendTo(node, {id}, RecordBuilder::build("+CDet", {BuildNameList(names).toUtf8()}));
            }
            return;
        }
        if (!silent && qsizetype(members.size()) >= m_maxRoomMembers) {
            sendTo(node, {id}, RecordBuilder::build("+CDet", {"ConfFull"}));
            return;
        }
    } else {
        it = m_kept.insert(key, KeptRoom{roomName, {}});
    }
    KeptRoom& room = *it;
    if (!silent)
        sendToMembers(room, RecordBuilder::build("+CO", {user}), nullptr);
    room.members.push_back(Member{user, node, id, extended});
    sendRosters(room);
    if (silent)
        return;
    QStringList names;
    for (const Member& member : room.members)
        names.append(QString::fromUtf8(member.name));
    const QByteArray details = RecordBuilder::build("+CDet", {BuildNameList(names).toUtf8()});
    if (node == m_nodeId)
        entered(id, room.name, m_nodeId, details);
    else
        m_bus.publish(subjectFor(node), BusMessage(Entered)
                                            .add(m_nodeId)
                                            .add(qint64(id))
                                            .add(room.name)
                                            .add(m_nodeId)
                                            .add(details)
                                            .encode());
}

void Cluster::keeperLeave(const BusMessage& m) {
    const QByteArray node = m.field(0);
    const ConnectionId id = ConnectionId(m.number(4));
    const QByteArray key = NameKey(m.field(2));
    const auto it = m_kept.find(key);
    if (it == m_kept.end())
        return;
    auto& members = it->members;
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const Member& x) { return x.node == node && x.id == id; });
    if (member == members.end())
        return;
    const QByteArray name = member->name;
    members.erase(member);
    if (members.empty()) {
        m_kept.erase(it);
        return;
    }
    sendToMembers(*it, RecordBuilder::build("+CE", {name}), nullptr);
    sendRosters(*it);
}

void Cluster::keeperMessage(const BusMessage& m) {
    const QByteArray node = m.field(0);
    const ConnectionId id = ConnectionId(m.number(4));
    const auto it = m_kept.constFind(NameKey(m.field(2)));
    if (it == m_kept.cend())
        return;
    const KeptRoom& room = *it;
    const auto sender = std::find_if(room.members.cbegin(), room.members.cend(),
                                     [&](const Member& x) { return x.node == node && x.id == id; });
    if (sender == room.members.cend())
        return; // only from a member
    const QByteArray text = m.field(6);
    sendToMembers(
        room, RecordBuilder::build("+CM", {sender->name, text, m.field(7), m.field(8), m.field(9)}),
        nullptr);
    if (!sender->extended || Wire::fitsCp1252(text))
        return;
    for (const Member& member : room.members)
        if (&member != &*sender && !member.extended)
            sendTo(node, {id}, RecordBuilder::build("+XL", {member.name, room.name}));
}

void Cluster::keeperForget(const QByteArray& deadNode) {
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        auto& members = it->members;
        std::vector<QByteArray> gone;
        for (auto m = members.begin(); m != members.end();) {
            if (m->node == deadNode) {
                gone.push_back(m->name);
                m = members.erase(m);
            } else {
                ++m;
            }
        }
        if (members.empty()) {
            it = m_kept.erase(it);
            continue;
        }
        for (const QByteArray& name : gone)
            sendToMembers(*it, RecordBuilder::build("+CE", {name}), nullptr);
        if (!gone.empty())
            sendRosters(*it);
        ++it;
    }
}
