#include "app/windowregistry.h"

WindowRegistry::WindowRegistry(QObject* parent)
    : QObject(parent) {}

void WindowRegistry::add(QWidget* window) {
    if (!window || m_windows.contains(window))
        return;
    m_windows.append(window);
    connect(window, &QObject::destroyed, this, [this](QObject* gone) {
        m_windows.removeIf([gone](const QPointer<QWidget>& w) { return w.isNull() || w == gone; });
    });
    Q_EMIT windowAdded(window);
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
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        if (*it != keep)
            (*it)->close();
    }
}
