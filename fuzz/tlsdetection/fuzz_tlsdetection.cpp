// The first bytes a client sends on the server's one port:
//  - the kind is decided by the first byte alone: a cut anywhere in the first arrival gives the
//    answer of the whole, nothing is decided before a byte came (unless the peer closed), a
//    plain-text command is always plain text and TLS is never chosen without the handshake
//    record's byte (or without TLS set up);
//  - bytes taken as TLS go through the server's real handshake (its context, its channel) over
//    a socket pair: whatever they hold, without the client's keys the handshake cannot finish,
//    and once they end it fails instead of waiting.
// Input: the bytes the client sends before it closes its side.

#include "socketchannel.h"
#include "tlscontext.h"
#include "tlsdetection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QString>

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

// The server's context with a certificate made once, in a folder of its own.
const TlsContext& serverContext() {
    static TlsContext* context = [] {
        char folder[] = "/tmp/fuzz-tlsdetection-XXXXXX";
        check(::mkdtemp(folder) != nullptr, "a folder for the certificate");
        auto* made = new TlsContext;
        QString error;
        const QString database = QString::fromLocal8Bit(folder) + QStringLiteral("/fuzz.db");
        check(made->setUp({}, {}, database, &error), "a self-signed certificate");
        QDir(QString::fromLocal8Bit(folder)).removeRecursively(); // loaded: the files can go
        return made;
    }();
    return *context;
}

void checkClassification(QByteArrayView input) {
    using TlsDetection::Kind;
    for (const bool tls : {false, true}) {
        check(TlsDetection::classify({}, false, tls) == Kind::Undecided,
              "nothing decided before the first byte");
        check(TlsDetection::classify({}, true, tls) == Kind::Plain,
              "a peer closed before its first byte is plain text");
        if (input.isEmpty())
            continue;
        const Kind whole = TlsDetection::classify(input, true, tls);
        check(whole != Kind::Undecided, "a byte decides");
        for (qsizetype cut = 1; cut <= qMin<qsizetype>(input.size(), 64); ++cut)
            check(TlsDetection::classify(input.first(cut), false, tls) == whole,
                  "every cut of the first arrival gives the answer of the whole");
        if (whole == Kind::Tls)
            check(tls && static_cast<unsigned char>(input.front()) == TlsDetection::HandshakeRecord,
                  "TLS only with TLS set up and a handshake record's byte first");
        if (input.startsWith(" ## ") || !tls)
            check(whole == Kind::Plain, "a plain-text command is plain text");
    }
}

void checkHandshake(QByteArrayView input) {
    int pair[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) == 0, "a socket pair");
    // The bytes fit the pair's buffer at once: the client's side is then closed, as a client
    // that sent them and went away.
    qsizetype written = 0;
    while (written < input.size()) {
        const ssize_t n =
            ::send(pair[1], input.data() + written, size_t(input.size() - written), MSG_NOSIGNAL);
        check(n > 0, "the socket pair takes the input");
        written += n;
    }
    ::shutdown(pair[1], SHUT_WR);

    SocketChannel channel(pair[0]);
    SSL* ssl = serverContext().accept(pair[0]);
    check(ssl != nullptr, "a TLS session for the socket");
    channel.attachTls(ssl);
    char answer[16384];
    bool failed = false;
    for (int step = 0; step < 32 && !failed; ++step) {
        QString error;
        const SocketChannel::HandshakeResult result = channel.handshake(&error);
        check(result != SocketChannel::HandshakeResult::Done,
              "no handshake finishes without the client's keys");
        failed = result == SocketChannel::HandshakeResult::Failed;
        if (failed)
            check(!error.isEmpty(), "a failed handshake says why");
        // The server's answer is read away, so that it never waits for room to write.
        while (::recv(pair[1], answer, sizeof answer, 0) > 0) {
        }
    }
    check(failed, "the handshake fails once the client's bytes ended");
    ::close(pair[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // More than a socket pair's buffer holds says nothing more about the first bytes.
    const QByteArrayView input(reinterpret_cast<const char*>(data),
                               qsizetype(qMin<size_t>(size, 64 * 1024)));
    checkClassification(input);
    if (TlsDetection::classify(input, true, true) == TlsDetection::Kind::Tls)
        checkHandshake(input);
    return 0;
}
