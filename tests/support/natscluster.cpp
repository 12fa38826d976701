/*
 * Runs a small NATS cluster as child processes. start() picks all the ports, launches every server
 * and then watches their logs until the routes are up. Each server's ports and log outlive its
 * process, so kill() followed by restart() brings it back at the same address with its log
 * continued.
 */
#include "support/natscluster.h"
#include "support/serverfixture.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>

// Port 0 makes the system choose a free port. The probe closes on return, which releases the port
// for the server to bind; 0 means that listening failed.
quint16 FreeLocalPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

NatsCluster::NatsCluster() = default;

NatsCluster::~NatsCluster() {
    for (Server& s : m_servers) {
        if (s.process && s.process->state() != QProcess::NotRunning) {
            s.process->kill();
            s.process->waitForFinished(5000);
        }
    }
}

QString NatsCluster::serverBinary() {
    const QString own = qEnvironmentVariable("KELVO_NATS_SERVER");
    return own.isEmpty() ? QStringLiteral("/usr/sbin/nats-server") : own;
}

// The list wraps around: with `first` 1 the order is servers 1, 2, 0.
QString NatsCluster::urls(int first) const {
    QStringList list;
    for (int i = 0; i < Size; ++i)
        list.append(
            QStringLiteral("nats://127.0.0.1:%1").arg(m_servers[(first + i) % Size].clientPort));
    return list.join(QLatin1Char(','));
}

bool NatsCluster::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QList<QProcess*> processes;
    for (Server& s : m_servers)
        processes.append(s.process.get());
    return waitOnProcesses(processes, done, timeoutMs);
}

// Needs every server's route port to be set already, since the routes name the other servers.
// Replacing s.process destroys the previous QProcess, and its log connection goes with it.
bool NatsCluster::launch(int index) {
    Server& s = m_servers[index];
    QStringList routes;
    for (int i = 0; i < Size; ++i)
        if (i != index)
            routes.append(QStringLiteral("nats://127.0.0.1:%1").arg(m_servers[i].routePort));
    s.process = std::make_unique<QProcess>();
    QProcess* p = s.process.get();
    // Capturing `s` by reference holds because m_servers is a fixed array in an object that cannot
    // be copied.
    QObject::connect(p, &QProcess::readyReadStandardError, p,
                     [&s, p]() { s.log += QString::fromUtf8(p->readAllStandardError()); });
    p->setProgram(serverBinary());
    p->setArguments({QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(s.clientPort), QStringLiteral("--cluster_name"),
                     QStringLiteral("kelvo-test"), QStringLiteral("--cluster"),
                     QStringLiteral("nats://127.0.0.1:%1").arg(s.routePort),
                     QStringLiteral("--routes"), routes.join(QLatin1Char(','))});
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start();
    if (!p->waitForStarted(5000)) {
        m_error = QStringLiteral("%1 does not start: %2").arg(serverBinary(), p->errorString());
        return false;
    }
    return true;
}

// Only log text from offset `from` on counts, so route lines from before a restart cannot satisfy
// the wait. The 2 is Size - 1, one route to each other server, and must change together with Size.
bool NatsCluster::waitForRoutes(int index, qsizetype from, int timeoutMs) {
    const Server& s = m_servers[index];
    const bool ok = waitUntil(
        [&]() { return s.log.mid(from).count(QStringLiteral("Route connection created")) >= 2; },
        timeoutMs);
    if (!ok)
        m_error =
            QStringLiteral("NATS server %1 has no routes to the others:\n%2").arg(index).arg(s.log);
    return ok;
}

bool NatsCluster::start(int timeoutMs) {
    if (!QFileInfo(serverBinary()).isExecutable()) {
        m_error = QStringLiteral("%1 is missing (scripts/setup installs the Debian package "
                                 "nats-server)")
                      .arg(serverBinary());
        return false;
    }
    for (Server& s : m_servers) {
        s.clientPort = FreeLocalPort();
        s.routePort = FreeLocalPort();
        if (!s.clientPort || !s.routePort) {
            m_error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
    }
    // All servers are launched before any wait, because the first cannot have its routes until the
    // others run.
    for (int i = 0; i < Size; ++i)
        if (!launch(i))
            return false;
    for (int i = 0; i < Size; ++i)
        if (!waitForRoutes(i, 0, timeoutMs))
            return false;
    return true;
}

// False when the server was never launched or does not end within 5 seconds.
bool NatsCluster::kill(int index) {
    QProcess* p = m_servers[index].process.get();
    if (!p)
        return false;
    p->kill();
    return p->waitForFinished(5000);
}

bool NatsCluster::restart(int index, int timeoutMs) {
    // Taken before launch(), so that no line of the new process falls before the offset.
    const qsizetype from = m_servers[index].log.size();
    if (!launch(index))
        return false;
    return waitForRoutes(index, from, timeoutMs);
}
