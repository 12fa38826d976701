/*
 * Keeps the buddies in two sorted groups and shows them through Qt's item model interface. Each
 * node is owned by the serial map, while its group's list and the name index hold plain pointers
 * to it, so adding and removing must keep all three in step. A group's index carries a null
 * internal pointer; a buddy's index carries its Group, and the row picks the node. During a batch
 * the lists are unsorted and no row signals go out; the end of the outermost batch sorts them and
 * closes the model reset.
 */
#include "contacts/buddytreemodel.h"

#include "wire/failure.h"

#include <algorithm>
#include <limits>

BuddyTreeModel::BuddyTreeModel(QObject* parent)
    : QAbstractItemModel(parent) {
    // The array position is also the row in the tree: groupIndex(), groupRow() and index() rely on
    // online being 0 and offline 1.
    m_groups[0].online = true;
    m_groups[1].online = false;
}

BuddyTreeModel::~BuddyTreeModel() = default;

// Folded text decides first, then exact text, then serial. With "bob" as serial 3 and "Bob" as
// serial 4 the folded texts tie, and "Bob" comes first because 'B' has the lower code; two nodes
// "bob" with serials 3 and 5 keep that order. As serials are unique, no two nodes compare equal,
// and the binary search in rowOf() depends on that.
bool BuddyTreeModel::foldedLess(const QString& aFolded, const QString& aText, qint32 aSerial,
                                const QString& bFolded, const QString& bText, qint32 bSerial) {
    // Comparing the case-folded texts is comparing without regard to letter case, at the cost
    // of a plain comparison.
    int c = QString::compare(aFolded, bFolded, Qt::CaseSensitive);
    if (c != 0)
        return c < 0;
    c = QString::compare(aText, bText, Qt::CaseSensitive);
    if (c != 0)
        return c < 0;
    return aSerial < bSerial;
}

bool BuddyTreeModel::sortsBefore(const QString& aText, qint32 aSerial, const QString& bText,
                                 qint32 bSerial) {
    return foldedLess(aText.toCaseFolded(), aText, aSerial, bText.toCaseFolded(), bText, bSerial);
}

bool BuddyTreeModel::nodeLess(const Node* a, const Node* b) {
    return foldedLess(a->folded, a->text, a->serial, b->folded, b->text, b->serial);
}

// Packs the units with the first one highest, so comparing the numbers orders like comparing the
// texts. Missing units count as 0: "ab" gives 0x0061006200000000, which is below
// 0x0061006200630000 for "abc".
quint64 BuddyTreeModel::prefixOf(const QString& folded) {
    quint64 prefix = 0;
    for (int i = 0; i < 4; ++i)
        prefix = (prefix << 16) | (i < folded.size() ? folded.at(i).unicode() : 0u);
    return prefix;
}

bool BuddyTreeModel::entryLess(const Entry& a, const Entry& b) {
    // Equal prefixes leave the decision to the whole keys; different ones order the same way.
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    return nodeLess(a.node, b.node);
}

// The plain pointers go first and the owning map last, so that nothing points at a destroyed node.
// The unread names are left alone and apply again to nodes added later.
void BuddyTreeModel::dropAllNodes() {
    for (Group& g : m_groups)
        g.children.clear();
    m_byName.clear();
    m_nodes.clear();
}

void BuddyTreeModel::ResetBuddyTree() {
    // Inside a batch the model reset is already open, and a second begin and end pair must not be
    // nested in it.
    if (m_batchDepth == 0)
        beginResetModel();
    dropAllNodes();
    m_hasGroups = true;
    // Serials start over, so a key kept from before the reset may afterwards belong to another
    // buddy.
    m_serial = FirstSerial;
    if (m_batchDepth == 0)
        endResetModel();
}

void BuddyTreeModel::clear() {
    if (m_batchDepth == 0)
        beginResetModel();
    dropAllNodes();
    m_hasGroups = false;
    if (m_batchDepth == 0)
        endResetModel();
}

qint32 BuddyTreeModel::nextNodeKeySerial() {
    // Tested before the increment, because signed overflow is undefined. The counter stays at its
    // maximum, so further calls throw as well until ResetBuddyTree().
    if (m_serial == std::numeric_limits<qint32>::max())
        throw Failure::overflow(QStringLiteral("NodeKeySerial"));
    return ++m_serial;
}

