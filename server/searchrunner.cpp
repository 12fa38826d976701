#include "searchrunner.h"

#include "storage.h"

#include <QCoreApplication>
#include <QMetaObject>

SearchRunner::SearchRunner(std::unique_ptr<Storage> store, QObject* parent)
    : QObject(parent)
    , m_worker(new QObject)
    , m_store(std::move(store)) {
    m_thread.setObjectName(QStringLiteral("user search"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

SearchRunner::~SearchRunner() {
    stop();
}

void SearchRunner::search(QByteArray text, int limit, std::function<void(QList<QByteArray>)> done) {
    if (!m_thread.isRunning())
        return;
    Storage* store = m_store.get();
    SearchRunner* self = this;
    // The runner outlives the worker's jobs (stop() waits for the thread); a result posted to
    // a runner that is gone is dropped by Qt with the runner's queued events.
    QMetaObject::invokeMethod(
        m_worker,
        [store, self, text = std::move(text), limit, done = std::move(done)]() mutable {
            QList<QByteArray> names = store->searchUsers(text, limit);
            QMetaObject::invokeMethod(
                self, [done = std::move(done), names = std::move(names)]() { done(names); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void SearchRunner::stop() {
    if (m_thread.isRunning()) {
        // What is queued behind the running search is not run.
        QCoreApplication::removePostedEvents(m_worker);
        m_thread.quit();
        m_thread.wait();
    }
    if (m_store)
        m_store->close();
}
