/*
 * Runs a helper script that looks after a temporary PostgreSQL server, and talks to it in lines:
 * one command on its input, one answer on its output. start() reads the first line, the server's
 * address; the later commands all go through ask(), which needs the script still running. Failures
 * come back as false or an empty string, with the reason in m_error where one is known.
 */
#include "support/throwawaypostgres.h"

#include <QEventLoop>
#include <QTimer>

ThrowawayPostgres::ThrowawayPostgres() = default;

ThrowawayPostgres::~ThrowawayPostgres() {
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // The end of its input makes the script stop the server and remove the folder.
    m_process->closeWriteChannel();
    // The script gets 30 seconds to tidy up by itself; only then is it told to terminate, with 10
    // seconds more to do so.
    if (!m_process->waitForFinished(30000)) {
        m_process->terminate();
        m_process->waitForFinished(10000);
    }
}

QString ThrowawayPostgres::script() {
    return qEnvironmentVariable("KELVO_SOURCE_DIR") +
           QStringLiteral("/tests/support/throwaway-postgres");
}

// Takes one line out of m_out, waiting in an event loop if none is complete. What follows the line
// stays for the next call, and so does an unfinished line after a timeout.
QString ThrowawayPostgres::readLine(int timeoutMs) {
    auto lineReady = [this]() { return m_out.contains('\n'); };
    if (!lineReady() && m_process->state() != QProcess::NotRunning) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        auto check = [&]() {
            m_out += m_process->readAllStandardOutput();
            if (lineReady())
                loop.quit();
        };
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, &loop, check);
        QObject::connect(m_process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        // Output that came before the signal was connected may not be announced again, so it is
        // looked for once by hand. quit() has no effect on a loop not yet running, hence the
        // second test before exec().
        check();
        if (!lineReady())
            loop.exec();
    }
    // Picks up what the script wrote just before it ended, when the loop was left by `finished`.
    m_out += m_process->readAllStandardOutput();
    const qsizetype end = m_out.indexOf('\n');
    // Without a full line, the process state tells a script that ended, whose error output is
    // kept, from one that is merely slow.
    if (end < 0) {
        m_error =
            m_process->state() == QProcess::NotRunning
                ? QStringLiteral("throwaway-postgres ended: %1")
                      .arg(QString::fromLocal8Bit(m_process->readAllStandardError()))
                : QStringLiteral("no answer from throwaway-postgres within %1 ms").arg(timeoutMs);
        return QString();
    }
    const QString line = QString::fromUtf8(m_out.left(end));
    m_out.remove(0, end + 1);
    return line;
}

bool ThrowawayPostgres::start(int timeoutMs) {
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(script(), {});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run %1: %2").arg(script(), m_process->errorString());
        return false;
    }
    m_url = readLine(timeoutMs);
    // Another first line is the script's own message and becomes the error. An empty one means
    // readLine() has set the error already, so it is not overwritten.
    if (!m_url.startsWith(QLatin1String("postgresql://"))) {
        if (!m_url.isEmpty())
            m_error = QStringLiteral("throwaway-postgres: %1").arg(m_url);
        m_url.clear();
        return false;
    }
    return true;
}

QString ThrowawayPostgres::ask(const QByteArray& command, int timeoutMs) {
    if (!m_process || m_process->state() != QProcess::Running) {
        m_error = QStringLiteral("throwaway-postgres is not running");
        return QString();
    }
    m_process->write(command + '\n');
    const QString answer = readLine(timeoutMs);
    // The refusal is both kept and returned; the callers look for the one answer that means
    // success, so it counts as failure there.
    if (answer.startsWith(QLatin1String("failed")))
        m_error = answer;
    return answer;
}

QString ThrowawayPostgres::createDatabase(const QString& name, int timeoutMs) {
    const QString answer = ask("database " + name.toUtf8(), timeoutMs);
    return answer.startsWith(QLatin1String("postgresql://")) ? answer : QString();
}

// This stops the database server, not the script: resume() later asks the same process to start it
// again.
bool ThrowawayPostgres::stop(int timeoutMs) {
    return ask("stop", timeoutMs) == QLatin1String("stopped");
}

bool ThrowawayPostgres::resume(int timeoutMs) {
    return ask("start", timeoutMs) == QLatin1String("started");
}

// Only the word "frozen" is success; a refusal, a timeout or a script that has ended gives false.
bool ThrowawayPostgres::freeze(int timeoutMs) {
    return ask("freeze", timeoutMs) == QLatin1String("frozen");
}

bool ThrowawayPostgres::thaw(int timeoutMs) {
    return ask("thaw", timeoutMs) == QLatin1String("thawed");
}
