#pragma once

// Waiting on something outside this process (a window of another program, a file another
// program writes): the probe is asked, then the event loop runs for `intervalMs` on a timer,
// until the probe holds or `timeoutMs` pass. The probe may itself run a short child process.

#include <functional>

// True as soon as `probe` holds; false when it still does not after `timeoutMs`.
bool pollUntil(const std::function<bool()>& probe, int timeoutMs, int intervalMs = 100);

// Runs the event loop for `ms` (a timer ends it; nothing spins).
void pauseFor(int ms);
