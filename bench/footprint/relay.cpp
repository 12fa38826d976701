// footprint-relay: a stand-in IM server for the flood measurement of the footprint benchmark.
// It speaks the plain wire protocol to one client: answers its login, and then, on command,
// writes chat lines into the client's connection as fast as the socket takes them (the real
// server limits each sender to 50 lines a second, which is the point of the slow measurement,
// not of this one).
//
//   footprint-relay --port-file FILE --peer NAME
//
// Listens on 127.0.0.1 (a free port, written to FILE), takes one plain client, answers "cmdLI" with
// "+LI Login=True", "+SO" and a buddy list holding NAME, online, and prints "ready". Then reads
// commands from standard input:
//   pm N       writes N "+PM" lines from NAME
//   invite R   writes "+CI" (an invitation from NAME to room R); when the client accepts
//              ("cmdCO"), answers "+CDet" with the client's user and NAME and prints "entered"
//   cm N       writes N "+CM" lines from NAME
//   quit       closes the connection and ends
// After pm and cm it prints "sent N FIRST_NS LAST_NS": the steady-clock times (CLOCK_MONOTONIC,
// nanoseconds) of the first and the last byte handed to the socket.
// Every line has the same text apart from its number, as footprint-sender writes them.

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

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "footprint-relay: %s\n", what.c_str());
    std::exit(1);
}

class Relay {
public:
    Relay(std::string peer)
        : m_peer(std::move(peer)) {}

    int listenOn(const std::string& portFile) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener < 0)
            fail("socket: " + std::string(std::strerror(errno)));
        const int one = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0)
            fail("listen: " + std::string(std::strerror(errno)));
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(address.sin_port);
        FILE* file = std::fopen(portFile.c_str(), "w");
        if (!file)
            fail("cannot write " + portFile);
        std::fprintf(file, "%d\n", port);
        std::fclose(file);
        return port;
    }

    // Takes the client and answers its login.
    // The client tries TLS first: a connection that opens with a TLS handshake record (0x16)
    // is closed, as a plain server would end it, and the client's plain one comes next.
    void acceptClient() {
        for (;;) {
            m_client = ::accept(m_listener, nullptr, nullptr);
            if (m_client < 0)
                fail("accept: " + std::string(std::strerror(errno)));
            const int one = 1;
            setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            pollfd readable{m_client, POLLIN, 0};
            if (poll(&readable, 1, 120000) <= 0)
                fail("the client sent nothing within 120 s");
            char first = 0;
            const ssize_t n = ::recv(m_client, &first, 1, MSG_PEEK);
            if (n == 1 && first != '\x16')
                break;
            ::close(m_client);
        }
        waitFor([](const std::string& in) { return in.find("cmdLI /:/ ") != std::string::npos; },
                120);
        const std::size_t at = m_in.find("cmdLI /:/ ") + 10;
        const std::size_t end = m_in.find(" /:/ ", at);
        m_user = m_in.substr(at, end == std::string::npos ? std::string::npos : end - at);
        m_in.clear();
        write(" ## +LI /$/ Login=True ## +SO /$/  /$/ 10 /$/ True ## +BL /$/ n %/ " + m_peer);
    }

    void lines(const char* code, int count) {
        const long long first = nowNs();
        std::string batch;
        for (int i = 0; i < count; ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%06d", ++m_sent);
            batch += std::string(" ## ") + code + " /$/ " + m_peer + " /$/ Line%%" + number +
                     "%%of%%the%%footprint%%benchmark%%from%%a%%scripted%%peer /$/ Arial /$/ 10 "
                     "/$/ ";
            // Handed over in pieces of a few kilobytes, as a server's writes come.
            if (batch.size() >= 8192 || i + 1 == count) {
                write(batch);
                batch.clear();
            }
            pump(0);
        }
        const long long last = nowNs();
        std::printf("sent %d %lld %lld\n", count, first, last);
        std::fflush(stdout);
    }

    void invite(const std::string& room) {
        m_in.clear();
        write(" ## +CI /$/ " + m_peer + " /$/ " + room + " /$/ come%%in");
        waitFor([](const std::string& in) { return in.find("cmdCO /:/ ") != std::string::npos; },
                120);
        m_in.clear();
        write(" ## +CDet /$/  :/ " + m_user + " :/ " + m_peer);
        std::printf("entered\n");
        std::fflush(stdout);
    }

    // Reads what the client sends for `seconds` (0: what is there now).
    void pump(double seconds) {
        const long long end = nowNs() + (long long)(seconds * 1e9);
        for (;;) {
            const long long left = end - nowNs();
            pollfd readable{m_client, POLLIN, 0};
            if (poll(&readable, 1, left > 0 ? int(left / 1000000) + 1 : 0) <= 0) {
                if (left <= 0)
                    return;
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(m_client, buffer, sizeof buffer, 0);
            if (n == 0)
                fail("the client closed the connection");
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail("recv: " + std::string(std::strerror(errno)));
            }
            m_in.append(buffer, std::size_t(n));
            if (m_in.size() > (1u << 20))
                m_in.erase(0, m_in.size() - (1u << 16));
        }
    }

    void close() {
        ::close(m_client);
        ::close(m_listener);
    }

private:
    // Blocks until the socket has taken every byte, reading what the client sends meanwhile.
    void write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd both{m_client, POLLOUT | POLLIN, 0};
            poll(&both, 1, -1);
            if (both.revents & POLLIN)
                pump(0);
            if (!(both.revents & POLLOUT))
                continue;
            const ssize_t n =
                ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                fail("send: " + std::string(std::strerror(errno)));
            done += std::size_t(n);
        }
    }

    template <typename Done>
    void waitFor(Done done, double seconds) {
        const long long end = nowNs() + (long long)(seconds * 1e9);
        while (!done(m_in)) {
            if (nowNs() > end)
                fail("no answer within " + std::to_string(int(seconds)) +
                     " s; received: " + m_in.substr(0, 300));
            pump(0.05);
        }
    }

    std::string m_peer;
    std::string m_user;
    int m_listener = -1;
    int m_client = -1;
    int m_sent = 0;
    std::string m_in;
};

} // namespace

int main(int argc, char** argv) {
    std::string portFile;
    std::string peer = "footprintpeer";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--port-file")
            portFile = argv[i + 1];
        else if (name == "--peer")
            peer = argv[i + 1];
        else
            fail("unknown option " + name);
    }
    if (portFile.empty())
        fail("usage: footprint-relay --port-file FILE [--peer NAME]");

    Relay relay(peer);
    relay.listenOn(portFile);
    relay.acceptClient();
    std::printf("ready\n");
    std::fflush(stdout);

    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        int count = 0;
        char room[64] = {};
        if (std::sscanf(line, "pm %d", &count) == 1 && count > 0)
            relay.lines("+PM", count);
        else if (std::sscanf(line, "cm %d", &count) == 1 && count > 0)
            relay.lines("+CM", count);
        else if (std::sscanf(line, "invite %63s", room) == 1)
            relay.invite(room);
        else if (std::strncmp(line, "quit", 4) == 0)
            break;
        relay.pump(0);
    }
    relay.close();
    return 0;
}
