#include "contacts/trayicon.h"

#include "protocol/appconstants.h"

#include <QIcon>
#include <QMenu>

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
