#include "messaging/unreadmarking.h"

#include "messaging/conversationview.h"
#include "messaging/unreadconversations.h"

#include <QEvent>
#include <QWidget>

UnreadMarking::UnreadMarking(QWidget& window, ConversationView& view,
                             std::function<QString()> buddy)
    : QObject(&window)
    , m_window(window)
    , m_view(view)
    , m_buddy(std::move(buddy)) {
    window.installEventFilter(this);
}

void UnreadMarking::setRegistry(UnreadConversations* registry) {
    if (m_registry && m_unread)
        m_registry->markRead(&m_window);
    m_registry = registry;
    if (m_registry && m_unread)
        m_registry->markUnread(&m_window, m_buddy());
}

void UnreadMarking::lineArriving() {
    if (m_unread || m_window.isActiveWindow())
        return;
    m_unread = true;
    // The line about to be written is the first one of this period.
    m_view.setUnreadMarker(m_view.lineCount());
    if (m_registry)
        m_registry->markUnread(&m_window, m_buddy());
}

void UnreadMarking::windowClosed() {
    read();
}

void UnreadMarking::read() {
    if (!m_unread)
        return;
    m_unread = false;
    if (m_registry)
        m_registry->markRead(&m_window);
}

bool UnreadMarking::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && event->type() == QEvent::WindowActivate)
        read();
    return QObject::eventFilter(watched, event);
}
