/*
 * Plays the desktop's notification service on a bus: calls from the client arrive at the slots and
 * are recorded, and the test's own calls go back as signals. registerService() has to succeed
 * before a client can reach it by name. It draws nothing and closes no popup by itself.
 */
#include "support/testnotificationservice.h"

#include <QDBusConnectionInterface>

namespace {
const QString Name = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

TestNotificationService::TestNotificationService(const QDBusConnection& bus)
    : m_bus(bus) {}

TestNotificationService::~TestNotificationService() {
    // Gives the path and the name back, so that another service on the same bus can take them.
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(Path);
        m_bus.unregisterService(Name);
    }
}

bool TestNotificationService::registerService() {
    // The object is exported before the name is taken, so a client that sees the name appear finds
    // the object ready to answer.
    return m_bus.registerObject(
               Path, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           m_bus.registerService(Name);
}

uint TestNotificationService::Notify(const QString& app_name, uint replaces_id,
                                     const QString& app_icon, const QString& summary,
                                     const QString& body, const QStringList& actions,
                                     const QVariantMap& hints, int expire_timeout) {
    // A replaced popup keeps its number and leaves the counter alone: a new popup gets 1,
    // replacing 1 answers 1, and the next new one gets 2.
    const uint id = replaces_id != 0 ? replaces_id : ++m_lastId;
    calls.append(
        {app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, id});
    return id;
}

void TestNotificationService::CloseNotification(uint id) {
    // Reason 3 means closed by a call to CloseNotification, unlike 2, a dismissal by the user.
    close(id, 3);
}

QStringList TestNotificationService::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
}

// Qt sends the return value first and the reference parameters after it, so the reply carries four
// strings.
QString TestNotificationService::GetServerInformation(QString& vendor, QString& version,
                                                      QString& specVersion) {
    vendor = QStringLiteral("Kelvo tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test-notifications");
}

void TestNotificationService::invokeAction(uint id, const QString& action) {
    Q_EMIT ActionInvoked(id, action);
}

void TestNotificationService::close(uint id, uint reason) {
    Q_EMIT NotificationClosed(id, reason);
}
