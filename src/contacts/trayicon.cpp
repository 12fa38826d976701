#include "contacts/trayicon.h"

#include "protocol/appconstants.h"

#include <QIcon>
#include <QMenu>

#include <utility>

QString TrayIcon::tipFor(const QString& stateText) {
    return (App::Title + QStringLiteral(" - ") + stateText).left(MaxTipLength);
}

QString TrayIcon::tipFor(const QString& stateText, int unreadConversations) {
    if (unreadConversations <= 0)
        return tipFor(stateText);
    return tipFor(stateText) + QLatin1Char('\n') + unreadText(unreadConversations);
}

QString TrayIcon::unreadText(int unreadConversations) {
    return unreadConversations == 1
               ? QStringLiteral("1 unread conversation")
               : QStringLiteral("%1 unread conversations").arg(unreadConversations);
}

SystemTrayIcon::SystemTrayIcon(QObject* parent)
    : TrayIcon(parent) {
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (const std::function<void()> clicked = m_balloonClicked)
            clicked();
    });
}

bool SystemTrayIcon::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::add(int, const QIcon& icon, const QString& tip) {
    m_icon.setIcon(icon);
    m_icon.setToolTip(tip);
    m_icon.show();
}

void SystemTrayIcon::modify(int, const QIcon& icon, const QString& tip) {
    m_icon.setIcon(icon);
    m_icon.setToolTip(tip);
}

void SystemTrayIcon::remove() {
    m_icon.hide();
}

void SystemTrayIcon::setMenu(QMenu* menu) {
    m_icon.setContextMenu(menu);
}

bool SystemTrayIcon::canShowBalloon() const {
    if (!m_icon.isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    // Asking for the tray is a round trip to the display server: a flood of arrivals asks once
    // a second at most (a tray that comes or goes is noticed within that time).
    if (!m_trayChecked.isValid() || m_trayChecked.elapsed() >= TrayRecheckMs) {
        m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        m_trayChecked.start();
    }
    return m_trayAvailable;
}

void SystemTrayIcon::showBalloon(const QString& title, const QString& text,
                                 std::function<void()> clicked) {
    // A balloon shows one message at a time: a click answers the one shown last.
    m_balloonClicked = std::move(clicked);
    m_icon.showMessage(title, text, QSystemTrayIcon::Information);
}
