#pragma once

// The members of the conference room, as the conference window's member tree shows them: one
// entry per member, in the order they were added, each spelled exactly as the server sent it.
// No two entries are equal without regard to letter case (both sides upper-cased): adding a
// name first removes the entry that matches it, then appends the name; removing takes the
// entry that matches.
//
// An index from the upper-cased name to its entry makes a match a lookup, so a member list of
// thousands of names is taken in linear time; a whole list is applied as one change.

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

class ConferenceMembers : public QAbstractListModel {
    Q_OBJECT
public:
    // The largest room any server can announce (MaxConfUsers is a signed 16-bit number); a
    // server that lists more members than that is not followed further.
    static constexpr int MaxMembers = 32767;

    explicit ConferenceMembers(QObject* parent = nullptr);

    // Removes the entry equal to `name` without regard to letter case, if any, then appends
    // `name`. False (and nothing changes) when the name is new and the list is full.
    bool addMember(const QString& name);
    // The same for each name in order, told to the views as one change.
    void addMembers(const QStringList& names);
    // Removes the entry equal to `name` without regard to letter case; false when none is.
    bool removeMember(const QString& name);
    void clear();

    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    QString name(int row) const;
    QStringList names() const;
    // True when an entry equals `name` without regard to letter case.
    bool contains(const QString& name) const;
    // The row of the entry equal to `name` without regard to letter case; -1 when none is.
    int rowOf(const QString& name) const;

    // What the views show beside every entry (the member picture); an empty value shows none.
    void setDecoration(const QVariant& decoration);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static QString matchKey(const QString& name) { return name.toUpper(); }

private:
    struct Entry {
        quint64 serial; // increases with every append, so the entries stay sorted by it
        QString text;
        QString key;
    };

    int rowOfSerial(quint64 serial) const;
    void removeRow(int row);
    void reindex();

    std::vector<Entry> m_entries;
    QHash<QString, quint64> m_serialByKey;
    quint64 m_nextSerial = 1;
    QVariant m_decoration;
};
