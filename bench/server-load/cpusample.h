#pragma once

// Where the CPU went during a measured window, to tell a server's own slowness from a busy
// machine: the server's threads (its main thread, which runs the event loop, the threads named
// for user search, the others) and, on the cores the server may run on, the time taken by
// other processes and the time the hypervisor gave to other guests (steal).

#include <string>

struct CpuSample {
    long long serverMain = 0; // clock ticks, user and system
    long long serverSearch = 0;
    long long serverOther = 0;
    long long coresBusy = 0; // of the server's cores: everything but idle, wait and steal
    long long coresSteal = 0;
    int cores = 0;
};

CpuSample SampleCpu(int serverPid);

// "server_main_pct=... server_search_pct=... server_other_pct=... server_cores=N
// foreign_pct=... steal_pct=...": the threads in percent of one core, the last two in percent
// of the server's cores, over `seconds` between the two samples.
std::string CpuReport(const CpuSample& before, const CpuSample& after, double seconds);
