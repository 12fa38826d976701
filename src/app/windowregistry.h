#pragma once

// Keeps the client's open windows in the order they were opened, creates each single window
// on demand from the factory registered for its type, and finds windows by caption.
// A window is registered while it exists; destroying it removes it.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <typeindex>
#include <unordered_map>

class WindowRegistry : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    explicit WindowRegistry(QObject* parent = nullptr);

    // Starts tracking a window (no effect when it is tracked already).
    void add(QWidget* window);
    // Stops tracking a window that has been released (closed for good, deleted later), so
    // that the next use of its kind creates a fresh one.
    void remove(QWidget* window);
    // Open windows, oldest first.
    QList<QWidget*> openWindows() const;

    // The single window of type W: the open one, or a new one from the registered factory
    // (created hidden; the caller shows it). Null when no factory is registered.
    template <class W>
    W* single() {
        if (W* open = find<W>())
            return open;
        auto it = m_factories.find(std::type_index(typeid(W)));
        if (it == m_factories.end())
            return nullptr;
        W* created = static_cast<W*>(it->second());
        add(created);
        return created;
    }
    template <class W>
    W* find() const {
        for (QWidget* window : openWindows()) {
            if (W* typed = qobject_cast<W*>(window))
                return typed;
        }
        return nullptr;
    }
    template <class W>
    void setFactory(std::function<W*()> factory) {
        m_factories[std::type_index(typeid(W))] = [factory] { return factory(); };
    }

    // Windows known by their form name (their objectName, e.g. "frmAddBuddy"), for callers
    // that cannot name the type. single(name): the open window of that name, or a new one
    // from the factory registered under it (created hidden); null when there is none.
    void setFactory(const QString& formName, Factory factory);
    bool hasFactory(const QString& formName) const;
    QWidget* single(const QString& formName);
    QWidget* findByName(const QString& formName) const;

    // The first open window whose caption equals `caption` without regard to letter case.
    QWidget* findByCaption(const QString& caption) const;
    // Closes every open window except `keep`, newest first.
    void closeAllExcept(QWidget* keep);

Q_SIGNALS:
    void windowAdded(QWidget* window);

private:
    QList<QPointer<QWidget>> m_windows;
    std::unordered_map<std::type_index, Factory> m_factories;
    QHash<QString, Factory> m_namedFactories;
};
