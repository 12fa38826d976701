#pragma once

// Twips, the unit of the stored window placements and the designed layouts: 1440 to an inch,
// so 15 to a pixel at 96 dots per inch. The dots per inch are the screen's logical ones.

#include <cmath>

namespace Twips {

inline constexpr int PerInch = 1440;

inline int toPixels(double twips, double dotsPerInch) {
    return int(std::lround(twips * dotsPerInch / PerInch));
}

inline int fromPixels(double pixels, double dotsPerInch) {
    return int(std::lround(pixels * PerInch / dotsPerInch));
}

} // namespace Twips
