// What a client may send after the TLS handshake, through the server's record layer: records
// sealed by a real peer (a second layer with the secrets the other way round) mixed with bytes
// made up, cut into arrivals anywhere:
//  - the layer hands over exactly the plaintext the peer sealed, in order, up to the first
//    made-up byte, and never more than that, whatever the cuts;
//  - a session fails or ends only after made-up bytes (a made-up record passes the AEAD only
//    by forging its tag), says so once it has handed over what came before, and stays so.
// Input: the suite (one byte), a seed for the cuts (four bytes), then steps: a byte of kind
// (even: sealed data, odd: made-up bytes), a byte of length (times 64 for sealed data), and
// that many bytes.

#include "tlsrecordlayer.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const auto suite = TlsRecordLayer::Suite(data[0] % 3);
    uint32_t state = (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                      uint32_t(data[4]) << 24) |
                     1u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    data += 5;
    size -= 5;

    // The wire as the server's socket gets it, and the plaintext a correct layer hands over.
    int peerPair[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, peerPair) == 0, "a socket pair");
    const QByteArray client(int(TlsRecordLayer::secretBytes(suite)), '\x11');
    const QByteArray server(int(TlsRecordLayer::secretBytes(suite)), '\x22');
    QByteArray wire;
    QByteArray expected;
    bool madeUp = false;
    {
        // The peer: its write key is the server's read key.
        TlsRecordLayer peer(peerPair[0], suite, server, client);
        size_t at = 0;
        while (at + 2 <= size) {
            const bool sealed = data[at] % 2 == 0;
            const size_t length = sealed ? size_t(data[at + 1]) * 64 : data[at + 1];
            at += 2;
            const size_t available = qMin(length, size - at);
            QByteArray bytes;
            if (sealed) {
                // Sealed data repeats the input's bytes to reach its length cheaply.
                for (size_t i = 0; i < length; ++i)
                    bytes.append(char(available ? data[at + i % available] : 'k'));
            } else {
                bytes = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(available));
            }
            at += available;
            if (sealed) {
                qsizetype taken = 0;
                int error = 0;
                check(peer.write(bytes, &taken, &error) == TlsRecordLayer::WriteResult::AllSent,
                      "the peer seals");
                char chunk[65536];
                ssize_t n = 0;
                while ((n = ::recv(peerPair[1], chunk, sizeof chunk, 0)) > 0)
                    wire.append(chunk, n);
                if (!madeUp)
                    expected += bytes;
            } else if (!bytes.isEmpty()) {
                wire += bytes;
                madeUp = true;
            }
        }
    }
    ::close(peerPair[0]);
    ::close(peerPair[1]);

    int pair[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) == 0, "a socket pair");
    int buffer = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    QByteArray got;
    bool over = false; // ended or failed
    {
        TlsRecordLayer layer(pair[0], suite, client, server);
        static char readBuffer[64 * 1024];
        static const qsizetype cuts[] = {1, 5, 21, 300, 16406, 40000};
        qsizetype at = 0;
        while (at < wire.size() && !over) {
            const qsizetype most = cuts[next() % (sizeof cuts / sizeof cuts[0])];
            const qsizetype piece = qMin(wire.size() - at, qsizetype(1 + next() % most));
            check(::send(pair[1], wire.constData() + at, size_t(piece), 0) == piece,
                  "the socket takes a piece");
            at += piece;
            for (;;) {
                const ssize_t n = layer.read(readBuffer, sizeof readBuffer);
                if (n > 0) {
                    got.append(readBuffer, n);
                    check(expected.startsWith(got),
                          "only what was sealed before the made-up bytes, in order");
                    continue;
                }
                if (n == 0 || errno == EPROTO) {
                    over = true;
                    check(madeUp, "a session ends or fails only for made-up bytes");
                    check(!layer.endPending(), "the end is reported once");
                    const ssize_t again = layer.read(readBuffer, sizeof readBuffer);
                    check(again == n && (n == 0 || errno == EPROTO), "and stays so");
                }
                break;
            }
        }
    }
    ::close(pair[0]);
    ::close(pair[1]);
    if (!madeUp)
        check(got == expected, "all of it when nothing was made up");
    return 0;
}
