#include "desktop/sizelimits.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {
constexpr qreal FallbackDpi = 96.0;

const QScreen* screenOf(const QWidget* window) {
    if (window && window->screen())
        return window->screen();
    return QGuiApplication::primaryScreen();
}
} // namespace

int SizeLimits::twipsPerPixel(qreal logicalDpi) {
    if (logicalDpi <= 0)
        logicalDpi = FallbackDpi;
    return qMax(1, int(std::lround(1440.0 / logicalDpi)));
}

int SizeLimits::twipsToPixels(int twips, qreal logicalDpi) {
    return twips / twipsPerPixel(logicalDpi);
}

qreal SizeLimits::horizontalDpi(const QWidget* window) {
    const QScreen* screen = screenOf(window);
    return screen ? screen->logicalDotsPerInchX() : FallbackDpi;
}

qreal SizeLimits::verticalDpi(const QWidget* window) {
    const QScreen* screen = screenOf(window);
    return screen ? screen->logicalDotsPerInchY() : FallbackDpi;
}

void SizeLimits::RegisterSizeLimits(QWidget* window, int maxHeightTwips, int minHeightTwips,
                                    int maxWidthTwips, int minWidthTwips) {
    if (!window)
        return;
    const qreal dpiX = horizontalDpi(window);
    const qreal dpiY = verticalDpi(window);
    Entry entry;
    entry.window = window;
    entry.maxHeight = twipsToPixels(maxHeightTwips, dpiY);
    entry.minHeight = twipsToPixels(minHeightTwips, dpiY);
    entry.maxWidth = twipsToPixels(maxWidthTwips, dpiX);
    entry.minWidth = twipsToPixels(minWidthTwips, dpiX);
    m_entries.append(entry);
}

void SizeLimits::SubclassWindow(QWidget* window) {
    Entry* entry = findEntry(window);
    if (!entry || entry->subclassed)
        return;
    entry->previousMinimum = window->minimumSize();
    entry->previousMaximum = window->maximumSize();
    entry->subclassed = true;
    // The maximum first, so that a minimum larger than the maximum wins as it does when the
    // user drags the border.
    window->setMaximumSize(qBound(0, entry->maxWidth, QWIDGETSIZE_MAX),
                           qBound(0, entry->maxHeight, QWIDGETSIZE_MAX));
    window->setMinimumSize(qBound(0, entry->minWidth, QWIDGETSIZE_MAX),
                           qBound(0, entry->minHeight, QWIDGETSIZE_MAX));
}

void SizeLimits::UnsubclassWindow(QWidget* window) {
    Entry* entry = findEntry(window);
    if (!entry || !entry->subclassed)
        return;
    entry->subclassed = false;
    window->setMinimumSize(entry->previousMinimum);
    window->setMaximumSize(entry->previousMaximum);
}

const SizeLimits::Entry* SizeLimits::find(const QWidget* window) const {
    if (!window)
        return nullptr;
    for (const Entry& entry : m_entries) {
        if (entry.window == window)
            return &entry;
    }
    return nullptr;
}

SizeLimits::Entry* SizeLimits::findEntry(const QWidget* window) {
    return const_cast<Entry*>(static_cast<const SizeLimits*>(this)->find(window));
}
