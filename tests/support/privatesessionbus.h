#pragma once

// A session bus of the test's own: a dbus-daemon started for the test with a configuration
// that starts no services, listening on a socket in a temporary folder, and a connection to
// it. Nothing of the desktop's own session bus is touched.
//
//     PrivateSessionBus bus;
//     QVERIFY2(bus.start(), qPrintable(bus.error()));
//     QDBusConnection connection = bus.connect("client");

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the daemon and waits for its address; false (see error()) when it cannot.
    bool start(int timeoutMs = 10000);
    QString address() const { return m_address; }
    QString error() const { return m_error; }
    // A new connection to the bus, named `name` within this process.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QStringList m_connections;
};
