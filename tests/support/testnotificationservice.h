#pragma once

// A notification service for the tests: it owns org.freedesktop.Notifications on a bus,
// records every Notify call and answers it with a popup number, and emits the service's
// signals when the test says so (the user clicks a popup, a popup closes).

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class TestNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // the number answered
    };

    explicit TestNotificationService(const QDBusConnection& bus);
    ~TestNotificationService() override;

    // Takes the service's name on the bus; false when it cannot.
    bool registerService();

    // The user clicks the popup `id` (the action "default") or another of its actions.
    void invokeAction(uint id, const QString& action = QStringLiteral("default"));
    // The popup `id` goes away (reason 2: the user dismissed it).
    void close(uint id, uint reason = 2);

    QList<Call> calls;

public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    uint m_lastId = 0;
};
