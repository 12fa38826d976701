#pragma once

// Gives a top-level window an outer size, frame included, as designed sizes and stored
// placements are meant. A window's own frame is known only once it is on screen, so the frame
// of the client's other shown windows is assumed first; once the window's own frame is known,
// a different frame is corrected by the difference.

#include <QSize>

class QWidget;

class OuterSize {
public:
    // Resizes `window` so that its outer size becomes `outer`.
    void apply(QWidget& window, const QSize& outer);
    // From the window's resize and move events: corrects the size once the frame is known.
    void settle(QWidget& window);
    // The outer size as far as it is known: with the window's own frame once that is known,
    // with the assumed one before.
    QSize outerSize(const QWidget& window) const;

    // The frame (title bar and borders) of a shown, normal top-level window of this program
    // other than `except`; none when there is no such window.
    static QSize knownFrameExtra(const QWidget* except);

private:
    QSize m_assumedExtra{0, 0};
    bool m_checkFrame = false;
};
