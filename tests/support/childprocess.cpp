/*
 * Waits for child processes in a local QEventLoop, so the calling thread's other events, such as a
 * test's own sockets and timers, are still handled meanwhile. The loop quits on the process's
 * finished signal or on a single-shot timer, whichever comes first. A process still running after
 * that is killed and given up to five more seconds to go.
 */
#include "support/childprocess.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

QString ChildResult::describe() const {
    if (!started)
        return QStringLiteral("could not be started");
    if (!finished)
        return QStringLiteral("did not finish in time");
    // The error text goes in last, so a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("exit status %1: %2")
        .arg(exitCode)
        .arg(QString::fromLocal8Bit(err.trimmed()));
}

void endChild(QProcess& process, int timeoutMs) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // A quit() sent before exec() is lost, so the loop is entered only while there is still an end
    // to wait for.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

ChildResult runChild(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs) {
    ChildResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments(arguments);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // QProcess emits no finished signal when the start fails; without this the loop would run
    // until the deadline.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    process.start();
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        return result;
    deadline.start(timeoutMs);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    result.started = process.error() != QProcess::FailedToStart;
    // On a timeout, finished stays false and exitCode stays -1, but output written so far is still
    // returned.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
    result.finished = result.started && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
