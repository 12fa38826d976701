#pragma once

#include <QPointer>
#include <QSize>
#include <QVector>

class QWidget;

// The smallest and largest size a registered window can be dragged to. Windows register
// their limits in twips once; SubclassWindow applies them and UnsubclassWindow puts the
// window's own limits back. Entries are appended and never removed; a lookup takes the
// first entry of the window, and a window without an entry is left alone.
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

    // Twips per pixel at a logical DPI, rounded to a whole number (15 at 96 DPI).
    static int twipsPerPixel(qreal logicalDpi);
    // Whole pixels of a twips value (integer division by the rounded factor).
    static int twipsToPixels(int twips, qreal logicalDpi);
    // The window's screen's logical DPI, horizontal and vertical (96 when it has none).
    static qreal horizontalDpi(const QWidget* window);
    static qreal verticalDpi(const QWidget* window);

private:
    Entry* findEntry(const QWidget* window);

    QVector<Entry> m_entries;
};
