#pragma once

#include <QPaintDevice>
#include <QtGlobal>

// Designed places and sizes are in twips: 1440 to the inch, 15 to a pixel at 96 DPI.
inline int twipsToPixels(int twips, const QPaintDevice* device) {
    const int dpi = device ? device->logicalDpiX() : 96;
    return qRound(twips * (dpi > 0 ? dpi : 96) / 1440.0);
}
