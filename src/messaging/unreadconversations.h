#pragma once

// The conversations that received lines while their windows were not active, until each
// window is activated (or closes). The main window counts them in its tray tip and the buddy
// tree shows the partners of such PM conversations in bold; both follow the signals.

#include <QHash>
#include <QObject>
#include <QString>

class UnreadConversations : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `conversation` (its window) holds unread lines; `buddy` is the partner of a private
    // conversation, empty for a conference room. A conversation that is destroyed is read.
    void markUnread(QObject* conversation, const QString& buddy);
    void markRead(QObject* conversation);

    bool isUnread(const QObject* conversation) const;
    int count() const { return int(m_buddyOf.size()); }
    // Whether a private conversation with `name` (letter case ignored) is unread.
    bool isBuddyUnread(const QString& name) const;

Q_SIGNALS:
    void countChanged(int count);
    // The partner's conversation became unread or read (letter case as first marked).
    void buddyChanged(const QString& buddy, bool unread);

private:
    QHash<const QObject*, QString> m_buddyOf;
    QHash<QString, int> m_buddies; // upper-cased partner -> unread conversations with them
};
