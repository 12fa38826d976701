/*
 * Keeps the member list as a vector in display order plus a hash from the upper-cased name to the
 * entry's serial number. The hash holds serials and not rows because a removal shifts the rows
 * behind it but leaves their serials alone; a binary search turns a serial back into a row. Both
 * containers must change together, inside the model's begin and end calls, so that attached views
 * stay in step.
 */
#include "conference/conferencemembers.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMembers, "kelvo.conference")

ConferenceMembers::ConferenceMembers(QObject* parent)
    : QAbstractListModel(parent) {}

int ConferenceMembers::rowOfSerial(quint64 serial) const {
    // Works because the entries are sorted by serial. With serials 1, 3, 4, looking for 3 gives
    // row 1; looking for 2 also stops at the 3, which is not equal, so the result is -1.
    const auto it =
        std::lower_bound(m_entries.begin(), m_entries.end(), serial,
                         [](const Entry& entry, quint64 wanted) { return entry.serial < wanted; });
    if (it == m_entries.end() || it->serial != serial)
        return -1;
    return int(it - m_entries.begin());
}

int ConferenceMembers::rowOf(const QString& name) const {
    const auto it = m_serialByKey.constFind(matchKey(name));
    return it == m_serialByKey.constEnd() ? -1 : rowOfSerial(it.value());
}

bool ConferenceMembers::contains(const QString& name) const {
    return m_serialByKey.contains(matchKey(name));
}

QString ConferenceMembers::name(int row) const {
    if (row < 0 || row >= count())
        return QString();
    return m_entries[size_t(row)].text;
}

QStringList ConferenceMembers::names() const {
    QStringList list;
    list.reserve(count());
    for (const Entry& entry : m_entries)
        list.append(entry.text);
    return list;
}

void ConferenceMembers::removeRow(int row) {
    beginRemoveRows(QModelIndex(), row, row);
    // The key is read from the entry, so the hash is updated before the entry is erased. The row
    // must be valid; it is not checked here.
    m_serialByKey.remove(m_entries[size_t(row)].key);
    m_entries.erase(m_entries.begin() + row);
    endRemoveRows();
}

bool ConferenceMembers::addMember(const QString& name) {
    const QString key = matchKey(name);
    const auto found = m_serialByKey.constFind(key);
    if (found != m_serialByKey.constEnd()) {
        // Removing the match first frees its place, so a full list still accepts a name it already
        // holds. Only a new name meets the limit.
        removeRow(rowOfSerial(found.value()));
    } else if (count() >= MaxMembers) {
        qCWarning(lcMembers, "Kelvo: the room already lists %d members; %s is not added",
                  MaxMembers, qPrintable(name));
        return false;
    }
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    // Serials are not reused, even after clear(), so an appended entry always sorts last.
    const quint64 serial = m_nextSerial++;
    m_entries.push_back(Entry{serial, name, key});
    m_serialByKey.insert(key, serial);
    endInsertRows();
    return true;
}

void ConferenceMembers::addMembers(const QStringList& names) {
    if (names.isEmpty())
        return;
    // Adding the names one after the other leaves the entries that no name matches in their
    // order, followed by one entry per distinct name, spelled and placed as its last
    // occurrence. That result is built directly, without moving entries about.
    QHash<QString, qsizetype> lastOccurrence;
    lastOccurrence.reserve(names.size());
    QStringList keys;
    keys.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        keys.append(matchKey(names.at(i)));
        // A later insert overwrites an earlier one, so each key ends with its last position. For
        // "Ann", "bob", "ANN" the hash holds ANN at 2 and BOB at 1; the loop below then skips
        // position 0 and appends "bob", "ANN".
        lastOccurrence.insert(keys.last(), i);
    }

    beginResetModel();
    std::vector<Entry> result;
    result.reserve(m_entries.size() + size_t(lastOccurrence.size()));
    for (Entry& entry : m_entries) {
        // Only entries that stay are moved out; m_entries is replaced as a whole by the swap
        // below.
        if (!lastOccurrence.contains(entry.key))
            result.push_back(std::move(entry));
    }
    qsizetype refused = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (lastOccurrence.value(keys.at(i)) != i)
            continue;
        // Checked per name after the replaced entries are gone, so names that were listed before
        // do not count twice.
        if (result.size() >= size_t(MaxMembers)) {
            ++refused;
            continue;
        }
        result.push_back(Entry{m_nextSerial++, names.at(i), keys.at(i)});
    }
    m_entries.swap(result);
    // The hash still describes the old entries at this point and must be rebuilt before the views
    // are told to read again.
    reindex();
    endResetModel();
    if (refused > 0) {
        qCWarning(lcMembers, "Kelvo: the room already lists %d members; %lld names not added",
                  MaxMembers, static_cast<long long>(refused));
    }
}

bool ConferenceMembers::removeMember(const QString& name) {
    const int row = rowOf(name);
    if (row < 0)
        return false;
    removeRow(row);
    return true;
}

void ConferenceMembers::clear() {
    // An empty list returns early, which spares the views a needless reset.
    if (m_entries.empty())
        return;
    beginResetModel();
    m_entries.clear();
    m_serialByKey.clear();
    endResetModel();
}

void ConferenceMembers::reindex() {
    m_serialByKey.clear();
    m_serialByKey.reserve(qsizetype(m_entries.size()));
    for (const Entry& entry : m_entries)
        m_serialByKey.insert(entry.key, entry.serial);
}

void ConferenceMembers::setDecoration(const QVariant& decoration) {
    m_decoration = decoration;
    // For an empty list the last row would be -1, so there is no range to announce.
    if (!m_entries.empty())
        Q_EMIT dataChanged(index(0), index(count() - 1), {Qt::DecorationRole});
}

int ConferenceMembers::rowCount(const QModelIndex& parent) const {
    // A valid parent is an entry of this flat list, and entries have no children.
    return parent.isValid() ? 0 : count();
}

QVariant ConferenceMembers::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return m_entries[size_t(index.row())].text;
    // The decoration is shared by all rows, not stored per entry.
    case Qt::DecorationRole:
        return m_decoration;
    default:
        return QVariant();
    }
}

Qt::ItemFlags ConferenceMembers::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
