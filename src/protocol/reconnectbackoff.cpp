#include "protocol/reconnectbackoff.h"

#include <QtGlobal>

#include <algorithm>

namespace ReconnectBackoff {

int delayMs(int attempt, double random) {
    // Doubling stops at the minute; a shift beyond it would overflow.
    qint64 base = FirstDelayMs;
    for (int i = 0; i < attempt && base < LongestDelayMs; ++i)
        base *= 2;
    base = std::min<qint64>(base, LongestDelayMs);
    const double share = std::clamp(random, 0.0, 1.0) * JitterShare;
    return int(double(base) * (1.0 - share));
}

} // namespace ReconnectBackoff
