/*
 * Runs a separate dbus-daemon for a test. start() writes a configuration into the temporary
 * folder, launches the daemon on it and reads the bus address from its standard output. connect()
 * opens named connections to that address, so it needs a successful start() first; the destructor
 * closes those connections and then ends the daemon.
 */
#include "support/privatesessionbus.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

PrivateSessionBus::~PrivateSessionBus() {
    // QtDBus keeps named connections in a process-wide registry, so each has to be dropped by
    // name.
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
}

bool PrivateSessionBus::start(int timeoutMs) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // A session bus that starts no services: a notification daemon installed on this machine
    // must not answer in place of the test's own.
    const QString config = m_dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // With unix:dir= the daemon chooses the socket name inside the folder itself, which is why its
    // address has to be read back.
    file.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" +
        m_dir.path().toUtf8() +
        "</listen>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");
    // Closing flushes the buffered text, so the daemon finds the whole file.
    file.close();

    m_daemon.setProgram(daemon);
    // With --nofork the daemon stays the direct child that m_daemon can watch and terminate.
    m_daemon.setArguments({QStringLiteral("--config-file=") + config,
                           QStringLiteral("--print-address"), QStringLiteral("--nofork")});
    // Keeps error messages out of the stream the address is read from.
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    // A new deadline: starting and printing the address may each take up to timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    // Output can arrive in pieces, so chunks are gathered until a line is complete.
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || m_daemon.state() == QProcess::NotRunning ||
            !m_daemon.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (!m_daemon.canReadLine()) {
                m_error = QStringLiteral("dbus-daemon printed no address: ") +
                          QString::fromLocal8Bit(m_daemon.readAllStandardError());
                return false;
            }
        }
        out += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    return !m_address.isEmpty();
}

QDBusConnection PrivateSessionBus::connect(const QString& name) {
    // Noted so that the destructor can disconnect it.
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}
