/*
 * Keeps login entries packed in one array and finds them through a separate table of array
 * indexes, probed linearly from a hash of the name. Lookups, insertions and removals all go
 * through the same probe, which stops at the matching name or the first empty place. Growing the
 * table leaves the entries where they are, while a removal may move the last one, so an index or
 * view must not be kept across changes.
 */
#include "clusterdirectory.h"

#include "accountrules.h"

#include <cstring>

namespace {

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

} // namespace

std::uint32_t ClusterDirectory::hashOf(QByteArrayView key) {
    // FNV-1a over the upper-cased bytes, so a name and its key land on the same place.
    std::uint32_t h = 2166136261u;
    for (char c : key) {
        h ^= std::uint8_t(upperAscii(c));
        h *= 16777619u;
    }
    // Folds the high bits into the low ones, since the table mask keeps only the low bits.
    return h ^ (h >> 15);
}

// Needs a table that is not empty and has a free place, or the probe would not end: set() calls
// grow() first, and find() and erase() return early when there are no entries.
std::size_t ClusterDirectory::placeOf(QByteArrayView key, std::uint32_t hash) const {
    const std::size_t mask = m_table.size() - 1;
    for (std::size_t place = hash & mask;; place = (place + 1) & mask) {
        const std::uint32_t index = m_table[place];
        if (index == Empty || SameName(m_entries[index].view(), key))
            return place;
    }
}

bool ClusterDirectory::find(QByteArrayView key, Found* found) const {
    if (m_entries.empty())
        return false;
    const std::uint32_t index = m_table[placeOf(key, hashOf(key))];
    if (index == Empty)
        return false;
    const Entry& e = m_entries[index];
    *found = Found{e.view(), e.tag, e.stamp, e.extended != 0};
    return true;
}

bool ClusterDirectory::contains(QByteArrayView key) const {
    Found found;
    return find(key, &found);
}

void ClusterDirectory::grow() {
    // Kept at most three quarters full: short probe runs.
    std::size_t capacity = m_table.empty() ? 16 : m_table.size();
    // Counts the entry about to be added: with 16 places a twelfth still fits (48 > 48 is false),
    // but with 12 entries held 52 > 48 doubles the table to 32.
    while ((m_entries.size() + 1) * 4 > capacity * 3)
        capacity *= 2;
    if (capacity == m_table.size())
        return;
    m_table.assign(capacity, Empty);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_table[placeOf(m_entries[i].view(), hashOf(m_entries[i].view()))] = std::uint32_t(i);
}

bool ClusterDirectory::set(QByteArrayView name, quint64 tag, qint64 stamp, bool extended) {
    if (name.isEmpty() || name.size() > MaxNameBytes)
        return false;
    grow();
    const std::size_t place = placeOf(name, hashOf(name));
    std::uint32_t index = m_table[place];
    if (index == Empty) {
        // An index equal to Empty would read as a free place.
        if (m_entries.size() >= Empty)
            return false;
        index = std::uint32_t(m_entries.size());
        m_entries.push_back(Entry{});
        m_table[place] = index;
    }
    // An existing entry is overwritten whatever its stamp; deciding which login is newer is up to
    // the caller.
    Entry& e = m_entries[index];
    e.stamp = stamp;
    e.tag = tag;
    e.extended = extended ? 1 : 0;
    e.length = std::uint8_t(name.size());
    std::memcpy(e.name, name.data(), std::size_t(name.size()));
    return true;
}

void ClusterDirectory::removePlace(std::size_t place) {
    const std::uint32_t index = m_table[place];
    const std::size_t mask = m_table.size() - 1;
    // Backward shift: the entries after the hole that may move into it do, so that every
    // probe run stays unbroken.
    std::size_t hole = place;
    for (std::size_t next = (hole + 1) & mask; m_table[next] != Empty; next = (next + 1) & mask) {
        const std::size_t home = hashOf(m_entries[m_table[next]].view()) & mask;
        // The entry at `next` may fill the hole unless its home lies in (hole, next].
        const bool homeBetween =
            hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        // Across the table's end, with 16 places, hole 14 and next 1, homes 15, 0 and 1 stay,
        // while home 13 moves back.
        if (!homeBetween) {
            m_table[hole] = m_table[next];
            hole = next;
        }
    }
    m_table[hole] = Empty;
    // The last entry fills the gap in the array.
    const std::uint32_t last = std::uint32_t(m_entries.size() - 1);
    if (index != last) {
        m_entries[index] = m_entries[last];
        const QByteArrayView moved = m_entries[index].view();
        // Must run before pop_back(): the probe finds the place still holding `last` by reading
        // the name there.
        m_table[placeOf(moved, hashOf(moved))] = index;
    }
    m_entries.pop_back();
}

bool ClusterDirectory::erase(QByteArrayView key) {
    if (m_entries.empty())
        return false;
    const std::size_t place = placeOf(key, hashOf(key));
    if (m_table[place] == Empty)
        return false;
    removePlace(place);
    return true;
}

std::vector<QByteArray> ClusterDirectory::namesOf(quint64 tag) const {
    std::vector<QByteArray> names;
    for (const Entry& e : m_entries)
        if (e.tag == tag)
            names.push_back(e.view().toByteArray());
    return names;
}

void ClusterDirectory::eraseTag(quint64 tag) {
    // Works from copied names, because each erase may reorder the array.
    for (const QByteArray& name : namesOf(tag))
        erase(name);
}
