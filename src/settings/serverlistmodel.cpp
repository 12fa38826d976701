/*
 * Keeps server addresses as the rows of an editable list and stores them in an INI file as a count
 * and numbered entries. Loading replaces the rows with what ReadServerList finds; adding, removing
 * and renaming work in memory and set m_changed, which a completed save clears. An edit made in a
 * view arrives through setData, which hands it to rename and signals a text that is too short.
 */
#include "settings/serverlistmodel.h"

#include "protocol/appconstants.h"
#include "settings/inifile.h"
#include "wire/failure.h"
#include "wire/wirecodec.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

namespace {

Failure fileError(const QString& what, const QString& fileName) {
    return Failure(Failure::FileError, Failure::ClientSource,
                   QStringLiteral("Path/File access error: %1 %2").arg(what, fileName));
}

QString entryKey(int number) {
    return ServerListModel::EntryKeyPrefix + QString::number(number);
}

// Removes a file that is left over from a save that did not finish.
class TemporaryPath {
public:
    explicit TemporaryPath(QString path)
        : m_path(std::move(path)) {}
    ~TemporaryPath() {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    const QString& path() const { return m_path; }
    void release() { m_path.clear(); }

private:
    QString m_path;
};

} // namespace

QStringList ReadServerList(const QString& fileName) {
    QStringList addresses;
    if (!QFileInfo::exists(fileName))
        return addresses;
    const int count = ToInt16(ReadINI(ServerListModel::Section, ServerListModel::CountKey,
                                      QStringLiteral("0"), fileName));
    // The count bounds the reading: with a count of 3 and entry 2 missing, entries 1 and 3 are
    // returned, and an entry 4 is never looked at. A count of zero or less gives an empty list.
    for (int i = 1; i <= count; ++i) {
        const QString address = ReadINI(ServerListModel::Section, entryKey(i), QString(), fileName);
        if (!address.isEmpty())
            addresses << address;
    }
    return addresses;
}

ServerListModel::ServerListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void ServerListModel::load(const QString& fileName) {
    // The old rows go before the file is read, so a count that does not convert throws with the
    // model already empty and marked unchanged.
    beginResetModel();
    m_addresses.clear();
    m_changed = false;
    endResetModel();

    const QStringList addresses = ReadServerList(fileName);
    // Inserting no rows would announce a last row of -1, before the first, so an empty list stops
    // here.
    if (addresses.isEmpty())
        return;
    beginInsertRows(QModelIndex(), 0, int(addresses.size()) - 1);
    m_addresses = addresses;
    endInsertRows();
}

// Every throw in here comes before m_changed is cleared, so after a failed save the list still
// counts as changed if it did before.
void ServerListModel::save(const QString& fileName) {
    QStringList entries;
    for (const QString& address : m_addresses) {
        if (!address.isEmpty())
            entries << address;
    }

    const QFileInfo target(fileName);
    // An empty list is stored as no file at all, which ReadServerList reads back as an empty list.
    if (entries.isEmpty()) {
        if (target.exists() && !QFile::remove(fileName))
            throw fileError(QStringLiteral("cannot delete"), fileName);
        m_changed = false;
        return;
    }

    // The complete new list goes into a file of its own beside the old one first.
    QString newPath;
    {
        // It is created in the target's own folder so that the later rename stays within one file
        // system.
        QTemporaryFile newFile(target.absolutePath() + QLatin1Char('/') + target.fileName() +
                               QStringLiteral(".XXXXXX"));
        // The file must outlive this object, whose scope ends before WriteINI works on the path;
        // from then on TemporaryPath removes it if a step throws.
        newFile.setAutoRemove(false);
        if (!newFile.open())
            throw fileError(QStringLiteral("cannot create a file beside"), fileName);
        newPath = newFile.fileName();
    }
    TemporaryPath pending(newPath);
    int written = 0;
    // Entries are numbered without gaps: an empty row between two addresses is dropped, and they
    // become 1 and 2 with a count of 2.
    for (const QString& address : entries) {
        ++written;
        if (!WriteINI(Section, entryKey(written), address, pending.path()))
            throw fileError(QStringLiteral("cannot write \"%1\" to").arg(address), fileName);
    }
    if (!WriteINI(Section, CountKey, QString::number(written), pending.path()))
        throw fileError(QStringLiteral("cannot write to"), fileName);
    // The rename puts a different file in place, so the old file's permissions are copied over
    // first.
    if (target.exists())
        QFile::setPermissions(pending.path(), QFile::permissions(fileName));

    // Then it takes the old file's place in one step.
    if (std::rename(QFile::encodeName(pending.path()).constData(),
                    QFile::encodeName(fileName).constData()) != 0)
        throw fileError(QStringLiteral("cannot replace"), fileName);
    pending.release();
    m_changed = false;
}

ServerListModel::AddResult ServerListModel::add(const QString& address) {
    const QString upper = address.toUpper();
    // Duplicates are looked for before the length is checked, so a short address already in the
    // list is reported as Duplicate. Letter case does not matter here.
    for (const QString& entry : std::as_const(m_addresses)) {
        if (entry.toUpper() == upper)
            return AddResult::Duplicate;
    }
    if (address.size() < MinimumLength)
        return AddResult::TooShort;
    const int row = int(m_addresses.size());
    beginInsertRows(QModelIndex(), row, row);
    m_addresses << address;
    endInsertRows();
    m_changed = true;
    return AddResult::Added;
}

bool ServerListModel::remove(int row) {
    if (row < 0 || row >= m_addresses.size() || m_addresses[row].isEmpty())
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_addresses.removeAt(row);
    endRemoveRows();
    m_changed = true;
    return true;
}

ServerListModel::RenameResult ServerListModel::rename(int row, const QString& text) {
    if (row < 0 || row >= m_addresses.size())
        return RenameResult::Unchanged;
    // The length is checked before the comparison, so a short address that came from the file,
    // where no length is checked, is refused even when left as it was.
    if (text.size() < MinimumLength)
        return RenameResult::TooShort;
    // This comparison is exact, so changing only the letter case counts as a rename.
    if (text == m_addresses[row])
        return RenameResult::Unchanged;
    m_addresses[row] = text;
    m_changed = true;
    const QModelIndex changedIndex = index(row);
    Q_EMIT dataChanged(changedIndex, changedIndex, {Qt::DisplayRole, Qt::EditRole});
    return RenameResult::Renamed;
}

int ServerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_addresses.size());
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_addresses.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return m_addresses[index.row()];
    return {};
}

Qt::ItemFlags ServerListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

bool ServerListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    switch (rename(index.row(), value.toString())) {
    case RenameResult::TooShort:
        Q_EMIT renameRefused(index.row());
        return false;
    // The edit is accepted, but m_changed stays as it was.
    case RenameResult::Unchanged:
        return true;
    case RenameResult::Renamed:
        return true;
    }
    return false;
}

// The port is left out only when it is the default: host "chat" with port 7000 gives "chat:7000"
// if the default is another number.
QString CurrentServerText(const QString& host, quint16 port) {
    if (port == App::DefaultPort)
        return host;
    return host + QLatin1Char(':') + QString::number(port);
}
