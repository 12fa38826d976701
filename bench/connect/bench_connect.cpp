// How much longer the client takes to be connected to a plain-protocol server on this machine
// now that it tries TLS first: the session's connection (TLS attempt, then plain text on a new
// connection) against the yardstick, a plain TCP connection to the same server, in the same
// run. Two plain servers: one that closes a connection it cannot read (the step to plain text
// follows at once) and one that waits silently for a separator (the step follows the
// handshake's deadline). Prints min / median / max of the repetitions, the ratios of the medians
// and the difference, which is what a user waits for in addition (goal: a fraction of a
// second).

#include "common/ratioreport.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

class NoBoxes : public MessageService {
public:
    int ShowMessage(const QString&, int, const QString&, QObject*) override { return MsgBox::No; }
};

// A plain-protocol server on 127.0.0.1 that reads everything; a connection whose first byte
// is a TLS handshake record is closed or left unanswered.
class PlainServer {
public:
    explicit PlainServer(bool closesGarbage)
        : m_closesGarbage(closesGarbage) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* next = m_server.nextPendingConnection()) {
                QObject::connect(next, &QTcpSocket::readyRead, [this, next] {
                    const QByteArray bytes = next->readAll();
                    if (m_closesGarbage && bytes.startsWith(char(0x16)))
                        next->abort();
                });
                QObject::connect(next, &QTcpSocket::disconnected, next, &QObject::deleteLater);
            }
        });
    }
    QString hostText() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }

private:
    bool m_closesGarbage;
    QTcpServer m_server;
};

// Runs the event loop until `done` is signalled (or ten seconds pass).
template <class Sender, class Signal>
void waitFor(Sender* sender, Signal signal) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_PlainTcp(benchmark::State& state) {
    PlainServer server(true);
    for (auto _ : state) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        waitFor(&socket, &QTcpSocket::connected);
        socket.abort();
    }
}

void sessionTo(benchmark::State& state, bool closesGarbage) {
    PlainServer server(closesGarbage);
    NoBoxes boxes;
    ErrorReporter reporter(boxes);
    Dispatcher dispatcher(boxes, reporter);
    Session session(dispatcher);
    for (auto _ : state) {
        session.connectToHost(server.hostText());
        waitFor(&session, &Session::connected);
        if (!session.isConnected())
            state.SkipWithError("not connected");
        session.closeSocket();
    }
}

void BM_SessionClosingServer(benchmark::State& state) {
    sessionTo(state, true);
}
void BM_SessionSilentServer(benchmark::State& state) {
    sessionTo(state, false);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!RatioReport::initialize(
            argc, argv,
            {RatioReport::Interleaved, RatioReport::AggregatesOnly, "--benchmark_repetitions=7"}))
        return 1;
    for (auto* b :
         {benchmark::RegisterBenchmark("plain_tcp_connect", BM_PlainTcp),
          benchmark::RegisterBenchmark("session_server_closes_tls", BM_SessionClosingServer),
          benchmark::RegisterBenchmark("session_server_silent_on_tls", BM_SessionSilentServer)})
        RatioReport::withSpread(b)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    RatioReport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    const double yardstick = reporter.seconds("plain_tcp_connect");
    std::printf("plain_tcp_connect: min %.3f / median %.3f / max %.3f ms\n",
                reporter.minSeconds("plain_tcp_connect") * 1e3, yardstick * 1e3,
                reporter.maxSeconds("plain_tcp_connect") * 1e3);
    for (const char* name : {"session_server_closes_tls", "session_server_silent_on_tls"}) {
        const double measured = reporter.seconds(name);
        std::printf("%s: min %.3f / median %.3f / max %.3f ms; %.1f x the plain TCP connection, "
                    "%.3f ms more\n",
                    name, reporter.minSeconds(name) * 1e3, measured * 1e3,
                    reporter.maxSeconds(name) * 1e3, RatioReport::ratio(measured, yardstick),
                    (measured - yardstick) * 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
