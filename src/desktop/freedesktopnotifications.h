#pragma once

// The desktop's notification popups through the freedesktop.org notification service
// (org.freedesktop.Notifications on the session bus): app name "Kelvo", the summary and the
// body, and a "default" action, which the service runs when the popup is clicked. The service
// is available when its name is owned on the bus or the bus can start it. Calls never block:
// the popup's number comes back later, and a click on it is matched by that number.
//
// A flood of arrivals costs the bus little: whether the name is owned is followed by a watcher
// (not asked at each arrival), and while a popup of a key is on its way, newer ones for that
// key wait and only the newest is sent, replacing it.

#include "desktop/notifications.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

class FreedesktopNotifications : public NotificationService {
    Q_OBJECT
public:
    // Clicks are remembered for at most this many popups: the oldest is forgotten first.
    static constexpr int MaxRemembered = 64;
    // How long the names the bus can start are taken as known.
    static constexpr int StartableNamesMs = 60000;

    explicit FreedesktopNotifications(const QDBusConnection& bus, QObject* parent = nullptr);

    bool isAvailable() override;
    void show(const QString& key, const QString& summary, const QString& body,
              std::function<void()> clicked) override;

    // The body as the service reads it: the notification protocol lets the body carry markup,
    // so "&", "<" and ">" are written as entities and plain text stays plain.
    static QString escapedBody(const QString& text);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Popup {
        QString summary;
        QString body;
        std::function<void()> clicked;
    };
    struct Shown {
        uint id = 0;
        QString key;
        std::function<void()> clicked;
    };
    void send(const QString& key, Popup popup);
    void remember(uint id, const QString& key, std::function<void()> clicked);
    void forget(uint id);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    std::optional<bool> m_owned; // whether the service's name is owned, once asked
    bool m_startable = false;    // whether the bus starts the service
    QDeadlineTimer m_startableKnown{QDeadlineTimer::Forever};
    bool m_startableAsked = false;
    bool m_subscribed = false;
    QList<Shown> m_shown;            // oldest first
    QHash<QString, uint> m_ids;      // the popup shown for each key
    QHash<QString, Popup> m_waiting; // the newest popup of a key whose call is on its way
    QSet<QString> m_inFlight;        // keys with a call on its way
};
