#include "messaging/unreadconversations.h"

void UnreadConversations::markUnread(QObject* conversation, const QString& buddy) {
    if (!conversation || m_buddyOf.contains(conversation))
        return;
    m_buddyOf.insert(conversation, buddy);
    connect(conversation, &QObject::destroyed, this,
            [this, conversation] { markRead(conversation); });
    if (!buddy.isEmpty() && m_buddies[buddy.toUpper()]++ == 0)
        Q_EMIT buddyChanged(buddy, true);
    Q_EMIT countChanged(count());
}

void UnreadConversations::markRead(QObject* conversation) {
    const auto found = m_buddyOf.constFind(conversation);
    if (found == m_buddyOf.constEnd())
        return;
    const QString buddy = *found;
    m_buddyOf.erase(found);
    disconnect(conversation, &QObject::destroyed, this, nullptr);
    if (!buddy.isEmpty()) {
        const QString key = buddy.toUpper();
        if (--m_buddies[key] == 0) {
            m_buddies.remove(key);
            Q_EMIT buddyChanged(buddy, false);
        }
    }
    Q_EMIT countChanged(count());
}

bool UnreadConversations::isUnread(const QObject* conversation) const {
    return m_buddyOf.contains(conversation);
}

bool UnreadConversations::isBuddyUnread(const QString& name) const {
    return m_buddies.contains(name.toUpper());
}
