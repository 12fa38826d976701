// footprint-sender: the scripted peer of the footprint benchmark. It logs in to kelvo-server
// (Kelvo wire protocol) or to an IRC server, waits until the receiving program is there, and
// then sends chat lines to it on command, at a steady pace.
//
//   footprint-sender --mode kelvo --port P --name NAME --password PW --to USER [--rate R]
//   footprint-sender --mode irc   --port P --name NICK --to NICK --channel #CHAN [--rate R]
//   footprint-sender --mode irc   --port P --name NICK --to NICK --query [--rate R]
//
// Kelvo: logs in ("cmdLI"), adds USER as a buddy ("cmdAB") and waits for "+LOn" USER; the
// lines are private messages ("cmdPM") to USER. IRC: registers, joins CHAN and waits until
// NICK is in it; the lines are PRIVMSG to CHAN. With --query the lines go to NICK itself (a
// private conversation), and the receiver is there once the server says it is online (ISON).
// Prints "ready" when the receiver is there. Then reads commands from standard input:
//   send N   sends N lines, then waits until the server has handled all of them (a search,
//            "cmdSU", or a PING behind them gets its answer) and prints "sent N TOTAL"
//   flood N  IRC: sends N lines as fast as the server takes them; prints "sent N FIRST_NS
//            LAST_NS", the steady-clock times (CLOCK_MONOTONIC) of the first and the last line
//            handed to the socket
//   quit     closes the connection and ends
// All lines have the same text apart from their number, and the same length in both modes.
// kelvo-server accepts 50 commands a second from one connection (burst 200), so the default
// rate stays below that; the same rate is used for IRC, so both receivers see the same flow.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

double nowS() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "footprint-sender: %s\n", what.c_str());
    std::exit(1);
}

struct Options {
    std::string mode;
    int port = 0;
    std::string name;
    std::string password;
    std::string to;
    std::string channel = "#footprint";
    bool query = false;
    double rate = 45;
};

class Peer {
public:
    explicit Peer(const Options& options)
        : m_options(options)
        , m_kelvo(options.mode == "kelvo") {}

    void connectToServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            fail("socket: " + std::string(std::strerror(errno)));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(m_options.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("connect to 127.0.0.1:" + std::to_string(m_options.port) + ": " +
                 std::strerror(errno));
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    // Logs in and waits until the receiver is there.
    void logIn() {
        if (m_kelvo) {
            write(" ## cmdLI /:/ " + m_options.name + " /:/ " + m_options.password + " /:/ 1.0");
            waitFor([](const std::string& in) { return in.find("Login=") != std::string::npos; },
                    30);
            if (m_in.find("Login=True") == std::string::npos)
                fail("the login was refused: " + m_in.substr(0, 200));
            m_in.clear();
            write(" ## cmdAB /:/ " + m_options.name + " /:/ " + m_options.to);
            const std::string online = "+LOn /$/ ";
            waitFor(
                [&](const std::string& in) { return containsNoCase(in, online + m_options.to); },
                120);
        } else {
            write("NICK " + m_options.name + "\r\nUSER " + m_options.name + " 0 * :footprint\r\n");
            waitFor([](const std::string& in) { return in.find(" 001 ") != std::string::npos; },
                    30);
            if (m_options.query) {
                // ISON answers with the nicks among those asked for that are online.
                for (;;) {
                    m_in.clear();
                    write("ISON " + m_options.to + "\r\n");
                    waitFor(
                        [](const std::string& in) { return in.find(" 303 ") != std::string::npos; },
                        30);
                    const std::size_t reply = m_in.find(" 303 ");
                    const std::size_t end = m_in.find("\r\n", reply);
                    if (containsNoCase(m_in.substr(reply, end - reply), ":" + m_options.to))
                        break;
                    pump(0.2);
                }
                m_in.clear();
                return;
            }
            write("JOIN " + m_options.channel + "\r\n");
            // The receiver is in the channel when the names list holds it or when it joins.
            waitFor(
                [&](const std::string& in) {
                    return containsNoCase(in, " " + m_options.to + " ") ||
                           containsNoCase(in, ":" + m_options.to + " ") ||
                           containsNoCase(in, "@" + m_options.to + " ") ||
                           containsNoCase(in, ":" + m_options.to + "!");
                },
                120);
        }
        m_in.clear();
    }

    void sendLines(int count) {
        const double interval = 1.0 / m_options.rate;
        double next = nowS();
        for (int i = 0; i < count; ++i) {
            const double wait = next - nowS();
            if (wait > 0)
                pump(wait);
            next += interval;
            char number[16];
            std::snprintf(number, sizeof number, "%06d", ++m_sent);
            const std::string words[] = {"Line",      number, "of", "the",      "footprint",
                                         "benchmark", "from", "a",  "scripted", "peer"};
            std::string text;
            const char* space = m_kelvo ? "%%" : " ";
            for (const std::string& word : words)
                text += (text.empty() ? "" : space) + word;
            if (m_kelvo)
                write(" ## cmdPM /:/ " + m_options.name + " /:/ " + m_options.to + " /:/ " + text +
                      " /:/ Arial /:/ 10 /:/ ");
            else
                write("PRIVMSG " + target() + " :" + text + "\r\n");
        }
        // The answer to a request behind the lines shows that the server has handled them.
        m_in.clear();
        const std::string token = "sync" + std::to_string(m_sent);
        if (m_kelvo) {
            write(" ## cmdSU /:/ " + m_options.name);
            waitFor([](const std::string& in) { return in.find("+SU") != std::string::npos; }, 60);
            // Relayed lines the server refused would show up as "+UNO"/"+UNV" answers.
            if (m_in.find("+UNO") != std::string::npos || m_in.find("+UNV") != std::string::npos)
                fail("the server did not deliver every line: " + m_in.substr(0, 200));
        } else {
            write("PING :" + token + "\r\n");
            waitFor([&](const std::string& in) { return in.find(token) != std::string::npos; }, 60);
        }
        m_in.clear();
        std::printf("sent %d %d\n", count, m_sent);
        std::fflush(stdout);
    }

    // IRC: the lines as fast as the server reads them, one write per few kilobytes.
    void floodLines(int count) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const long long first = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
        std::string batch;
        for (int i = 0; i < count; ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%06d", ++m_sent);
            batch += "PRIVMSG " + target() + " :Line " + number +
                     " of the footprint benchmark from a scripted peer\r\n";
            if (batch.size() >= 8192 || i + 1 == count) {
                write(batch);
                batch.clear();
                pump(0);
            }
        }
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const long long last = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
        std::printf("sent %d %lld %lld\n", count, first, last);
        std::fflush(stdout);
    }

