#pragma once

// The pauses between the attempts to get back a connection that dropped: 1 s before the
// first, doubling with every failed attempt up to one minute. Each pause is shortened by up
// to a quarter at random, so that the clients of a server that restarts do not all come back
// in the same instant, and never grows beyond the minute.

namespace ReconnectBackoff {

inline constexpr int FirstDelayMs = 1000;
inline constexpr int LongestDelayMs = 60000;
// The largest part of a pause that the random share takes away.
inline constexpr double JitterShare = 0.25;

// The pause before attempt `attempt` (0 for the first after the drop). `random` is a number in
// [0, 1) from the random source; values outside are taken as the nearest end.
int delayMs(int attempt, double random);

} // namespace ReconnectBackoff
