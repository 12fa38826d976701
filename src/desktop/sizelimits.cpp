/*
 * Holds size limits per window and swaps them with the window's own. A window must be registered
 * before SubclassWindow has an effect, and UnsubclassWindow works only after that; both look the
 * entry up by pointer and flip its subclassed flag.
 */
#include "desktop/sizelimits.h"

#include "desktop/twips.h"

#include <QWidget>

void SizeLimits::RegisterSizeLimits(QWidget* window, int maxHeightTwips, int minHeightTwips,
                                    int maxWidthTwips, int minWidthTwips) {
    if (!window)
        return;
    // Converted once, at the DPI of this moment: at 96 DPI, 4800 twips become 320 pixels.
    Entry entry;
    entry.window = window;
    entry.maxHeight = Twips::toPixelsY(maxHeightTwips, *window);
    entry.minHeight = Twips::toPixelsY(minHeightTwips, *window);
    entry.maxWidth = Twips::toPixelsX(maxWidthTwips, *window);
    entry.minWidth = Twips::toPixelsX(minWidthTwips, *window);
    m_entries.append(entry);
}

void SizeLimits::SubclassWindow(QWidget* window) {
    Entry* entry = findEntry(window);
    // A second call would save the applied limits as the window's own and lose the real ones.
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
        // The pointer of a destroyed window turns null, so its old entry cannot match a new window
        // at the same address.
        if (entry.window == window)
            return &entry;
    }
    return nullptr;
}

// The result points into m_entries; registering another window may move it.
SizeLimits::Entry* SizeLimits::findEntry(const QWidget* window) {
    return const_cast<Entry*>(static_cast<const SizeLimits*>(this)->find(window));
}