int BuddyTreeModel::rowOf(const Node* node) const {
    const std::vector<Entry>& children = node->group->children;
    // In a batch the children stand in the order they were added, so a binary search could miss
    // the node; a linear scan is needed.
    if (m_batchDepth > 0) {
        const auto it = std::find_if(children.begin(), children.end(),
                                     [node](const Entry& e) { return e.node == node; });
        return it == children.end() ? -1 : int(it - children.begin());
    }
    // A probe with the node's own sort key: lower_bound lands on the node itself, since no other
    // entry compares equal to it.
    const Entry key{prefixOf(node->folded), const_cast<Node*>(node)};
    const auto it = std::lower_bound(children.begin(), children.end(), key, &entryLess);
    return (it != children.end() && it->node == node) ? int(it - children.begin()) : -1;
}

// The checks that throw a Failure come before the first change, so a refused buddy leaves the tree
// as it was.
QModelIndex BuddyTreeModel::addBuddy(bool online, const QString& name, qint32 serial) {
    if (!m_hasGroups)
        throw Failure::objectNotSet();
    if (buddyCount() >= MaxBuddyNodes)
        throw Failure::overflow(
            QStringLiteral("the buddy list holds %1 buddies").arg(MaxBuddyNodes));
    // The map is keyed by the number alone, so n7 and f7 cannot both exist.
    if (m_nodes.count(serial) != 0)
        throw Failure(Failure::InvalidArgument, Failure::ClientSource,
                      QStringLiteral("Key is not unique in collection"));

    auto owned = std::make_unique<Node>();
    Node* node = owned.get();
    node->text = name;
    node->upper = nameKey(name);
    node->folded = name.toCaseFolded();
    node->serial = serial;
    node->group = &group(online);
    std::vector<Entry>& children = node->group->children;
    const Entry entry{prefixOf(node->folded), node};

    // The row is not known until the batch sorts, so the buddy is appended and the caller gets an
    // invalid index.
    if (m_batchDepth > 0) {
        children.push_back(entry);
        m_byName[node->upper].append(node);
        m_nodes.emplace(serial, std::move(owned));
        return QModelIndex();
    }

    const auto it = std::upper_bound(children.begin(), children.end(), entry, &entryLess);
    const int row = int(it - children.begin());
    const QModelIndex parentIndex = groupIndex(online);
    // Qt requires this call before the rows change, with the row the new entry will have.
    beginInsertRows(parentIndex, row, row);
    children.insert(it, entry);
    m_byName[node->upper].append(node);
    // Moving the unique_ptr hands over ownership without moving the Node, so the pointers stored
    // above stay valid.
    m_nodes.emplace(serial, std::move(owned));
    endInsertRows();
    return createIndex(row, 0, node->group);
}

// Takes one node out of the list, the name index and the owning map. `row` must be a valid row of
// `g`; the callers check that.
void BuddyTreeModel::removeAt(Group& g, int row) {
    Node* node = g.children[size_t(row)].node;
    const bool tell = m_batchDepth == 0;
    if (tell)
        beginRemoveRows(groupIndex(g.online), row, row);
    g.children.erase(g.children.begin() + row);
    auto found = m_byName.find(node->upper);
    if (found != m_byName.end()) {
        QVarLengthArray<Node*, 1>& list = found.value();
        list.removeOne(node);
        // A name without nodes leaves no empty list behind, so finding a name in the index means
        // there is a node for it.
        if (list.isEmpty())
            m_byName.erase(found);
    }
    // This destroys the node, so it has to follow the removal of both plain pointers.
    m_nodes.erase(node->serial);
    if (tell)
        endRemoveRows();
}

int BuddyTreeModel::removeNamed(const QString& name) {
    int removed = 0;
    const QString upper = nameKey(name);
    // The name is looked up afresh on each pass, because removeAt() shortens the list and erases
    // it with its last node, which would leave a kept iterator dangling.
    for (;;) {
        const auto found = m_byName.constFind(upper);
        if (found == m_byName.constEnd() || found.value().isEmpty())
            break;
        Node* node = found.value().first();
        const int row = rowOf(node);
        if (row < 0)
            break; // cannot happen: every indexed node is in its group
        removeAt(*node->group, row);
        ++removed;
    }
    return removed;
}

QModelIndex BuddyTreeModel::addUnconfirmedBuddy(const QString& name, qint32 serial) {
    const QModelIndex added = addBuddy(false, name, serial);
    // The node is reached by serial, not through `added`, which is invalid during a batch.
    // addBuddy() has either stored this serial or thrown, so at() finds it.
    m_nodes.at(serial)->unconfirmed = true;
    return added;
}

