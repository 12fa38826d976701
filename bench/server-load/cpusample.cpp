/*
 * Reads running CPU tick totals from /proc and turns their growth between two samples into one
 * line of percentages. SampleCpu adds up a process's threads by kind, then the cores that process
 * may run on. CpuReport needs two samples of the same process, the earlier one first.
 */
#include "cpusample.h"

#include <sched.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, which statFields turns into no fields.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The fields of /proc/.../stat after the command name (which may hold spaces), from the state.
std::vector<long long> statFields(const std::string& stat, std::string* name) {
    std::vector<long long> fields;
    const std::size_t open = stat.find('(');
    // The last ')' ends the name, as the name may hold one itself: "12 (a) b) S 1" gives "a) b".
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return fields;
    *name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    rest >> state;
    long long v = 0;
    while (rest >> v)
        fields.push_back(v);
    return fields;
}

} // namespace

CpuSample SampleCpu(int serverPid) {
    CpuSample s;
    if (serverPid <= 0)
        return s;
    const std::string task = "/proc/" + std::to_string(serverPid) + "/task";
    if (DIR* dir = opendir(task.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::string name;
            const std::vector<long long> f =
                statFields(readFile(task + "/" + e->d_name + "/stat"), &name);
            // utime and stime are fields 14 and 15 of the line, 11 and 12 after the state.
            if (f.size() < 13)
                continue;
            // f[0] is field 4, the one after the state, so fields 14 and 15 are f[10] and f[11].
            const long long ticks = f[10] + f[11];
            // The main thread's id equals the process id; tested first, so its name cannot count
            // it as search.
            if (std::to_string(serverPid) == e->d_name)
                s.serverMain += ticks;
            else if (name.find("search") != std::string::npos)
                s.serverSearch += ticks;
            else
                s.serverOther += ticks;
        }
        closedir(dir);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // On failure the thread ticks still go back, but cores stays 0, and a later sample like that
    // makes CpuReport print 0 for the core percentages.
    if (sched_getaffinity(serverPid, sizeof set, &set) != 0)
        return s;
    std::istringstream stat(readFile("/proc/stat"));
    std::string line;
    while (std::getline(stat, line)) {
        int cpu = -1;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                  steal = 0;
        if (std::sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user,
                        &nice, &system, &idle, &iowait, &irq, &softirq, &steal) != 9 ||
            cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set))
            continue;
        s.coresBusy += user + nice + system + irq + softirq;
        s.coresSteal += steal;
        ++s.cores;
    }
    return s;
}

std::string CpuReport(const CpuSample& before, const CpuSample& after, double seconds) {
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    // At 100 ticks a second, 150 ticks over 2 seconds give 100 * 150 * 0.01 / 2 = 75; an empty
    // span gives 0, not a division by zero.
    const auto pct = [&](long long a, long long b, double of) {
        return of > 0 ? 100.0 * double(b - a) * tick / of : 0.0;
    };
    const long long serverBefore = before.serverMain + before.serverSearch + before.serverOther;
    const long long serverAfter = after.serverMain + after.serverSearch + after.serverOther;
    // Foreign time is busy minus server: on 4 cores over 10 seconds, 3000 busy and 1000 server
    // ticks leave 20 of 40 core seconds, 50 percent.
    const double coreSeconds = seconds * after.cores;
    char text[256];
    std::snprintf(text, sizeof text,
                  "server_main_pct=%.0f server_search_pct=%.1f server_other_pct=%.1f "
                  "server_cores=%d foreign_pct=%.1f steal_pct=%.1f",
                  pct(before.serverMain, after.serverMain, seconds),
                  pct(before.serverSearch, after.serverSearch, seconds),
                  pct(before.serverOther, after.serverOther, seconds), after.cores,
                  pct(before.coresBusy - serverBefore, after.coresBusy - serverAfter, coreSeconds),
                  pct(before.coresSteal, after.coresSteal, coreSeconds));
    return text;
}
