/*
 * Gives the tests their source folder, file contents, and ways to let Qt events happen without
 * sleeping.
 */
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

namespace TestSupport {

QString sourceDir() {
    return qEnvironmentVariable("KELVO_SOURCE_DIR");
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace TestSupport

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    // A condition that holds already returns without running the event loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    // Asked once more, so a condition met just as the deadline fires still counts. `done` runs
    // many times and must bear repeating.
    return done();
}

void deleteClosedWindows() {
    // A null receiver means the pending deletions of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
