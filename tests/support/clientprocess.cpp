/*
 * Runs the client as a child process and keeps its output for diagnosis. start() clears the last
 * run's error and output, launches the binary and runs a local event loop until the process is up,
 * fails or the deadline passes. While events are handled, a readyRead handler appends output to
 * m_output; stop() ends the child and collects what is left. describe() combines the process state
 * with that text.
 */
#include "support/clientprocess.h"

#include "support/childprocess.h"

#include <QEventLoop>
#include <QTimer>

ClientProcess::ClientProcess() = default;

ClientProcess::~ClientProcess() {
    // Ends the client before the members go, so m_home is not deleted under a running program.
    stop();
}

QString ClientProcess::clientBinary() {
    return qEnvironmentVariable("KELVO_CLIENT_BIN");
}

bool ClientProcess::isRunning() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool ClientProcess::start(const QString& server, const QProcessEnvironment& environment,
                          int timeoutMs) {
    m_error.clear();
    m_output.clear();
    const QString binary = clientBinary();
    if (binary.isEmpty()) {
        m_error = QStringLiteral("KELVO_CLIENT_BIN is not set");
        return false;
    }
    if (!m_home.isValid()) {
        m_error = QStringLiteral("no temporary home folder");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(binary);
    m_process->setArguments(
        {QStringLiteral("--home"), m_home.path(), QStringLiteral("--server"), server});
    m_process->setProcessEnvironment(environment);
    // File dialogs start in the working folder: the client's own.
    m_process->setWorkingDirectory(m_home.path());
    // Standard error joins standard output, so the one readyRead handler catches both in order.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(),
                     [this] { m_output += m_process->readAll(); });

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(m_process.get(), &QProcess::started, &loop, &QEventLoop::quit);
    QObject::connect(m_process.get(), &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    m_process->start();
    deadline.start(timeoutMs);
    // Waits only while the start is pending: if started or errorOccurred had already fired inside
    // start(), its quit() would be lost and the loop would run until the deadline.
    if (m_process->state() == QProcess::Starting)
        loop.exec();
    if (m_process->state() == QProcess::Running)
        return true;
    m_error = QStringLiteral("%1 did not start: %2").arg(binary, m_process->errorString());
    return false;
}

void ClientProcess::stop(int timeoutMs) {
    if (!isRunning())
        return;
    endChild(*m_process, timeoutMs);
    m_output += m_process->readAll();
}

QString ClientProcess::describe() const {
    QString state;
    if (!m_process)
        state = QStringLiteral("not started");
    else if (isRunning())
        state = QStringLiteral("running");
    else if (m_process->exitStatus() == QProcess::CrashExit)
        state = QStringLiteral("crashed");
    else
        state = QStringLiteral("ended with status %1").arg(m_process->exitCode());
    // The two-argument arg() substitutes in one pass, so a "%1" inside the client's output is left
    // as it is.
    return QStringLiteral("kelvo (%1), output:\n%2").arg(state, output());
}
