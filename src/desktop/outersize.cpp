/*
 * Sizes a window by its outer size in two steps: apply() subtracts a frame that may be only
 * assumed, and settle() corrects the size once the real one is known. m_checkFrame is true between
 * the two and tells outerSize() to add the assumed frame.
 */
#include "desktop/outersize.h"

#include <QApplication>
#include <QWidget>

QSize OuterSize::knownFrameExtra(const QWidget* except) {
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window == except || !window->isVisible() || window->windowType() != Qt::Window ||
            window->isMinimized() || window->isMaximized())
            continue;
        const QSize extra = window->frameGeometry().size() - window->size();
        if (!extra.isNull())
            return extra;
    }
    return QSize(0, 0);
}

void OuterSize::apply(QWidget& window, const QSize& outer) {
    const QSize ownExtra = window.frameGeometry().size() - window.size();
    if (window.isVisible() && !ownExtra.isNull()) {
        // On screen already: the frame is the window's own.
        m_checkFrame = false;
        window.resize(outer - ownExtra);
        return;
    }
    m_assumedExtra = knownFrameExtra(&window);
    window.resize(outer - m_assumedExtra);
    m_checkFrame = true;
}

void OuterSize::settle(QWidget& window) {
    if (!m_checkFrame)
        return;
    const QSize extra = window.frameGeometry().size() - window.size();
    if (extra.isNull())
        return;
    // Cleared before the resize, whose own event may call settle() again.
    m_checkFrame = false;
    // Assumed 2x30 and real 4x34 give 2x4: for an outer 400x300, the inner 398x270 shrinks to
    // 396x266.
    const QSize delta = extra - m_assumedExtra;
    if (!delta.isNull())
        window.resize(window.size() - delta);
}

QSize OuterSize::outerSize(const QWidget& window) const {
    if (m_checkFrame)
        return window.size() + m_assumedExtra;
    return window.frameGeometry().size();
}
