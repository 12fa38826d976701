#pragma once

// The load generator's simulated clients: one non-blocking TCP connection each, speaking
// either the Kelvo wire protocol (cmdRA, cmdLI, cmdPM; "+PM", "+UNO", "+OM" back) in plain
// text, inside TLS, or framed inside TLS with "kelvo/1", or IRC (NICK/USER, PRIVMSG) against
// an IRC server. Clients come in pairs (2k, 2k+1) that write to
// each other; both members of a pair live on the same worker thread, so the receiver can mark
// the sender's message as delivered without locks.

#include <cstdint>
#include <string>
#include <vector>

typedef struct ssl_st SSL;

enum class Protocol { Kelvo, Irc };

struct Client {
    enum class State {
        Offline,    // no connection (not started yet, or away in the soak run)
        Connecting, // connect() in progress
        Handshake,  // TLS handshake in progress
        Registering,
        LoggingIn,
        Ready,    // logged in: sends and receives messages
        Draining, // half-closed by us: reads until the server closes
    };

    int index = 0;
    int partner = 0;
    int port = 0; // the server's port; 0: LoadControl::port
    int fd = -1;
    SSL* ssl = nullptr; // TLS modes, once connected
    State state = State::Offline;
    std::string name;
    std::string partnerName;

    std::string in;  // received bytes not yet handled
    std::string out; // bytes the socket did not take yet
    std::int64_t lastDataNs = 0;
    std::int64_t nextSendNs = 0;
    std::int64_t reconnectAtNs = 0;
    bool wantRegister = false;
    bool everReady = false;

    // A searcher sends no messages: it searches users at its own rate from the start of the
    // measured window (a burst first), as one user searching as fast as the server lets them.
    bool searcher = false;
    std::uint32_t searchesSent = 0;
    std::int64_t nextSearchNs = 0;

    // Messages this client sent: how often each arrived at the partner (live or offline).
    std::uint32_t sent = 0;
    std::vector<std::uint8_t> delivered;
};

// Message text: "m" sender "_" sequence "_" send time (ns, hex) "_" padding; no spaces.
std::string MessageText(int sender, std::uint32_t sequence, std::int64_t sentNs, int size);
// The sender, sequence and send time of a message text; false when it is not one.
bool ParseMessageText(const char* text, std::size_t length, int* sender, std::uint32_t* sequence,
                      std::int64_t* sentNs);

std::string ClientName(const std::string& prefix, int index);
