#pragma once

// The hostile end of the client's connection: a scripted server on 127.0.0.1 that takes one
// client and writes what the test tells it to, in order. Large floods are produced piece by piece
// as the socket drains (at most a few hundred KiB wait in its write buffer), so that the test's own
// buffers do not count as the client's memory.
//
// LoopProbe measures what the user would feel during a case: a timer that should fire every
// few milliseconds notes its worst lateness (how long the event loop did not answer), and the
// process's peak resident memory is read from /proc/self/status (VmHWM, reset at the start).

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

namespace Hostile {

// The server runs in a thread of its own, so that producing and writing a flood does not take
// turns with the client's event loop: the client's thread is the client's, as it would be
// against a remote server.
class HostilePeer {
public:
    // Returns the next piece of a flood; an empty piece ends it. Called in the server's thread.
    using Source = std::function<QByteArray()>;

    HostilePeer() {
        m_thread.start();
        m_worker = new Worker(*this);
        m_worker->moveToThread(&m_thread);
        // The worker and its sockets go in their own thread as it finishes; a deleteLater
        // queued before quit() could come after the quit and never run.
        QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        QSemaphore listening;
        QMetaObject::invokeMethod(m_worker, [this, &listening] {
            m_worker->listen();
            listening.release();
        });
        listening.acquire();
    }
    ~HostilePeer() {
        m_thread.quit();
        m_thread.wait();
    }
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    QString hostText() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // Writes `bytes` as they are, after whatever was asked before.
    void send(const QByteArray& bytes) {
        QMetaObject::invokeMethod(m_worker, [this, bytes] { m_worker->send(bytes); });
    }
    // Starts a flood; it goes on by itself as the client reads.
    void stream(Source source) {
        m_streaming = true;
        QMetaObject::invokeMethod(m_worker,
                                  [this, source = std::move(source)] { m_worker->stream(source); });
    }
    // True while the flood has pieces left or bytes not yet taken by the kernel.
    bool streaming() const { return m_streaming; }
    // Bytes of the current flood handed to the socket.
    qint64 streamed() const { return m_streamed; }
    // Everything the client sent.
    QByteArray received() const {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

private:
    class Worker : public QObject {
    public:
        explicit Worker(HostilePeer& peer)
            : m_peer(peer) {}

        void listen() {
            auto* server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost, 0);
            m_peer.m_port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, this, [this, server] {
                while (QTcpSocket* next = server->nextPendingConnection()) {
                    next->setParent(this);
                    m_client = next;
                    QObject::connect(next, &QTcpSocket::readyRead, this, [this, next] {
                        const QByteArray bytes = next->readAll();
                        // A plain-protocol server: the client's TLS attempt is garbage to it,
                        // and the connection goes; the client then speaks plain text.
                        if (!next->property("spoke").toBool()) {
                            next->setProperty("spoke", true);
                            if (bytes.startsWith(char(0x16))) {
                                next->abort();
                                return;
                            }
                        }
                        QMutexLocker lock(&m_peer.m_mutex);
                        m_peer.m_received += bytes;
                    });
                    QObject::connect(next, &QTcpSocket::bytesWritten, this, &Worker::pump);
                }
            });
        }
        void send(const QByteArray& bytes) {
            if (m_client)
                m_client->write(bytes);
        }
        void stream(const Source& source) {
            m_source = source;
            m_peer.m_streamed = 0;
            pump();
        }

    private:
        static constexpr qint64 MaxWaiting = 256 * 1024;

        void pump() {
            while (m_source && m_client && m_client->bytesToWrite() < MaxWaiting) {
                const QByteArray piece = m_source();
                if (piece.isEmpty()) {
                    m_source = nullptr;
                    break;
                }
                m_peer.m_streamed += piece.size();
                m_client->write(piece);
            }
            m_peer.m_streaming = m_source || (m_client && m_client->bytesToWrite() > 0);
        }

        HostilePeer& m_peer;
        QPointer<QTcpSocket> m_client;
        Source m_source;
    };

    QThread m_thread;
    Worker* m_worker = nullptr;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_streaming{false};
    std::atomic<qint64> m_streamed{0};
    mutable QMutex m_mutex;
    QByteArray m_received;
};

class LoopProbe : public QObject {
public:
    static constexpr int IntervalMs = 2;

    LoopProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(IntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 late = now - m_last - qint64(IntervalMs) * 1000000;
            if (late > m_worstLateNs)
                m_worstLateNs = late;
            m_last = now;
            ++ticks;
        });
    }

    // Starts a measurement: the peak memory counter starts again from the current size.
    void start() {
        resetPeak();
        startKiB = statusKiB("VmRSS:");
        m_worstLateNs = 0;
        ticks = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() {
        m_timer.stop();
        peakKiB = statusKiB("VmHWM:");
        endKiB = statusKiB("VmRSS:");
    }

    double worstDelayMs() const { return double(m_worstLateNs) / 1e6; }
    double seconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }
    // Growth of the resident memory over its size at start(), at its peak and at the end.
    double peakGrowthMiB() const { return double(peakKiB - startKiB) / 1024.0; }
    double endGrowthMiB() const { return double(endKiB - startKiB) / 1024.0; }

    static qint64 statusKiB(const char* field) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith(field))
                return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }

    qint64 startKiB = 0;
    qint64 peakKiB = 0;
    qint64 endKiB = 0;
    qint64 ticks = 0;

private:
    // Writing 5 to clear_refs sets the peak resident size (VmHWM) to the current size.
    static void resetPeak() {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worstLateNs = 0;
};

} // namespace Hostile
