/*
 * Works by running xdotool (xprop for property()) as a child process with the environment and time
 * limit given at construction. Most calls go through run(), which finds the program, runs it and
 * keeps the reason of a failure in m_error. The waits repeat a search until its answer fits or the
 * time is up, and then put their own message in place of the search's. A success leaves m_error as
 * it was, so lastError() has a meaning only right after a call that failed.
 */
#include "support/xdotool.h"

#include "support/childprocess.h"
#include "support/pollwait.h"

#include <QStandardPaths>

namespace {

// How often a wait asks the X server again.
constexpr int PollIntervalMs = 100;
// Between two typed characters: slow enough for a loaded machine, as a quick typist.
const QString TypeDelayMs = QStringLiteral("20");

} // namespace

XDoTool::XDoTool(const QProcessEnvironment& environment, int callTimeoutMs)
    : m_env(environment)
    , m_timeoutMs(callTimeoutMs) {}

QString XDoTool::program() {
    // Looks in this process's own PATH, not in the one of m_env.
    return QStandardPaths::findExecutable(QStringLiteral("xdotool"));
}

// Puts a backslash before each character special in a regular expression and anchors both ends:
// "a.b (1)" becomes "^a\.b \(1\)$". Without the anchors "Chat" would also find "Chat - bob".
QString XDoTool::exactTitle(const QString& title) {
    const QString special = QStringLiteral("[]\\.^$|()*+?{}");
    QString pattern = QStringLiteral("^");
    for (const QChar c : title) {
        if (special.contains(c))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern + QLatin1Char('$');
}

bool XDoTool::run(const QStringList& arguments, QString* output) {
    const QString xdotool = program();
    if (xdotool.isEmpty()) {
        m_error = QStringLiteral("xdotool is not installed (package xdotool, see scripts/setup)");
        return false;
    }
    const ChildResult result = runChild(xdotool, arguments, m_env, m_timeoutMs);
    // Filled before the status is looked at, so a caller also gets what a failed run printed. When
    // xdotool is not installed, `output` is left untouched.
    if (output)
        *output = QString::fromLocal8Bit(result.out);
    if (result.ok())
        return true;
    m_error =
        QStringLiteral("xdotool %1: %2").arg(arguments.join(QLatin1Char(' ')), result.describe());
    return false;
}

QStringList XDoTool::findWindowsMatching(const QString& pattern) {
    QString out;
    // xdotool search ends with status 1 when nothing matches; that is an empty answer.
    run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         pattern},
        &out);
    // One id a line. Skipping empty parts makes no output an empty list, not a list with one empty
    // id.
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString XDoTool::waitForWindowMatching(const QString& pattern, int timeoutMs) {
    // Lives outside the poll so that the message below can give the count of the last search.
    QStringList found;
    if (pollUntil(
            [&] {
                found = findWindowsMatching(pattern);
                // Two matches keep the wait going: picking either could hand back the wrong
                // window.
                return found.size() == 1;
            },
            timeoutMs, PollIntervalMs))
        return found.first();
    m_error = QStringLiteral("no single window titled /%1/ within %2 ms (found %3)")
                  .arg(pattern)
                  .arg(timeoutMs)
                  .arg(found.size());
    return QString();
}

bool XDoTool::waitForNoWindow(const QString& title, int timeoutMs) {
    if (pollUntil([&] { return findWindows(title).isEmpty(); }, timeoutMs, PollIntervalMs))
        return true;
    m_error = QStringLiteral("a window titled \"%1\" is still there after %2 ms")
                  .arg(title)
                  .arg(timeoutMs);
    return false;
}

bool XDoTool::isMapped(const QString& window) {
    QString out;
    // getwindowgeometry fails for a window that is gone; an unmapped one is not "visible".
    if (!run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
              QStringLiteral(".*")},
             &out))
        return false;
    // Compares whole ids as text, so 123 is not found in 1234 and an id written in hexadecimal
    // never matches.
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).contains(window);
}

bool XDoTool::waitForWindowGone(const QString& window, int timeoutMs) {
    if (pollUntil([&] { return !isMapped(window); }, timeoutMs, PollIntervalMs))
        return true;
    // windowName() may fail and write m_error itself, but it runs before this assignment, so this
    // message stays.
    m_error = QStringLiteral("window %1 (\"%2\") is still there after %3 ms")
                  .arg(window, windowName(window))
                  .arg(timeoutMs);
    return false;
}

QString XDoTool::windowName(const QString& window) {
    QString out;
    if (!run({QStringLiteral("getwindowname"), window}, &out))
        return QString();
    return out.trimmed();
}

bool XDoTool::focus(const QString& window) {
    // A wait that ran out of time returns an empty id, which ends here without a process being
    // started.
    if (window.isEmpty()) {
        m_error = QStringLiteral("no window to focus");
        return false;
    }
    return run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
}

bool XDoTool::activate(const QString& window) {
    if (window.isEmpty()) {
        m_error = QStringLiteral("no window to activate");
        return false;
    }
    return run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
}

bool XDoTool::minimize(const QString& window) {
    return run({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window});
}

QString XDoTool::focusedWindow() {
    QString out;
    if (!run({QStringLiteral("getwindowfocus")}, &out))
        return QString();
    return out.trimmed();
}

QString XDoTool::property(const QString& window, const QString& name) {
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (xprop.isEmpty()) {
        m_error = QStringLiteral("xprop is not installed (package x11-utils, see scripts/setup)");
        return QString();
    }
    // xprop names the root window by an option of its own, not by an id.
    const QStringList which = window == QLatin1String("root")
                                  ? QStringList{QStringLiteral("-root")}
                                  : QStringList{QStringLiteral("-id"), window};
    const ChildResult result = runChild(xprop, which + QStringList{name}, m_env, m_timeoutMs);
    if (!result.ok()) {
        m_error = QStringLiteral("xprop %1 %2: %3").arg(window, name, result.describe());
        return QString();
    }
    return QString::fromLocal8Bit(result.out).trimmed();
}

// The time limit covers the whole text: at 20 ms a character, the default 30000 ms leave room for
// fewer than 1500 characters.
bool XDoTool::type(const QString& text) {
    return run({QStringLiteral("type"), QStringLiteral("--delay"), TypeDelayMs, text});
}

bool XDoTool::key(const QStringList& keys) {
    return run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), TypeDelayMs} + keys);
}

bool XDoTool::click(const QString& window, int x, int y, int count) {
    // Move and click are chained in one xdotool run, so the click follows the move without a
    // second process start between them.
    return run({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                QString::number(y), QStringLiteral("click"), QStringLiteral("--repeat"),
                QString::number(count), QStringLiteral("1")});
}