int BuddyTreeModel::removeUnconfirmed(const QString& name) {
    int removed = 0;
    const auto found = m_byName.constFind(nameKey(name));
    if (found == m_byName.constEnd())
        return 0;
    // Serials are collected first because removeAt() changes the very list this loop walks.
    // Looking each one up again below also passes over a node that has gone in the meantime.
    QList<qint32> serials;
    for (const Node* node : found.value()) {
        if (node->unconfirmed)
            serials.append(node->serial);
    }
    for (const qint32 serial : serials) {
        const auto it = m_nodes.find(serial);
        if (it == m_nodes.end())
            continue;
        Node* node = it->second.get();
        const int row = rowOf(node);
        if (row < 0)
            continue;
        removeAt(*node->group, row);
        ++removed;
    }
    return removed;
}

bool BuddyTreeModel::removeNode(const QModelIndex& index) {
    // The model is compared before the pointer is cast, since another model's internal pointer
    // would not be a Group. A null pointer means a group node, which is not removed here.
    if (!index.isValid() || index.model() != this || !index.internalPointer())
        return false;
    Group* g = static_cast<Group*>(index.internalPointer());
    if (index.row() < 0 || size_t(index.row()) >= g->children.size())
        return false;
    removeAt(*g, index.row());
    return true;
}

BuddyTreeModel::Batch::Batch(BuddyTreeModel& model)
    : m_model(model) {
    // Batches may nest: only the step from 0 to 1 opens the reset, and only the step back to 0
    // closes it.
    if (m_model.m_batchDepth++ == 0)
        m_model.beginResetModel();
}

BuddyTreeModel::Batch::~Batch() {
    if (--m_model.m_batchDepth == 0)
        m_model.endBatch();
}

void BuddyTreeModel::endBatch() {
    // Sorting must come before endResetModel(): the depth is already 0, so views that react to the
    // reset get the binary search in rowOf(), which needs sorted lists.
    for (Group& g : m_groups)
        std::sort(g.children.begin(), g.children.end(), &entryLess);
    endResetModel();
}

int BuddyTreeModel::nodeCount() const {
    return buddyCount() + (m_hasGroups ? 2 : 0);
}

bool BuddyTreeModel::hasNodeNamed(const QString& name) const {
    const QString upper = nameKey(name);
    // The group captions count as taken names, so "online buddies" is found even in a tree without
    // buddies.
    if (m_hasGroups && (upper == nameKey(OnlineGroupText) || upper == nameKey(OfflineGroupText)))
        return true;
    const auto found = m_byName.constFind(upper);
    return found != m_byName.constEnd() && !found.value().isEmpty();
}

QList<BuddyTreeModel::Buddy> BuddyTreeModel::buddies() const {
    QList<Buddy> all;
    all.reserve(buddyCount());
    for (const Group& g : m_groups) {
        for (const Entry& entry : g.children)
            all.append(
                Buddy{QLatin1Char(g.online ? 'n' : 'f') + QString::number(entry.node->serial),
                      entry.node->text, g.online});
    }
    return all;
}

QModelIndex BuddyTreeModel::groupIndex(bool online) const {
    if (!m_hasGroups)
        return QModelIndex();
    return createIndex(online ? 0 : 1, 0, nullptr);
}

// The group keys are tested first, because "f1" and "f2" would otherwise be read as offline
// buddies 1 and 2. Serials from nextNodeKeySerial() start at 3 after a reset and so stay clear of
// them.
QModelIndex BuddyTreeModel::indexOfKey(const QString& key) const {
    if (key == OnlineGroupKey)
        return groupIndex(true);
    if (key == OfflineGroupKey)
        return groupIndex(false);
    if (key.size() < 2 || (key[0] != QLatin1Char('n') && key[0] != QLatin1Char('f')))
        return QModelIndex();
    bool ok = false;
    const qint32 serial = key.mid(1).toInt(&ok);
    if (!ok)
        return QModelIndex();
    const auto found = m_nodes.find(serial);
    if (found == m_nodes.end())
        return QModelIndex();
    const Node* node = found->second.get();
    // The letter has to match the group: "n7" gives an invalid index while buddy 7 is in the
    // offline group.
    if (node->group->online != (key[0] == QLatin1Char('n')))
        return QModelIndex();
    const int row = rowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, node->group);
}

QList<QModelIndex> BuddyTreeModel::indexesNamed(const QString& name) const {
    QList<QModelIndex> found;
    const auto it = m_byName.constFind(nameKey(name));
    if (it == m_byName.constEnd())
        return found;
    for (const Node* node : it.value()) {
        const int row = rowOf(node);
        if (row >= 0)
            found.append(createIndex(row, 0, node->group));
    }
    return found;
}

