// kelvo-load: logs in N clients on a Kelvo server (or an IRC server) and has them exchange
// private messages, counting deliveries and one-way latency, and checking at the end that every
// message sent arrived exactly once (live, or stored and delivered at the next login).
//
//   kelvo-load --mode kelvo|irc --port P --clients N --task TASK [options]
//
// Tasks:
//   register    create the accounts (cmdRA) and log each in once (Kelvo only)
//   idle        log in N clients, keep them idle, report the server's memory per connection
//   hold        log in N clients, send one message each, report whether all were held
//   throughput  send at --rate messages a second in total; report delivered/s, p50, p99
//   soak        like throughput, with random disconnects and reconnects; at the end everybody
//               comes back and every message must have arrived exactly once
//
// A cluster is driven with --ports P1,P2,P3 (one port a node): the clients are spread evenly
// over the nodes, and the two of a pair are on different nodes for two pairs in three
// (--spread mixed) or for every pair (--spread cross).
//
// With --searchers K (Kelvo only), K more clients send no messages but search users during the
// measured window: --search-burst searches at its start, then --search-rate a second each, the
// texts of --search-texts (separated by commas) in turn. With --search-phase S the window
// alternates S seconds with the searchers searching and S seconds without, and the latency of
// the messages sent in each kind of phase is reported apart (the same connections, the same
// moment of the machine: a searcher's effect measured in one run).
//
// Results are printed as "result key=value" lines.

#include "cpusample.h"
#include "loadworker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <openssl/ssl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

struct Options {
    Protocol protocol = Protocol::Kelvo;
    Transport transport = Transport::Plain;
    std::string host = "127.0.0.1";
    int port = 6668;
    std::vector<int> ports; // --ports: the nodes of a cluster
    bool crossAll = false;  // --spread cross
    int clients = 1000;
    int threads = 4;
    std::string task = "throughput";
    double rate = 1000;          // messages a second, all clients together
    double duration = 10;        // seconds measured
    double warmup = 2;           // seconds before measuring
    double idle = 3;             // idle: seconds before the memory is read
    int serverPid = 0;           // idle, soak: the server process whose memory is read
    std::vector<int> serverPids; // idle: all the nodes of a cluster (--server-pid P1,P2,...)
    bool registerAccounts = true;
    std::string prefix = "lu";
    int textSize = 64;
    double disconnects = 1.0 / 60; // soak: per client and second
    double sampleEvery = 10;       // soak: seconds between memory samples
    int sourceAddresses = 8;
    double readyTimeout = 180;
    double drainSeconds = 120; // most time to wait for messages still on their way
    int connectsInFlight = 0;  // per worker; 0: 64 (Kelvo), 2 (IRC: ngircd listens with a
                               // backlog of 10, and a burst of connects overflows it)
    int searchers = 0;
    double searchRate = 50; // the server's command rate of one connection
    int searchBurst = 200;  // and its burst
    std::string searchTexts = "a,ber,r0123,zq,user,9_";
    double searchPhase = 0; // seconds; 0: the searchers search all through the window
};

