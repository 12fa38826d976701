#pragma once

// A conversation window's part in the unread conversations. A line that arrives while the
// window is not active starts an unread period: the view's marker moves above that line and the
// conversation is noted as unread. The period ends when the window is activated (the marker
// stays where it is until the next period) or when the window closes.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ConversationView;
class QWidget;
class UnreadConversations;

class UnreadMarking : public QObject {
    Q_OBJECT
public:
    // `buddy` names the partner of a private conversation (empty for a conference room).
    UnreadMarking(QWidget& window, ConversationView& view, std::function<QString()> buddy);

    // Where the window's unread state is noted (none: only the marker).
    void setRegistry(UnreadConversations* registry);

    // Before a received line is written into the view.
    void lineArriving();
    // The window closes: its lines are no longer waiting for anybody.
    void windowClosed();

    bool isUnread() const { return m_unread; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void read();

    QWidget& m_window;
    ConversationView& m_view;
    std::function<QString()> m_buddy;
    QPointer<UnreadConversations> m_registry;
    bool m_unread = false;
};
