/*
 * Sends popups to the desktop's notification service over D-Bus and runs the stored callback when
 * one is clicked. A popup goes out at once unless a call for its key is still unanswered, in which
 * case it is held until the reply arrives. The reply brings the number under which the callback is
 * remembered, and the service's signals for clicks and closings are matched against that number.
 * The same number lets the next popup of that key replace the one on screen.
 */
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
    , m_bus(bus)
    , m_watcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange) {
    // An empty new owner means the service has left the bus.
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                m_owned = !owner.isEmpty();
            });
}

bool FreedesktopNotifications::isAvailable() {
    if (!m_bus.isConnected())
        return false;
    QDBusConnectionInterface* bus = m_bus.interface();
    if (!bus)
        return false;
    // Asked of the bus only while nothing is known yet; afterwards the watcher keeps the value
    // current.
    if (!m_owned)
        m_owned = bus->isServiceRegistered(Service).value();
    if (*m_owned)
        return true;
    // A service that the bus starts on the first call (as many desktops have it).
    if (!m_startableAsked || m_startableKnown.hasExpired()) {
        // The deadline starts as Forever and so cannot expire by itself, which is why a separate
        // flag forces the first query. The answer, including a failed call read as false, then
        // holds for 60000 ms.
        const QDBusReply<QStringList> startable = bus->call(QStringLiteral("ListActivatableNames"));
        m_startable = startable.isValid() && startable.value().contains(Service);
        m_startableAsked = true;
        m_startableKnown.setRemainingTime(StartableNamesMs);
    }
    return m_startable;
}

QString FreedesktopNotifications::escapedBody(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    // A single pass keeps the ampersands it writes from being escaped again: "a<b & c" becomes
    // "a&lt;b &amp; c".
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
    Popup popup{summary, body, std::move(clicked)};
    if (m_inFlight.contains(key)) {
        // Overwrites a popup already waiting, whose callback is dropped with it. If A is on its
        // way and B then C arrive, only C follows A.
        m_waiting.insert(key, std::move(popup));
        return;
    }
    send(key, std::move(popup));
}

void FreedesktopNotifications::send(const QString& key, Popup popup) {
    if (!m_subscribed) {
        m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        m_bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
        m_subscribed = true;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // 0 asks for a new popup; a remembered number replaces that one.
    const uint replaces = m_ids.value(key, 0);
    // Actions go as pairs of key and label, and the final -1 leaves the display time to the
    // service.
    call << QStringLiteral("Kelvo") << replaces << QStringLiteral("kelvo") << popup.summary
         << escapedBody(popup.body) << QStringList{DefaultAction, QStringLiteral("Open")}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("kelvo")},
                        {QStringLiteral("category"), QStringLiteral("im.received")}}
         << qint32(-1);
    m_inFlight.insert(key);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, clicked = std::move(popup.clicked)](QDBusPendingCallWatcher* done) mutable {
                done->deleteLater();
                // Must come before the waiting popup is sent, because send() marks the key again.
                m_inFlight.remove(key);
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    qWarning("kelvo: the desktop did not show a notification: %s",
                             qPrintable(reply.error().message()));
                } else {
                    // Storing the number before the waiting popup goes out lets send() find it and
                    // replace this popup.
                    remember(reply.value(), key, std::move(clicked));
                }
                // The newest of the popups that came meanwhile replaces this one.
                auto waiting = m_waiting.find(key);
                if (waiting != m_waiting.end()) {
                    Popup next = std::move(*waiting);
                    m_waiting.erase(waiting);
                    send(key, std::move(next));
                }
            });
}

void FreedesktopNotifications::remember(uint id, const QString& key,
                                        std::function<void()> clicked) {
    forget(id); // a replaced popup keeps its number
    // Makes room before appending, so the list stays within 64 entries.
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
        // The key may already point to a newer popup: if it moved from 5 to 9, forgetting 5 must
        // leave 9 in place.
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
        // Leaves the loop at once, since the callback may have changed the list being iterated.
        return;
    }
}

// Also unlinks the key, so its next popup is sent as new; an unknown number changes nothing.
void FreedesktopNotifications::onNotificationClosed(uint id, uint) {
    forget(id);
}
