// footprint-watch: when a program is done with a burst of work, seen from outside. It reads the
// program's CPU clock (all its threads, nanoseconds) every millisecond from its start and ends
// once the program has been idle for --quiet-ms after some work:
//
//   footprint-watch --pid PID [--quiet-ms 1500] [--gap-ms 500] [--bin-ms 10] [--busy-us 2000]
//                   [--timeout-s 300]
//
// Time is cut into bins of --bin-ms; a bin in which the program used at least --busy-us of CPU
// is busy (a blinking text cursor costs far less). Prints, as steady-clock nanoseconds
// (CLOCK_MONOTONIC): "start_ns=S first_busy_ns=A last_busy_ns=B cpu_ns=C pauses=P", where B is
// the end of the last busy bin, C the CPU time the program used from S to B, and P, for every
// pause of at least --gap-ms, the end of the last busy bin before it and the CPU time from S to
// there ("END/CPU", separated by commas; empty when there was none). The end of a burst without
// the work a program puts off until it has been idle a while is the first pause that begins
// after the last input arrived.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long cpuNs(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    int pid = 0;
    long long quietMs = 1500;
    long long gapMs = 500;
    long long binMs = 10;
    long long busyUs = 2000;
    long long timeoutS = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long long value = std::atoll(argv[i + 1]);
        if (name == "--pid")
            pid = int(value);
        else if (name == "--quiet-ms")
            quietMs = value;
        else if (name == "--gap-ms")
            gapMs = value;
        else if (name == "--bin-ms")
            binMs = value;
        else if (name == "--busy-us")
            busyUs = value;
        else if (name == "--timeout-s")
            timeoutS = value;
        else {
            std::fprintf(stderr, "footprint-watch: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    clockid_t clock;
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0) {
        std::fprintf(stderr, "footprint-watch: no CPU clock for process %d\n", pid);
        return 2;
    }
    const long long start = monotonicNs();
    const long long startCpu = cpuNs(clock);
    long long binStart = start;
    long long binCpu = startCpu;
    long long firstBusy = -1;
    long long lastBusy = -1;
    long long lastBusyCpu = startCpu;
    std::string pauses;
    bool inPause = false;
    for (;;) {
        usleep(1000);
        const long long now = monotonicNs();
        const long long cpu = cpuNs(clock);
        if (cpu < 0) {
            std::fprintf(stderr, "footprint-watch: process %d ended\n", pid);
            return 1;
        }
        if (now - binStart >= binMs * 1000000LL) {
            if (cpu - binCpu >= busyUs * 1000LL) {
                if (firstBusy < 0)
                    firstBusy = binStart;
                lastBusy = now;
                lastBusyCpu = cpu;
            }
            binStart = now;
            binCpu = cpu;
        }
        if (lastBusy >= 0 && now - lastBusy < gapMs * 1000000LL) {
            inPause = false;
        } else if (lastBusy >= 0 && !inPause) {
            inPause = true;
            pauses += (pauses.empty() ? "" : ",") + std::to_string(lastBusy) + "/" +
                      std::to_string(lastBusyCpu - startCpu);
        }
        if (lastBusy >= 0 && now - lastBusy >= quietMs * 1000000LL)
            break;
        if (now - start >= timeoutS * 1000000000LL) {
            std::fprintf(stderr, "footprint-watch: no quiet end within %lld s\n", timeoutS);
            return 1;
        }
    }
    std::printf("start_ns=%lld first_busy_ns=%lld last_busy_ns=%lld cpu_ns=%lld pauses=%s\n", start,
                firstBusy, lastBusy, lastBusyCpu - startCpu, pauses.c_str());
    return 0;
}
