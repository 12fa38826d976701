#pragma once

// One worker thread of the load generator: an epoll loop over its share of the clients, which
// connects and logs them in, sends their messages at the set rate, reads what arrives, and in
// the soak run disconnects and reconnects them at random.

#include "loadclient.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

std::int64_t NowNs();

// Shared by the main thread (which steers the phases) and the workers.
typedef struct ssl_ctx_st SSL_CTX;

// How a Kelvo client reaches the server.
enum class Transport { Plain, Tls, TlsFramed };

struct LoadControl {
    Protocol protocol = Protocol::Kelvo;
    Transport transport = Transport::Plain;
    SSL_CTX* tls = nullptr; // the TLS modes' client context
    std::string host = "127.0.0.1";
    int port = 6668;
    int sourceAddresses = 8; // clients bind to 127.0.0.1 ... 127.0.0.N, spreading ports
    int textSize = 64;
    int maxConnectsInFlight = 64; // per worker
    bool reconnect = false;       // soak: a closed connection comes back after a pause

    std::atomic<bool> stop{false};
    std::atomic<bool> sending{false};
    std::atomic<std::int64_t> intervalNs{1000000000}; // between two messages of one client
    std::atomic<std::uint32_t> messagesPerClient{std::numeric_limits<std::uint32_t>::max()};
    std::atomic<std::int64_t> windowStartNs{std::numeric_limits<std::int64_t>::max()};
    std::atomic<std::int64_t> windowEndNs{std::numeric_limits<std::int64_t>::max()};
    std::atomic<bool> churn{false};          // soak: random disconnects
    double disconnectsPerClientSecond = 0.0; // soak: how often a client leaves
    std::atomic<bool> reconnectAll{false};   // soak end: everybody back, at once
    // Searchers: texts searched in turn, the burst at the window's start, then the interval.
    std::vector<std::string> searchTexts;
    int searchBurst = 0;
    std::int64_t searchIntervalNs = 0;
    // With a phase length, the window alternates: searchers search in the even phases only,
    // and the latency of each message goes to its phase by when it was sent. A message sent
    // in the first guard time of a phase goes to neither (what the phase before left queued).
    std::int64_t searchPhaseNs = 0;
    std::int64_t phaseGuardNs = 0;
    // Of a time in the window: the number of its phase (even: searching, odd: not), -1 in a
    // guard or outside.
    int phaseOf(std::int64_t t, bool withGuard) const;

    std::atomic<int> ready{0};    // clients logged in right now
    std::atomic<int> failures{0}; // connections lost or refused unexpectedly
    std::atomic<std::int64_t> delivered{0};
    std::atomic<std::int64_t> lastDeliveryNs{0};
};

struct WorkerStats {
    std::uint64_t sent = 0;
    std::uint64_t sentInWindow = 0;
    std::uint64_t deliveredLive = 0;
    std::uint64_t deliveredOffline = 0;
    std::uint64_t deliveredInWindow = 0;
    std::uint64_t storedAnswers = 0;  // "+UNO"
    std::uint64_t unknownAnswers = 0; // "+UNV" / 401
    std::uint64_t loginFailures = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t searchesSent = 0;
    std::uint64_t searchAnswers = 0;      // "+SU"
    std::uint64_t searchAnswersFound = 0; // of them, with names in
    std::vector<std::uint32_t> latencyUs; // of live deliveries of messages sent in the window
    // With phases: the same by the phase the message was sent in, and the messages sent in
    // each phase (both indexed by the phase's number).
    std::vector<std::vector<std::uint32_t>> phaseLatencyUs;
    std::vector<std::uint64_t> phaseSent;
};

class LoadWorker {
public:
    LoadWorker(LoadControl& control, std::vector<Client>& clients, std::vector<int> mine,
               unsigned seed);
    ~LoadWorker();
    void run();
    const WorkerStats& stats() const { return m_stats; }

private:
    void tick(std::int64_t now);
    void startConnect(Client& c, std::int64_t now);
    void onEvent(Client& c, std::uint32_t events, std::int64_t now);
    void onConnected(Client& c, std::int64_t now);
    void continueHandshake(Client& c, std::int64_t now);
    void loggedOn(Client& c, std::int64_t now);
    // A Kelvo command as the plain protocol writes it (" ## cmd..."), framed when framed.
    void command(Client& c, const std::string& text);
    ssize_t rawRead(Client& c, char* buffer, std::size_t size);
    ssize_t rawWrite(Client& c, const char* data, std::size_t size);
    void parseFrames(Client& c, std::int64_t now);
    void onReadable(Client& c, std::int64_t now);
    void closeClient(Client& c, std::int64_t now, bool expected);
    void write(Client& c, const std::string& bytes);
    void flushOut(Client& c);
    void updateEvents(Client& c);
    void sendMessage(Client& c, std::int64_t now);
    void sendSearches(Client& c, std::int64_t now);
    void startDrain(Client& c);

    void parseKelvo(Client& c, std::int64_t now, bool quiet);
    bool kelvoTailComplete(const Client& c, const char* rec, std::size_t len) const;
    void handleKelvo(Client& c, const char* rec, std::size_t len, std::int64_t now);
    void parseIrc(Client& c, std::int64_t now);
    void handleIrc(Client& c, const char* line, std::size_t len, std::int64_t now);
    void markDelivered(const char* text, std::size_t len, bool live, std::int64_t now);
    void becameReady(Client& c, std::int64_t now);

    LoadControl& m_control;
    std::vector<Client>& m_clients;
    std::vector<int> m_mine;
    int m_epoll = -1;
    int m_inFlight = 0;
    std::mt19937_64 m_random;
    WorkerStats m_stats;
    std::int64_t m_lastTick = 0;
};
