#include "desktop/freedesktopnotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

#include <utility>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");

} // namespace

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : NotificationService(parent)
    , m_bus(bus) {}

bool FreedesktopNotifications::isAvailable() {
    if (!m_bus.isConnected())
        return false;
    QDBusConnectionInterface* bus = m_bus.interface();
    if (!bus)
        return false;
    if (bus->isServiceRegistered(Service).value())
        return true;
    // A service that the bus starts on the first call (as many desktops have it).
    const QDBusReply<QStringList> startable = bus->call(QStringLiteral("ListActivatableNames"));
    return startable.isValid() && startable.value().contains(Service);
}

QString FreedesktopNotifications::escapedBody(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            escaped += QStringLiteral("&amp;");
            break;
        case '<':
            escaped += QStringLiteral("&lt;");
            break;
        case '>':
            escaped += QStringLiteral("&gt;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void FreedesktopNotifications::show(const QString& key, const QString& summary, const QString& body,
                                    std::function<void()> clicked) {
    if (!m_subscribed) {
        m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        m_bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
        m_subscribed = true;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const uint replaces = m_ids.value(key, 0);
    call << QStringLiteral("Kelvo") << replaces << QStringLiteral("kelvo") << summary
         << escapedBody(body) << QStringList{DefaultAction, QStringLiteral("Open")}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("kelvo")},
                        {QStringLiteral("category"), QStringLiteral("im.received")}}
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, clicked = std::move(clicked)](QDBusPendingCallWatcher* done) mutable {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    qWarning("kelvo: the desktop did not show a notification: %s",
                             qPrintable(reply.error().message()));
                    return;
                }
                remember(reply.value(), key, std::move(clicked));
            });
}

void FreedesktopNotifications::remember(uint id, const QString& key,
                                        std::function<void()> clicked) {
    forget(id); // a replaced popup keeps its number
    if (m_shown.size() >= MaxRemembered)
        forget(m_shown.first().id);
    m_shown.append(Shown{id, key, std::move(clicked)});
    m_ids.insert(key, id);
}

void FreedesktopNotifications::forget(uint id) {
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        if (m_shown.at(i).id != id)
            continue;
        const QString key = m_shown.at(i).key;
        if (m_ids.value(key) == id)
            m_ids.remove(key);
        m_shown.removeAt(i);
        return;
    }
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& action) {
    if (action != DefaultAction)
        return;
    for (const Shown& shown : std::as_const(m_shown)) {
        if (shown.id != id)
            continue;
        // The window may close the popup (and so forget it) while it opens.
        const std::function<void()> clicked = shown.clicked;
        if (clicked)
            clicked();
        return;
    }
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint) {
    forget(id);
}
