#pragma once

// Real keyboard and mouse input for the windows on one X display, through xdotool (XTEST
// events, as if a person typed and clicked), and the windows' titles as the X server has them.
//
// Windows are X window ids in decimal text, as xdotool prints them. Titles are matched
// exactly (findWindows takes the exact title, not a pattern) unless a pattern is asked for.
// Every call has a time limit; a call that fails leaves its reason in lastError().

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class XDoTool {
public:
    // `environment` reaches that display (XDisplay::environmentFor).
    XDoTool(const QProcessEnvironment& environment, int callTimeoutMs = 30000);

    // The xdotool program; empty when it is not installed.
    static QString program();
    // A pattern (POSIX extended, as xdotool takes it) matching exactly `title`.
    static QString exactTitle(const QString& title);

    // The mapped windows whose title matches `pattern`.
    QStringList findWindowsMatching(const QString& pattern);
    QStringList findWindows(const QString& title) { return findWindowsMatching(exactTitle(title)); }
    // Waits until exactly one mapped window matches and returns it; empty after `timeoutMs`.
    QString waitForWindowMatching(const QString& pattern, int timeoutMs);
    QString waitForWindow(const QString& title, int timeoutMs) {
        return waitForWindowMatching(exactTitle(title), timeoutMs);
    }
    // Waits until no mapped window has this title.
    bool waitForNoWindow(const QString& title, int timeoutMs);
    // Waits until `window` is unmapped or gone.
    bool waitForWindowGone(const QString& window, int timeoutMs);
    // The window's title; empty when it has none or is gone.
    QString windowName(const QString& window);
    bool isMapped(const QString& window);

    // Gives `window` the keyboard focus and waits until the X server has moved it there.
    bool focus(const QString& window);
    // Asks the window manager to activate `window` (as a click on it would) and waits until
    // it is the active window.
    bool activate(const QString& window);
    // Minimizes (iconifies) `window` and waits until it is.
    bool minimize(const QString& window);
    // The window that has the keyboard focus; empty when none does.
    QString focusedWindow();
    // One property of `window` ("root": the root window) as xprop prints it
    // ("_NET_WM_STATE(ATOM) = ..."); empty when it cannot be read.
    QString property(const QString& window, const QString& name);
    // Types `text` into the window that has the focus.
    bool type(const QString& text);
    // Presses keys in turn (xdotool names: "Return", "Tab", "alt+t", "ctrl+s").
    bool key(const QStringList& keys);
    bool key(const QString& keys) { return key(QStringList{keys}); }
    // Moves the pointer to (x, y) inside `window` and clicks the left button `count` times.
    bool click(const QString& window, int x, int y, int count = 1);

    QString lastError() const { return m_error; }

private:
    bool run(const QStringList& arguments, QString* output = nullptr);

    QProcessEnvironment m_env;
    int m_timeoutMs;
    QString m_error;
};
