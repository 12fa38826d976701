#pragma once

// A short-lived helper program run to its end (xdotool, for example), waited for by its
// "finished" signal with a time limit, never by a busy loop.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ChildResult {
    bool started = false;  // the program could be started at all
    bool finished = false; // it ended within the time limit (otherwise it was killed)
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    bool ok() const { return started && finished && exitCode == 0; }
    // One line for failure messages: the command's outcome and its error output.
    QString describe() const;
};

class QProcess;

// Ends a running program: SIGTERM, then SIGKILL when it has not ended within `timeoutMs`.
void endChild(QProcess& process, int timeoutMs);

ChildResult runChild(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs);
