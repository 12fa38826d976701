#pragma once

// Places a window in the middle of an area: of its screen's available area when it opens, or
// of the window it belongs to.

class QRect;
class QWidget;

// Moves `window` so that the centre of its frame is the centre of `area`.
void centreWindow(QWidget& window, const QRect& area);
