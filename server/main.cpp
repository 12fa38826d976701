// kelvo-server: the companion IM server of the Kelvo client.

#include "imserver.h"
#include "passwordhasher.h"
#include "serveroptions.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <pthread.h>

int main(int argc, char* argv[]) {
    // SIGINT and SIGTERM are read from a signalfd by the event loop. They are blocked before
    // any thread exists, so that every thread inherits the mask and none is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The event loop is one thread; the password hashing threads need no heap of their own
    // each (an interactive hash takes 64 MiB, which comes from mmap anyway).
    mallopt(M_ARENA_MAX, 2);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));

    const ServerOptions options = ServerOptions::parse(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "kelvo-server: %s\nTry kelvo-server --help.\n",
                     qPrintable(options.error));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(ServerOptions::helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kelvo-server %s\n", KELVO_VERSION);
        return 0;
    }
    if (!PasswordHash::initialize()) {
        std::fputs("kelvo-server: libsodium cannot be initialised\n", stderr);
        return 1;
    }

    ImServer server(options);
    if (!server.start())
        return 1;
    QObject::connect(&server, &ImServer::stopped, &app, &QCoreApplication::quit);
    return app.exec();
}