    void close() { ::close(m_fd); }

    // Where the IRC lines go: the channel, or the receiver itself.
    const std::string& target() const { return m_options.query ? m_options.to : m_options.channel; }

private:
    static bool containsNoCase(const std::string& haystack, const std::string& needle) {
        if (needle.size() > haystack.size())
            return false;
        for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
            if (strncasecmp(haystack.data() + i, needle.data(), needle.size()) == 0)
                return true;
        return false;
    }

    void write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("send: " + std::string(std::strerror(errno)));
            done += std::size_t(n);
        }
    }

    // Reads what arrives for `seconds`, answering PINGs (IRC).
    void pump(double seconds) {
        const double end = nowS() + seconds;
        for (;;) {
            const double left = end - nowS();
            pollfd readable{m_fd, POLLIN, 0};
            if (poll(&readable, 1, left > 0 ? int(left * 1000) + 1 : 0) <= 0) {
                if (left <= 0)
                    return;
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0)
                fail("the server closed the connection");
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail("recv: " + std::string(std::strerror(errno)));
            }
            m_in.append(buffer, std::size_t(n));
            if (!m_kelvo)
                answerPings();
            // Only the tail matters for the waits; keep what is held bounded.
            if (m_in.size() > (1u << 20))
                m_in.erase(0, m_in.size() - (1u << 16));
        }
    }

    void answerPings() {
        std::size_t at = 0;
        while ((at = m_in.find("PING :", at)) != std::string::npos) {
            if (at == 0 || m_in[at - 1] == '\n') {
                const std::size_t end = m_in.find("\r\n", at);
                if (end == std::string::npos)
                    return;
                write("PONG " + m_in.substr(at + 5, end - at - 5) + "\r\n");
                m_in[at] = 'p'; // answered
            }
            ++at;
        }
    }

    template <typename Done>
    void waitFor(Done done, double seconds) {
        const double end = nowS() + seconds;
        while (!done(m_in)) {
            if (nowS() > end)
                fail("no answer within " + std::to_string(int(seconds)) +
                     " s; received: " + m_in.substr(0, 300));
            pump(0.05);
        }
    }

    Options m_options;
    bool m_kelvo;
    int m_fd = -1;
    int m_sent = 0;
    std::string m_in;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--query") {
            options.query = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            fail("no value for " + name);
        const std::string value = argv[i + 1];
        if (name == "--mode")
            options.mode = value;
        else if (name == "--port")
            options.port = std::atoi(value.c_str());
        else if (name == "--name")
            options.name = value;
        else if (name == "--password")
            options.password = value;
        else if (name == "--to")
            options.to = value;
        else if (name == "--channel")
            options.channel = value;
        else if (name == "--rate")
            options.rate = std::atof(value.c_str());
        else
            fail("unknown option " + name);
    }
    if ((options.mode != "kelvo" && options.mode != "irc") || options.port <= 0 ||
        options.name.empty() || options.to.empty() || options.rate <= 0)
        fail("usage: footprint-sender --mode kelvo|irc --port P --name NAME [--password PW] "
             "--to USER [--channel #CHAN | --query] [--rate R]");

    Peer peer(options);
    peer.connectToServer();
    peer.logIn();
    std::printf("ready\n");
    std::fflush(stdout);

    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        int count = 0;
        if (std::sscanf(line, "send %d", &count) == 1 && count > 0)
            peer.sendLines(count);
        else if (options.mode == "irc" && std::sscanf(line, "flood %d", &count) == 1 && count > 0)
            peer.floodLines(count);
        else if (std::strncmp(line, "quit", 4) == 0)
            break;
    }
    peer.close();
    return 0;
}
