#pragma once

// How wide a window must be for the desktop to show its caption whole in the title bar.

class QWidget;

// The outer width a window needs for its caption: the caption in a bold variant of the
// window's font (as title bars draw it), beside the title bar's icon and three buttons and the
// frame. Grows with the font.
int CaptionWidth(const QWidget& window);
