#pragma once

// The users logged in on the other nodes of a cluster: for each, the name as registered, the
// node that holds the login, its stamp and whether its client is on the extended protocol.
//
// Every node keeps an entry for every user of every other node, so the entries are small:
// 40 bytes each in one array (the name inside), found through a table of 4-byte places with
// open addressing. The node is a small number into a list of the nodes' ids. About 48 bytes
// a user, against an allocation or three per user in a hash of byte arrays.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

class ClusterDirectory {
public:
    static constexpr int MaxNameBytes = 28;

    struct Found {
        QByteArrayView name; // valid until the directory changes
        int node = -1;       // the node's number: nodeId(node)
        qint64 stamp = 0;
        bool extended = false;
    };

    // The number of the node with that id, made when it is new.
    int nodeNumber(const QByteArray& nodeId);
    const QByteArray& nodeId(int number) const { return m_nodes[std::size_t(number)]; }

    // The entry of the user whose name key (ASCII upper case) that is.
    bool find(QByteArrayView key, Found* found) const;
    // Adds or replaces the user's entry. False (nothing kept) for a name longer than
    // MaxNameBytes, which is no valid user name.
    bool set(QByteArrayView name, int node, qint64 stamp, bool extended);
    bool erase(QByteArrayView key);
    // The names of the users of that node (a walk over all entries: for a node that comes,
    // goes or sends its whole list).
    std::vector<QByteArray> namesOf(int node) const;
    // Forgets every entry of the node, and the node's number once nothing refers to it.
    void eraseNode(int node);
    qsizetype size() const { return qsizetype(m_entries.size()); }

private:
    struct Entry {
        qint64 stamp;
        std::uint16_t node;
        std::uint8_t extended;
        std::uint8_t length;
        char name[MaxNameBytes];
        QByteArrayView view() const { return QByteArrayView(name, length); }
    };
    static_assert(sizeof(Entry) == 40);
    static constexpr std::uint32_t Empty = 0xffffffffu;

    static std::uint32_t hashOf(QByteArrayView key);
    // The place in m_table that holds the entry of that key, or the empty place where it would
    // go.
    std::size_t placeOf(QByteArrayView key, std::uint32_t hash) const;
    void grow();
    void removePlace(std::size_t place);

    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_table; // entry indexes; Empty where none; a power of two long
    std::vector<QByteArray> m_nodes;    // node ids by number; empty for a number free again
};
