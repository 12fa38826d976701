#pragma once

// Who is logged in, by name: for each login the name as registered, its stamp, whether its
// client is on the extended protocol, and a tag (for a user of another node the number of the
// node that holds the login, for a user of this node the connection).
//
// Every node keeps an entry for every user of the cluster, so the entries are small: 48
// bytes each in one array (the name inside), found through a table of 4-byte places with open
// addressing, about 56 bytes a login in all, against an allocation or three per login in a
// hash of byte arrays.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

class ClusterDirectory {
public:
    static constexpr int MaxNameBytes = 30;

    struct Found {
        QByteArrayView name; // valid until the directory changes
        quint64 tag = 0;
        qint64 stamp = 0;
        bool extended = false;
    };

    // The entry of the user whose name key (ASCII upper case) that is, or their name.
    bool find(QByteArrayView key, Found* found) const;
    bool contains(QByteArrayView key) const;
    // Adds or replaces the user's entry. False (nothing kept) for a name longer than
    // MaxNameBytes, which is no valid user name.
    bool set(QByteArrayView name, quint64 tag, qint64 stamp, bool extended);
    bool erase(QByteArrayView key);
    // The names of the entries with that tag (a walk over all entries: for a node that comes,
    // goes or sends its whole list).
    std::vector<QByteArray> namesOf(quint64 tag) const;
    void eraseTag(quint64 tag);
    qsizetype size() const { return qsizetype(m_entries.size()); }
    // Calls f(name, tag, stamp, extended) for each entry.
    template <typename F>
    void forEach(const F& f) const {
        for (const Entry& e : m_entries)
            f(e.view(), e.tag, e.stamp, e.extended != 0);
    }

private:
    struct Entry {
        qint64 stamp;
        quint64 tag;
        std::uint8_t extended;
        std::uint8_t length;
        char name[MaxNameBytes];
        QByteArrayView view() const { return QByteArrayView(name, length); }
    };
    static_assert(sizeof(Entry) == 48);
    static constexpr std::uint32_t Empty = 0xffffffffu;

    static std::uint32_t hashOf(QByteArrayView key);
    // The place in m_table that holds the entry of that key, or the empty place where it would
    // go.
    std::size_t placeOf(QByteArrayView key, std::uint32_t hash) const;
    void grow();
    void removePlace(std::size_t place);

    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_table; // entry indexes; Empty where none; a power of two long
};
