#pragma once

// Twips, the unit of the designed layouts and of the stored window placements: 1440 to an
// inch, so 15 to a pixel at 96 dots per inch. This is the one conversion between twips and
// pixels: rounded to the nearest whole value (halves away from zero), each axis at its own
// logical dots per inch, and 96 for a device that reports none.

#include <cmath>

namespace Twips {

inline constexpr int PerInch = 1440;
inline constexpr double FallbackDpi = 96.0;

inline double usableDpi(double dotsPerInch) {
    return dotsPerInch > 0 ? dotsPerInch : FallbackDpi;
}

inline int toPixels(double twips, double dotsPerInch) {
    return int(std::lround(twips * usableDpi(dotsPerInch) / PerInch));
}

inline int fromPixels(double pixels, double dotsPerInch) {
    return int(std::lround(pixels * PerInch / usableDpi(dotsPerInch)));
}

// On a paint device (a widget, an image): horizontal values at its horizontal logical DPI,
// vertical ones at its vertical.
template <class Device>
int toPixelsX(double twips, const Device& device) {
    return toPixels(twips, device.logicalDpiX());
}
template <class Device>
int toPixelsY(double twips, const Device& device) {
    return toPixels(twips, device.logicalDpiY());
}
template <class Device>
int fromPixelsX(double pixels, const Device& device) {
    return fromPixels(pixels, device.logicalDpiX());
}
template <class Device>
int fromPixelsY(double pixels, const Device& device) {
    return fromPixels(pixels, device.logicalDpiY());
}

} // namespace Twips
