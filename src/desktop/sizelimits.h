#pragma once

#include <QPointer>
#include <QSize>
#include <QVector>

class QWidget;

// The smallest and largest size a registered window can be dragged to. Windows register
// their limits in twips once (converted at the window's logical DPI, each axis at its own);
// SubclassWindow applies them and UnsubclassWindow puts the window's own limits back. Entries
// are appended and never removed; a lookup takes the first entry of the window, and a window
// without an entry is left alone.
class SizeLimits {
public:
    struct Entry {
        QPointer<QWidget> window;
        bool subclassed = false;
        QSize previousMinimum; // the window's own limits while subclassed
        QSize previousMaximum;
        int minHeight = 0; // pixels
        int maxHeight = 0;
        int minWidth = 0;
        int maxWidth = 0;
    };

    void RegisterSizeLimits(QWidget* window, int maxHeightTwips, int minHeightTwips,
                            int maxWidthTwips, int minWidthTwips);
    void SubclassWindow(QWidget* window);
    void UnsubclassWindow(QWidget* window);

    const QVector<Entry>& entries() const { return m_entries; }
    const Entry* find(const QWidget* window) const;

private:
    Entry* findEntry(const QWidget* window);

    QVector<Entry> m_entries;
};
