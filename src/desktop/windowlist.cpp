/*
 * Tracks windows through guarded pointers, so a destroyed window reads as null instead of
 * dangling. Entries leave by remove() or through the destroyed signal, and openWindows() gives
 * callers a plain copy without the nulls.
 */
#include "desktop/windowlist.h"

#include <algorithm>

WindowList::WindowList(QObject* parent)
    : QObject(parent) {}

void WindowList::add(QWidget* window) {
    if (!window || m_windows.contains(window))
        return;
    m_windows.append(window);
    // Guarded pointers are cleared before destroyed is emitted, so null entries are dropped too.
    connect(window, &QObject::destroyed, this, [this](QObject* gone) {
        m_windows.removeIf([gone](const QPointer<QWidget>& w) { return w.isNull() || w == gone; });
    });
    Q_EMIT windowAdded(window);
}

void WindowList::remove(QWidget* window) {
    m_windows.removeIf([window](const QPointer<QWidget>& w) { return w.isNull() || w == window; });
}

bool WindowList::contains(const QWidget* window) const {
    return window && std::any_of(m_windows.cbegin(), m_windows.cend(),
                                 [window](const QPointer<QWidget>& w) { return w == window; });
}

QList<QWidget*> WindowList::openWindows() const {
    QList<QWidget*> open;
    open.reserve(m_windows.size());
    for (const QPointer<QWidget>& window : m_windows) {
        if (window)
            open.append(window.data());
    }
    return open;
}

void WindowList::closeAllExcept(QWidget* keep) {
    // A snapshot, because a window may call remove() while it closes.
    const QList<QWidget*> open = openWindows();
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        if (*it != keep)
            (*it)->close();
    }
}
