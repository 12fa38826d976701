#pragma once

// The client's open windows, in the order they were opened. A window is in the list from the
// moment it is added until it is released (closed for good, to be deleted later) or destroyed.
// The part that owns a single window looks here for the open one before it makes a new one,
// so that a released window is never used again.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <utility>

class WindowList : public QObject {
    Q_OBJECT
public:
    explicit WindowList(QObject* parent = nullptr);

    // Starts tracking a window (no effect when it is tracked already).
    void add(QWidget* window);
    // Stops tracking a window that has been released, so that the next use of its kind
    // creates a fresh one.
    void remove(QWidget* window);
    // Open windows, oldest first.
    QList<QWidget*> openWindows() const;
    // Whether the window is tracked (open, and not released).
    bool contains(const QWidget* window) const;

    // The first open window of type W, or null; every open one of that type, oldest first.
    template <class W>
    W* find() const {
        for (QWidget* window : openWindows()) {
            if (W* typed = qobject_cast<W*>(window))
                return typed;
        }
        return nullptr;
    }
    template <class W>
    QList<W*> findAll() const {
        QList<W*> found;
        for (QWidget* window : openWindows()) {
            if (W* typed = qobject_cast<W*>(window))
                found << typed;
        }
        return found;
    }

    // Every open window that implements the interface I (SessionWindow, ...), oldest first.
    template <class I>
    QList<I*> implementing() const {
        QList<I*> found;
        for (QWidget* window : openWindows()) {
            if (I* typed = dynamic_cast<I*>(window))
                found << typed;
        }
        return found;
    }

    // The single window of type W: the open one, or a new one from `create` (tracked from
    // now on, not shown).
    template <class W, class Create>
    W* single(Create&& create) {
        if (W* open = find<W>())
            return open;
        W* created = std::forward<Create>(create)();
        add(created);
        return created;
    }

    // Closes every open window except `keep`, newest first.
    void closeAllExcept(QWidget* keep);

Q_SIGNALS:
    void windowAdded(QWidget* window);

private:
    QList<QPointer<QWidget>> m_windows;
};