void BuddyTreeModel::setDecoration(int image, const QVariant& decoration) {
    // Slot 0 of the five is unused, as image numbers start at 1.
    if (image < 1 || size_t(image) >= m_decorations.size())
        return;
    m_decorations[size_t(image)] = decoration;
    // Nothing is signalled in a batch; the reset at its end makes the views read everything again.
    if (m_hasGroups && m_batchDepth == 0) {
        Q_EMIT dataChanged(groupIndex(true), groupIndex(false), {Qt::DecorationRole});
        // A dataChanged range covers rows of one parent only, so each group's buddies need their
        // own signal, and an empty group has no range to name.
        for (bool online : {true, false}) {
            const int n = rowCount(groupIndex(online));
            if (n > 0)
                Q_EMIT dataChanged(index(0, 0, groupIndex(online)),
                                   index(n - 1, 0, groupIndex(online)), {Qt::DecorationRole});
        }
    }
}

// Gives null for a group index, an invalid index or a row past the end. A stale index whose row is
// still in range yields whichever buddy is there now.
const BuddyTreeModel::Node* BuddyTreeModel::nodeAt(const QModelIndex& index) const {
    if (!index.isValid() || !index.internalPointer())
        return nullptr;
    const Group* g = static_cast<const Group*>(index.internalPointer());
    if (index.row() < 0 || size_t(index.row()) >= g->children.size())
        return nullptr;
    return g->children[size_t(index.row())].node;
}

QModelIndex BuddyTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return QModelIndex();
    if (!parent.isValid())
        return (m_hasGroups && row < 2) ? createIndex(row, 0, nullptr) : QModelIndex();
    // A parent with an internal pointer is a buddy, and buddies have no children.
    if (parent.internalPointer() || parent.row() < 0 || parent.row() > 1 || !m_hasGroups)
        return QModelIndex();
    const Group& g = m_groups[size_t(parent.row())];
    if (size_t(row) >= g.children.size())
        return QModelIndex();
    return createIndex(row, 0, const_cast<Group*>(&g));
}

QModelIndex BuddyTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !child.internalPointer())
        return QModelIndex();
    // The group is read straight from the index, so finding the parent needs no node and works
    // whatever the row is.
    const Group* g = static_cast<const Group*>(child.internalPointer());
    return createIndex(groupRow(*g), 0, nullptr);
}

int BuddyTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return m_hasGroups ? 2 : 0;
    if (parent.column() != 0 || parent.internalPointer() || !m_hasGroups || parent.row() < 0 ||
        parent.row() > 1)
        return 0;
    return int(m_groups[size_t(parent.row())].children.size());
}

int BuddyTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant BuddyTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return QVariant();
    const bool isGroup = index.internalPointer() == nullptr;
    const bool online =
        isGroup ? index.row() == 0 : static_cast<const Group*>(index.internalPointer())->online;
    // A buddy index whose row has gone yields no node, and the check below keeps the roles from
    // using a null pointer.
    const Node* node = isGroup ? nullptr : nodeAt(index);
    if (!isGroup && !node)
        return QVariant();
    const int image = isGroup ? (online ? OnlineGroupImage : OfflineGroupImage)
                              : (online ? OnlineBuddyImage : OfflineBuddyImage);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (isGroup)
            return online ? OnlineGroupText : OfflineGroupText;
        return node->text;
    case Qt::DecorationRole:
        return m_decorations[size_t(image)];
    case KeyRole:
        if (isGroup)
            return online ? OnlineGroupKey : OfflineGroupKey;
        return QLatin1Char(online ? 'n' : 'f') + QString::number(node->serial);
    case ImageRole:
        return image;
    case IsBuddyRole:
        return !isGroup;
    case IsOnlineRole:
        return !isGroup && online;
    case Qt::FontRole:
        // Looked up by name, not stored in the node, so the font holds for each node of that name
        // and survives the removal and re-adding on a presence change.
        if (!isGroup && m_unread.contains(node->upper))
            return m_unreadFont;
        return QVariant();
    default:
        return QVariant();
    }
}

void BuddyTreeModel::setUnread(const QString& name, bool unread) {
    const QString key = nameKey(name);
    // No change means no signal, so repeated calls do not make the views repaint.
    if (unread == m_unread.contains(key))
        return;
    if (unread)
        m_unread.insert(key);
    else
        m_unread.remove(key);
    for (const QModelIndex& node : indexesNamed(name))
        Q_EMIT dataChanged(node, node, {Qt::FontRole});
}

Qt::ItemFlags BuddyTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Tells the views that a buddy cannot be expanded, so they need not ask for its children.
    if (index.internalPointer())
        f |= Qt::ItemNeverHasChildren;
    return f;
}