void usage() {
    std::fputs("usage: kelvo-load --mode kelvo|kelvo-tls|kelvo1|irc --port P --clients N --task "
               "register|idle|hold|throughput|soak\n"
               "  [--rate MSGS_PER_S] [--duration S] [--warmup S] [--threads T] [--idle S]\n"
               "  [--server-pid PID] [--no-register] [--prefix P] [--size BYTES]\n"
               "  [--disconnects PER_CLIENT_S] [--sample S] [--source-addresses K]\n"
               "  [--connects-in-flight PER_THREAD] [--ready-timeout S] [--drain-seconds S]\n"
               "  [--ports P1,P2,... [--spread mixed|cross]]\n"
               "  [--searchers K] [--search-rate PER_S] [--search-burst N] [--search-texts A,B]\n"
               "  [--search-phase S]\n",
               stderr);
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--no-register") {
            o.registerAccounts = false;
            continue;
        }
        if (!(v = next()))
            return false;
        if (a == "--mode") {
            o.protocol = std::strcmp(v, "irc") == 0 ? Protocol::Irc : Protocol::Kelvo;
            if (std::strcmp(v, "kelvo-tls") == 0)
                o.transport = Transport::Tls;
            else if (std::strcmp(v, "kelvo1") == 0)
                o.transport = Transport::TlsFramed;
            else if (std::strcmp(v, "kelvo") != 0 && std::strcmp(v, "irc") != 0)
                return false;
        } else if (a == "--host")
            o.host = v;
        else if (a == "--port")
            o.port = std::atoi(v);
        else if (a == "--ports") {
            for (const char* p = v; *p;) {
                const int port = std::atoi(p);
                if (port <= 0)
                    return false;
                o.ports.push_back(port);
                o.port = o.ports.front();
                const char* comma = std::strchr(p, ',');
                p = comma ? comma + 1 : p + std::strlen(p);
            }
        } else if (a == "--spread")
            o.crossAll = std::strcmp(v, "cross") == 0;
        else if (a == "--clients")
            o.clients = std::atoi(v);
        else if (a == "--threads")
            o.threads = std::max(1, std::atoi(v));
        else if (a == "--task")
            o.task = v;
        else if (a == "--rate")
            o.rate = std::atof(v);
        else if (a == "--duration")
            o.duration = std::atof(v);
        else if (a == "--warmup")
            o.warmup = std::atof(v);
        else if (a == "--idle")
            o.idle = std::atof(v);
        else if (a == "--server-pid") {
            for (const char* p = v; *p;) {
                o.serverPids.push_back(std::atoi(p));
                const char* comma = std::strchr(p, ',');
                p = comma ? comma + 1 : p + std::strlen(p);
            }
            o.serverPid = o.serverPids.empty() ? 0 : o.serverPids.front();
        } else if (a == "--prefix")
            o.prefix = v;
        else if (a == "--size")
            o.textSize = std::atoi(v);
        else if (a == "--disconnects")
            o.disconnects = std::atof(v);
        else if (a == "--sample")
            o.sampleEvery = std::atof(v);
        else if (a == "--source-addresses")
            o.sourceAddresses = std::max(1, std::atoi(v));
        else if (a == "--ready-timeout")
            o.readyTimeout = std::atof(v);
        else if (a == "--drain-seconds")
            o.drainSeconds = std::atof(v);
        else if (a == "--connects-in-flight")
            o.connectsInFlight = std::max(1, std::atoi(v));
        else if (a == "--searchers")
            o.searchers = std::max(0, std::atoi(v));
        else if (a == "--search-rate")
            o.searchRate = std::max(0.001, std::atof(v));
        else if (a == "--search-burst")
            o.searchBurst = std::max(0, std::atoi(v));
        else if (a == "--search-texts")
            o.searchTexts = v;
        else if (a == "--search-phase")
            o.searchPhase = std::max(0.0, std::atof(v));
        else
            return false;
    }
    return o.clients >= 2 && o.clients % 2 == 0 && o.port > 0 &&
           (o.searchers == 0 || o.protocol == Protocol::Kelvo);
}

// User and system CPU of this process, every thread, in seconds.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKb(int pid) {
    if (pid <= 0)
        return -1;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

void sleepSeconds(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Waits until `done()` or the time is up, checking every 10 ms.
template <typename F>
bool waitFor(F done, double seconds) {
    const std::int64_t end = NowNs() + std::int64_t(seconds * 1e9);
    while (!done()) {
        if (NowNs() > end)
            return false;
        sleepSeconds(0.01);
    }
    return true;
}

// The latency of a message that did not arrive.
constexpr std::uint32_t NeverUs = std::numeric_limits<std::uint32_t>::max();

double percentile(std::vector<std::uint32_t>& v, double p) {
    if (v.empty())
        return 0;
    const std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k] / 1000.0; // ms
}

