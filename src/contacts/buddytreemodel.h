#pragma once

// The buddy list as a tree: two group nodes, "Online Buddies" (key "f1") and "Offline Buddies"
// (key "f2"), with the buddies under them. A buddy node's key is "n" (online) or "f" (offline)
// followed by a serial from NodeKeySerial, so keys stay unique even when the same name is in
// the tree twice.
//
// Each group keeps its children sorted: by text without regard to letter case, then by text
// with it, then by age (an older node first). A new node takes its sorted place.
//
// Presence changes remove every buddy node of a name (letter case ignored); an index from the
// upper-cased name to its nodes makes that a lookup instead of a walk over the whole tree.
//
// The model shows itself through Qt's item model interface; it has no pictures of its own: the
// windows layer hands it one decoration per image number (setDecoration). A buddy whose
// conversation holds unread lines has the font role the windows layer hands it (bold,
// setUnreadFont); its text stays its name.

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

class BuddyTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Image numbers of the main window's image list.
    enum Image : int {
        OnlineGroupImage = 1,
        OfflineGroupImage = 2,
        OnlineBuddyImage = 3,
        OfflineBuddyImage = 4,
    };
    enum Role : int {
        KeyRole = Qt::UserRole + 1, // QString: "f1", "f2", "n7", "f8", ...
        ImageRole,                  // int: one of Image
        IsBuddyRole,                // bool
        IsOnlineRole,               // bool: an online buddy (key not starting with "f")
    };

    inline static const QString OnlineGroupKey = QStringLiteral("f1");
    inline static const QString OfflineGroupKey = QStringLiteral("f2");
    inline static const QString OnlineGroupText = QStringLiteral("Online Buddies");
    inline static const QString OfflineGroupText = QStringLiteral("Offline Buddies");

    // The serial after a reset; the first buddy key after it ends in 3.
    static constexpr qint32 FirstSerial = 2;
    // Buddy nodes the tree holds at most, whatever the server sends; keeps a flooding server
    // from growing the client without limit. Far above any real buddy list.
    static constexpr int MaxBuddyNodes = 100000;

    struct Buddy {
        QString key;
        QString text;
        bool online = false;
    };

    explicit BuddyTreeModel(QObject* parent = nullptr);
    ~BuddyTreeModel() override;

    // Removes every node and adds the two groups; NodeKeySerial <- 2.
    void ResetBuddyTree();
    // Removes every node, the groups included (the main window is closing).
    void clear();

    qint32 NodeKeySerial() const { return m_serial; }
    // Increments NodeKeySerial and returns the new value; throws Failure::overflow when the
    // 32-bit counter is exhausted.
    qint32 nextNodeKeySerial();

    // Adds a buddy node with key ("n" or "f") + serial under its group. Throws
    // Failure::objectNotSet when the groups are not there, and Failure::overflow when the tree
    // already holds MaxBuddyNodes buddies.
    QModelIndex addBuddy(bool online, const QString& name, qint32 serial);
    // Removes every buddy node whose text equals `name` without regard to letter case (both
    // upper-cased); returns how many. Group nodes are never removed this way.
    int removeNamed(const QString& name);
    // An offline buddy that the user has just added and the server has not confirmed yet:
    // a presence record for the name or a new buddy list replaces it by an ordinary node.
    QModelIndex addUnconfirmedBuddy(const QString& name, qint32 serial);
    // Removes the still unconfirmed buddy nodes of `name` (letter case ignored); returns how
    // many. Confirmed buddies of the name stay.
    int removeUnconfirmed(const QString& name);
    // Removes one buddy node; false for a group node or an invalid index.
    bool removeNode(const QModelIndex& index);

    // Many additions as one change: the views are told once, when the batch ends.
    // A batch ends even when an addition in it failed; what was added stays.
    class Batch {
    public:
        explicit Batch(BuddyTreeModel& model);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        BuddyTreeModel& m_model;
    };

    // Every node, the groups included.
    int nodeCount() const;
    // Buddy nodes only (the add-buddy limit counts these).
    int buddyCount() const { return int(m_nodes.size()); }
    // True when the tree already holds `limit` or more buddies (the add-buddy dialog's check).
    bool buddyLimitReached(int limit = 75) const { return buddyCount() >= limit; }
    // True when any node, groups included, has this text without regard to letter case.
    bool hasNodeNamed(const QString& name) const;
    // The buddies in the order the tree shows them: online group first.
    QList<Buddy> buddies() const;

    bool hasGroups() const { return m_hasGroups; }
    QModelIndex groupIndex(bool online) const;
    QModelIndex indexOfKey(const QString& key) const;
    // The buddy nodes with this text (letter case ignored), in no particular order.
    QList<QModelIndex> indexesNamed(const QString& name) const;

    static QString key(const QModelIndex& index) { return index.data(KeyRole).toString(); }
    static QString text(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }
    static bool isBuddy(const QModelIndex& index) { return index.data(IsBuddyRole).toBool(); }
    static bool isOnline(const QModelIndex& index) { return index.data(IsOnlineRole).toBool(); }

    // What the views show for an image number (an icon from the windows layer).
    void setDecoration(int image, const QVariant& decoration);

    // Whether the nodes named `name` (letter case ignored) have the unread font, now and when
    // such nodes are added later.
    void setUnread(const QString& name, bool unread);
    // The font role of unread buddies (a bold font from the windows layer).
    void setUnreadFont(const QVariant& font) { m_unreadFont = font; }
    bool isUnread(const QString& name) const { return m_unread.contains(nameKey(name)); }

    // The sort rule of the groups.
    static bool sortsBefore(const QString& aText, qint32 aSerial, const QString& bText,
                            qint32 bSerial);

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Group;
    struct Node {
        QString text;
        QString upper;  // the name index's key
        QString folded; // the sort key: the text without letter case
        qint32 serial = 0;
        Group* group = nullptr;
        bool unconfirmed = false;
    };
    // A child in its group's sorted list, with the start of its sort key beside it, so that a
    // search mostly decides without reaching the node.
    struct Entry {
        quint64 prefix = 0; // the first four UTF-16 units of the folded text
        Node* node = nullptr;
    };
    struct Group {
        bool online = false;
        std::vector<Entry> children; // sorted by sortsBefore
    };

    static QString nameKey(const QString& name) { return name.toUpper(); }
    static bool nodeLess(const Node* a, const Node* b);
    static bool entryLess(const Entry& a, const Entry& b);
    static quint64 prefixOf(const QString& folded);
    static bool foldedLess(const QString& aFolded, const QString& aText, qint32 aSerial,
                           const QString& bFolded, const QString& bText, qint32 bSerial);
    Group& group(bool online) { return m_groups[online ? 0 : 1]; }
    const Group& group(bool online) const { return m_groups[online ? 0 : 1]; }
    int groupRow(const Group& g) const { return g.online ? 0 : 1; }
    int rowOf(const Node* node) const;
    const Node* nodeAt(const QModelIndex& index) const;
    void removeAt(Group& g, int row);
    void dropAllNodes();
    void endBatch();

    std::array<Group, 2> m_groups;
    bool m_hasGroups = false;
    qint32 m_serial = FirstSerial;
    // Owner of every buddy node, by serial (serials are unique within the tree).
    std::unordered_map<qint32, std::unique_ptr<Node>> m_nodes;
    // Upper-cased text -> the nodes with that text.
    QHash<QString, QVarLengthArray<Node*, 1>> m_byName;
    std::array<QVariant, 5> m_decorations;
    QSet<QString> m_unread; // upper-cased names
    QVariant m_unreadFont;
    int m_batchDepth = 0;
};
