/*
 * Tracks windows in a list of guarded pointers and answers each lookup from openWindows(), a fresh
 * copy without the null entries. A window enters through add(), either from outside or from
 * single() after its factory has made it, and leaves through remove() or its own destroyed signal.
 */
#include "app/windowregistry.h"

WindowRegistry::WindowRegistry(QObject* parent)
    : QObject(parent) {}

void WindowRegistry::add(QWidget* window) {
    // The duplicate test also keeps a second destroyed connection and a second windowAdded from
    // being made.
    if (!window || m_windows.contains(window))
        return;
    m_windows.append(window);
    connect(window, &QObject::destroyed, this, [this](QObject* gone) {
        // QPointers to the window are already null when destroyed is emitted, so isNull() is the
        // test that finds the entry.
        m_windows.removeIf([gone](const QPointer<QWidget>& w) { return w.isNull() || w == gone; });
    });
    Q_EMIT windowAdded(window);
}

void WindowRegistry::remove(QWidget* window) {
    m_windows.removeIf([window](const QPointer<QWidget>& w) { return w.isNull() || w == window; });
}

void WindowRegistry::setFactory(const QString& formName, Factory factory) {
    m_namedFactories.insert(formName, std::move(factory));
}

bool WindowRegistry::hasFactory(const QString& formName) const {
    return m_namedFactories.contains(formName);
}

QWidget* WindowRegistry::findByName(const QString& formName) const {
    for (QWidget* window : openWindows()) {
        if (window->objectName() == formName)
            return window;
    }
    return nullptr;
}

QWidget* WindowRegistry::single(const QString& formName) {
    if (QWidget* open = findByName(formName))
        return open;
    const auto it = m_namedFactories.constFind(formName);
    if (it == m_namedFactories.constEnd() || !it.value())
        return nullptr;
    // A factory may return null: add() ignores it and the caller gets the null.
    QWidget* created = it.value()();
    add(created);
    return created;
}

QList<QWidget*> WindowRegistry::openWindows() const {
    QList<QWidget*> open;
    open.reserve(m_windows.size());
    for (const QPointer<QWidget>& window : m_windows) {
        if (window)
            open.append(window.data());
    }
    return open;
}

QWidget* WindowRegistry::findByCaption(const QString& caption) const {
    for (QWidget* window : openWindows()) {
        if (window->windowTitle().compare(caption, Qt::CaseInsensitive) == 0)
            return window;
    }
    return nullptr;
}

void WindowRegistry::closeAllExcept(QWidget* keep) {
    const QList<QWidget*> open = openWindows();
    // Opened as A, B, C with A kept, the windows close as C, then B.
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        if (*it != keep)
            (*it)->close();
    }
}
