#pragma once

// The user's list of IM server addresses, kept in IMServers.ini (section "Servers": "Count"
// and "Server1", "Server2", ...), as the server list editor edits it: one row per address, in
// the order of the file's numbers, with the editor's "changed" state.
//
// Saving replaces the file as a whole: the new list is written completely into a file beside
// the old one, which then takes the old one's place in one step, so a failed save leaves the
// old list as it was and no numbered key of an earlier, longer list remains. An empty list is
// saved as no file at all.

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

class ServerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int MinimumLength = 2;
    static inline const QString Section = QStringLiteral("Servers");
    static inline const QString CountKey = QStringLiteral("Count");
    static inline const QString EntryKeyPrefix = QStringLiteral("Server");

    enum class AddResult { Added, Duplicate, TooShort };
    enum class RenameResult { Renamed, Unchanged, TooShort };

    explicit ServerListModel(QObject* parent = nullptr);

    // Replaces the rows with the file's entries (empty entries skipped); changed <- false.
    // A file that is not there gives an empty list. A "Count" that is not a number throws
    // Failure; the entries read before stay.
    void load(const QString& fileName);
    // Writes the non-empty entries numbered from 1 and "Count" (no file for an empty list);
    // changed <- false. Throws Failure when the file cannot be replaced; the old file and the
    // changed state stay as they were.
    void save(const QString& fileName);

    // Refuses an address equal to an entry without regard to letter case, then one shorter
    // than two characters; otherwise appends it (changed <- true).
    AddResult add(const QString& address);
    // Removes the row (changed <- true); false for a row that is not there or has no text.
    bool remove(int row);
    // A new text for a row: shorter than two characters is refused and the row keeps its
    // text; a text that differs (letter case counts) marks the list changed. No duplicate check.
    RenameResult rename(int row, const QString& text);

    QStringList addresses() const { return m_addresses; }
    bool isChanged() const { return m_changed; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The end of an in-place label edit: rename(); a refused text emits renameRefused().
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

Q_SIGNALS:
    void renameRefused(int row);

private:
    QStringList m_addresses;
    bool m_changed = false;
};

// The file's entries in the order of their numbers, empty ones skipped; none when there is no
// file. Throws Failure for a "Count" that is not a number.
QStringList ReadServerList(const QString& fileName);

// The address of the server the client is connected to, as the editor offers it: the bare
// host at the default port 6668, otherwise host + ":" + port.
QString CurrentServerText(const QString& host, quint16 port);