std::string msText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return v >= NeverUs / 1000.0 ? std::string("inf") : std::string(text);
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The phases' latencies by kind (even phases searching, odd not): p50 and p99 of all the
// messages of each kind, and the median over the phases of each phase's own p99 (a stall of
// the machine in one phase moves the first much more than the second). A message of a phase
// that never arrived counts as later than every one that did.
void printPhases(const std::vector<std::unique_ptr<LoadWorker>>& workers) {
    std::vector<std::vector<std::uint32_t>> phases;
    std::vector<std::uint64_t> sent;
    for (const auto& w : workers) {
        const WorkerStats& s = w->stats();
        phases.resize(std::max(phases.size(), s.phaseLatencyUs.size()));
        sent.resize(std::max(sent.size(), s.phaseSent.size()));
        for (std::size_t k = 0; k < s.phaseLatencyUs.size(); ++k)
            phases[k].insert(phases[k].end(), s.phaseLatencyUs[k].begin(),
                             s.phaseLatencyUs[k].end());
        for (std::size_t k = 0; k < s.phaseSent.size(); ++k)
            sent[k] += s.phaseSent[k];
    }
    phases.resize(std::max(phases.size(), sent.size()));
    std::vector<std::uint32_t> all[2];
    std::vector<double> eachP99[2];
    for (std::size_t k = 0; k < phases.size(); ++k) {
        std::vector<std::uint32_t>& v = phases[k];
        if (k < sent.size() && sent[k] > v.size())
            v.insert(v.end(), sent[k] - v.size(), NeverUs);
        if (v.empty())
            continue;
        all[k % 2].insert(all[k % 2].end(), v.begin(), v.end());
        eachP99[k % 2].push_back(percentile(v, 0.99));
    }
    const char* const kinds[2] = {"searching", "quiet"};
    std::string line = "result";
    for (int k = 0; k < 2; ++k) {
        line += " " + std::string(kinds[k]) + "_phases=" + std::to_string(eachP99[k].size());
        line += " " + std::string(kinds[k]) + "_n=" + std::to_string(all[k].size());
        line += " " + std::string(kinds[k]) + "_p50_ms=" + msText(percentile(all[k], 0.50));
        line += " " + std::string(kinds[k]) + "_p99_ms=" + msText(percentile(all[k], 0.99));
        line += " " + std::string(kinds[k]) + "_phase_p99_ms=" + msText(median(eachP99[k]));
    }
    std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (rlim_t(o.clients) + 64 > limit.rlim_cur)
        std::fprintf(stderr, "kelvo-load: only %llu file descriptors for %d clients\n",
                     static_cast<unsigned long long>(limit.rlim_cur), o.clients);

    LoadControl control;
    control.protocol = o.protocol;
    control.transport = o.transport;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(nullptr, &SSL_CTX_free);
    if (o.transport != Transport::Plain) {
        // The server's certificate is its own (self-signed); the benchmark does not check it.
        tls.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_min_proto_version(tls.get(), TLS1_2_VERSION);
        SSL_CTX_set_read_ahead(tls.get(), 1); // as the server does: no read per record header
        // Buffers are kept: the generator's own memory is not measured, its speed must not
        // be the limit (no allocation per record).
        SSL_CTX_set_mode(tls.get(),
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        control.tls = tls.get();
    }
    control.host = o.host;
    control.port = o.port;
    control.textSize = o.textSize;
    control.sourceAddresses = o.sourceAddresses;
    control.reconnect = o.task == "soak";
    control.maxConnectsInFlight =
        o.connectsInFlight > 0 ? o.connectsInFlight : (o.protocol == Protocol::Irc ? 2 : 64);
    control.disconnectsPerClientSecond = o.disconnects;
    control.intervalNs = std::int64_t(1e9 * double(o.clients) / std::max(o.rate, 0.001));

    for (std::size_t at = 0; at <= o.searchTexts.size();) {
        const std::size_t comma = std::min(o.searchTexts.find(',', at), o.searchTexts.size());
        if (comma > at)
            control.searchTexts.push_back(o.searchTexts.substr(at, comma - at));
        at = comma + 1;
    }
    control.searchBurst = o.searchBurst;
    control.searchIntervalNs = std::int64_t(1e9 / o.searchRate);
    control.searchPhaseNs = std::int64_t(o.searchPhase * 1e9);
    // A quarter of the phase, at most half a second: what queued in the phase before is out.
    control.phaseGuardNs = std::min(control.searchPhaseNs / 4, std::int64_t(500000000));
    const int total = o.clients + o.searchers;
    std::vector<Client> clients(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        Client& c = clients[std::size_t(i)];
        c.index = i;
        c.searcher = i >= o.clients;
        c.partner = c.searcher ? i : i ^ 1;
        c.name = c.searcher ? ClientName(o.prefix + "q", i - o.clients) : ClientName(o.prefix, i);
        c.partnerName = ClientName(o.prefix, c.partner);
        c.wantRegister = o.protocol == Protocol::Kelvo && o.registerAccounts;
        if (!o.ports.empty()) {
            // Pair p: its first member on node p, the second that many nodes further on as
            // p / nodes says (0, 1, 2, ...: a third of the pairs on one node with three), or
            // always the next node.
            const int nodes = int(o.ports.size());
            const int pair = i / 2;
            const int offset = (i & 1) ? (o.crossAll ? 1 : (pair / nodes) % nodes) : 0;
            c.port = o.ports[std::size_t((pair + offset) % nodes)];
        }
    }
    // Pairs stay on one worker; searchers go round.
    std::vector<std::vector<int>> shares(std::size_t(o.threads));
    for (int i = 0; i < o.clients; ++i)
        shares[std::size_t((i / 2) % o.threads)].push_back(i);
    for (int i = o.clients; i < total; ++i)
        shares[std::size_t(i % o.threads)].push_back(i);

    const long rssBefore = rssKb(o.serverPid);
    std::vector<long> rssBeforeEach;
    for (int pid : o.serverPids)
        rssBeforeEach.push_back(rssKb(pid));
    std::vector<std::unique_ptr<LoadWorker>> workers;
    for (int t = 0; t < o.threads; ++t)
        workers.push_back(std::make_unique<LoadWorker>(control, clients, shares[std::size_t(t)],
                                                       unsigned(1234 + t)));
    std::vector<std::thread> threads;
    const std::int64_t started = NowNs();
    for (auto& w : workers)
        threads.emplace_back([&w]() { w->run(); });

    const bool allReady = waitFor(
        [&]() {
            return control.ready.load() == total ||
                   (o.task != "soak" && control.failures.load() > 0 &&
                    control.ready.load() + control.failures.load() >= total);
        },
        o.readyTimeout);
    const double readySeconds = double(NowNs() - started) / 1e9;
    std::printf("result clients=%d ready=%d failures=%d login_seconds=%.2f\n", total,
                control.ready.load(), control.failures.load(), readySeconds);
    int exitCode = allReady && control.ready.load() == total ? 0 : 1;

    std::vector<long> samples;
    double windowCpu = 0; // the generator's own CPU in the measured window, all threads
    CpuSample serverCpu[2];
    if (exitCode == 0 && o.task == "idle") {
        sleepSeconds(o.idle);
        const long rssAfter = rssKb(o.serverPid);
        if (o.serverPids.size() > 1) {
            // Each node holds its share of the clients.
            const double each = double(o.clients) / double(o.serverPids.size());
            std::string list;
            double sum = 0;
            for (std::size_t k = 0; k < o.serverPids.size(); ++k) {
                const double bytes =
                    double(rssKb(o.serverPids[k]) - rssBeforeEach[k]) * 1024.0 / each;
                sum += bytes;
                list += (list.empty() ? "" : ",") + std::to_string(long(bytes));
            }
            std::printf("result bytes_per_connection=%.0f bytes_per_connection_nodes=%s\n",
                        sum / double(o.serverPids.size()), list.c_str());
        } else {
            std::printf("result rss_before_kb=%ld rss_after_kb=%ld bytes_per_connection=%.0f\n",
                        rssBefore, rssAfter, double(rssAfter - rssBefore) * 1024.0 / o.clients);
        }
    } else if (exitCode == 0 && o.task == "hold") {
        control.messagesPerClient = 1;
        control.intervalNs = 1000000; // within a millisecond or so
        control.sending = true;
        const bool all = waitFor([&]() { return control.delivered.load() >= o.clients; }, 60);
        std::printf("result held=%d delivered=%lld\n", all ? o.clients : 0,
                    static_cast<long long>(control.delivered.load()));
        if (!all)
            exitCode = 1;
    } else if (exitCode == 0 && (o.task == "throughput" || o.task == "soak")) {
        control.sending = true;
        if (o.task == "soak")
            control.churn = true;
        sleepSeconds(o.warmup);
        windowCpu = cpuSeconds();
        serverCpu[0] = SampleCpu(o.serverPid);
        const std::int64_t windowStart = NowNs();
        control.windowStartNs = windowStart;
        control.windowEndNs = windowStart + std::int64_t(o.duration * 1e9);
        if (o.task == "soak") {
            const long first = rssKb(o.serverPid);
            samples.push_back(first);
            for (double t = 0; t < o.duration; t += o.sampleEvery) {
                sleepSeconds(std::min(o.sampleEvery, o.duration - t));
                samples.push_back(rssKb(o.serverPid));
                std::fprintf(stderr, "soak: %.0f s, %d online, %lld delivered, server rss %ld kB\n",
                             t + o.sampleEvery, control.ready.load(),
                             static_cast<long long>(control.delivered.load()), samples.back());
            }
        } else {
            sleepSeconds(o.duration);
        }
        windowCpu = cpuSeconds() - windowCpu;
        serverCpu[1] = SampleCpu(o.serverPid);
        control.sending = false;
        control.churn = false;
        // Let what is on its way arrive; in the soak, bring everybody back for their
        // offline messages.
        if (o.task == "soak")
            control.reconnectAll = true;
        waitFor([&]() { return control.ready.load() == total; }, 60);
        waitFor([&]() { return NowNs() - control.lastDeliveryNs.load() > 3000000000LL; },
                o.drainSeconds);
    }

    control.stop = true;
    for (auto& t : threads)
        t.join();

    if (o.task == "throughput" || o.task == "soak") {
        WorkerStats all;
        for (auto& w : workers) {
            const WorkerStats& s = w->stats();
            all.sent += s.sent;
            all.sentInWindow += s.sentInWindow;
            all.deliveredLive += s.deliveredLive;
            all.deliveredOffline += s.deliveredOffline;
            all.deliveredInWindow += s.deliveredInWindow;
            all.storedAnswers += s.storedAnswers;
            all.unknownAnswers += s.unknownAnswers;
            all.loginFailures += s.loginFailures;
            all.reconnects += s.reconnects;
            all.searchesSent += s.searchesSent;
            all.searchAnswers += s.searchAnswers;
            all.searchAnswersFound += s.searchAnswersFound;
            all.latencyUs.insert(all.latencyUs.end(), s.latencyUs.begin(), s.latencyUs.end());
        }
        std::uint64_t lost = 0;
        std::uint64_t duplicated = 0;
        for (const Client& c : clients)
            for (std::uint32_t q = 0; q < c.sent; ++q) {
                lost += c.delivered[q] == 0;
                duplicated += c.delivered[q] > 1;
            }
        // A message of the window that never arrived live (the server held it past the drain)
        // counts as later than every one that did: a stalled server shows no latency at all.
        const std::uint64_t missing =
            all.sentInWindow > all.latencyUs.size() ? all.sentInWindow - all.latencyUs.size() : 0;
        if (o.task == "throughput")
            all.latencyUs.insert(all.latencyUs.end(), missing, NeverUs);
        const auto ms = [](double v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", v);
            return v >= NeverUs / 1000.0 ? std::string("inf") : std::string(text);
        };
        const double p50 = percentile(all.latencyUs, 0.50);
        const double p99 = percentile(all.latencyUs, 0.99);
        std::printf("result offered_per_s=%.0f sent_per_s=%.0f delivered_per_s=%.0f p50_ms=%s "
                    "p99_ms=%s not_delivered=%llu\n",
                    o.rate, double(all.sentInWindow) / o.duration,
                    double(all.deliveredInWindow) / o.duration, ms(p50).c_str(), ms(p99).c_str(),
                    static_cast<unsigned long long>(missing));
        std::printf("result sent=%llu delivered_live=%llu delivered_offline=%llu stored=%llu "
                    "unknown=%llu lost=%llu duplicated=%llu reconnects=%llu login_failures=%llu\n",
                    static_cast<unsigned long long>(all.sent),
                    static_cast<unsigned long long>(all.deliveredLive),
                    static_cast<unsigned long long>(all.deliveredOffline),
                    static_cast<unsigned long long>(all.storedAnswers),
                    static_cast<unsigned long long>(all.unknownAnswers),
                    static_cast<unsigned long long>(lost),
                    static_cast<unsigned long long>(duplicated),
                    static_cast<unsigned long long>(all.reconnects),
                    static_cast<unsigned long long>(all.loginFailures));
        // Whether the generator itself was the limit: its CPU as a share of its threads.
        std::printf("result load_cpu_s=%.2f load_threads=%d load_busy_pct=%.0f\n", windowCpu,
                    o.threads, 100.0 * windowCpu / (o.duration * o.threads));
        if (o.serverPid > 0)
            std::printf("result %s\n", CpuReport(serverCpu[0], serverCpu[1], o.duration).c_str());
        if (o.task == "throughput" && o.searchPhase > 0)
            printPhases(workers);
        if (o.searchers > 0)
            std::printf("result searches_sent=%llu search_answers=%llu search_answers_found=%llu "
                        "found_per_s=%.1f\n",
                        static_cast<unsigned long long>(all.searchesSent),
                        static_cast<unsigned long long>(all.searchAnswers),
                        static_cast<unsigned long long>(all.searchAnswersFound),
                        double(all.searchAnswersFound) / o.duration);
        if (o.task == "soak") {
            long low = samples.empty() ? 0 : samples.front();
            long high = low;
            for (long s : samples) {
                low = std::min(low, s);
                high = std::max(high, s);
            }
            std::printf("result rss_first_kb=%ld rss_last_kb=%ld rss_min_kb=%ld rss_max_kb=%ld\n",
                        samples.empty() ? -1 : samples.front(),
                        samples.empty() ? -1 : samples.back(), low, high);
            std::string series;
            for (long s : samples)
                series += (series.empty() ? "" : ",") + std::to_string(s);
            std::printf("result rss_samples_kb=%s\n", series.c_str());
            if (lost || duplicated)
                exitCode = 1;
        }
    }
    return exitCode;
}
