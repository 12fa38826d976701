/*
 * Takes in chat lines as they are shown and passes them to the SQLite store in batches. A line
 * waits in m_waiting until the zero timer runs commit(), or until use() or store() needs the store
 * sooner and writes it into the open transaction. Each commit then leads to indexing, at once or
 * after a pause. An exception from the store ends in failWith(), after which open() returns null
 * for good.
 */
#include "history/historykeeper.h"

#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "wire/failure.h"

#include <QFileInfo>

namespace {
const QString Routine = QStringLiteral("History");
}

HistoryKeeper::HistoryKeeper(const Services& services, QObject* parent)
    : QObject(parent)
    , m_services(services) {
    // Lines kept while records are handled go out together once the event loop has its turn
    // again: one transaction for a batch.
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(0);
    connect(&m_commitTimer, &QTimer::timeout, this, &HistoryKeeper::commit);
    m_indexTimer.setSingleShot(true);
    m_indexTimer.setInterval(IndexDelayMs);
    connect(&m_indexTimer, &QTimer::timeout, this, [this] {
        // A transaction still open has its own commit to come, which indexes or starts this timer
        // again.
        if (!m_store || m_store->inTransaction())
            return;
        use([](HistoryStore& history) {
            if (history.unindexedLines() > 0)
                history.indexPending();
            history.checkpoint();
        });
    });
}

HistoryKeeper::~HistoryKeeper() {
    // Works on the store directly instead of through use(): a failure here is only logged, and no
    // exception may leave a destructor.
    if (m_store && !m_failed) {
        try {
            for (const Waiting& waiting : m_waiting)
                m_store->keep(waiting.account, waiting.line);
            m_store->commit();
            m_store->indexPending();
        } catch (const std::exception& failure) {
            qWarning("kelvo: the history could not be written: %s", failure.what());
        }
    }
}

HistoryStore* HistoryKeeper::store(bool create) {
    if (!open(create))
        return nullptr;
    writeWaiting();
    // Fetched again, not taken from open(): a failed write has reset m_store, and the caller then
    // gets null.
    return m_store.get();
}

HistoryStore* HistoryKeeper::open(bool create) {
    if (m_failed)
        return nullptr;
    if (!m_store) {
        if (!create && !QFileInfo::exists(m_services.databaseFile))
            return nullptr;
        try {
            m_store = std::make_unique<HistoryStore>(m_services.databaseFile);
        } catch (const std::exception& failure) {
            failWith(failure);
            return nullptr;
        }
    }
    return m_store.get();
}

void HistoryKeeper::failWith(const std::exception& failure) {
    if (m_failed)
        return;
    m_failed = true;
    m_commitTimer.stop();
    m_indexTimer.stop();
    m_waiting.clear();
    // The store's destructor tries to commit a transaction still open, so lines written before the
    // failing step can survive.
    m_store.reset();
    const auto* known = dynamic_cast<const Failure*>(&failure);
    m_services.reporter.ReportError(known ? *known
                                          : Failure(Failure::DatabaseError,
                                                    HistoryStore::FailureSource,
                                                    QString::fromUtf8(failure.what())),
                                    Routine);
}

void HistoryKeeper::keepLine(const KeptLine& line) {
    if (m_services.settings.KeepHistory != 1)
        return;
    // Opened with the first line, so that a history that cannot be opened is told at once.
    if (!open(true))
        return;
    // The account is taken now, since another user may be logged in by the time the line is
    // written.
    m_waiting.push_back({m_services.session.CurrentUser(), line});
    KeptLine& kept = m_waiting.back().line;
    // Stamped as it is shown, not as it is written.
    if (!kept.time.isValid())
        kept.time = QDateTime::currentDateTimeUtc();
    if (!m_commitTimer.isActive())
        m_commitTimer.start();
}

void HistoryKeeper::writeWaiting() {
    if (m_waiting.empty() || !m_store)
        return;
    std::vector<Waiting> waiting;
    // Emptied before use(), which comes back here through store(): the nested call finds nothing
    // waiting and returns.
    waiting.swap(m_waiting);
    use([&](HistoryStore& history) {
        for (const Waiting& each : waiting)
            history.keep(each.account, each.line);
    });
}

void HistoryKeeper::commit() {
    m_commitTimer.stop();
    writeWaiting();
    // Checked after the write, which may have failed and reset the store.
    if (!m_store || !m_store->inTransaction())
        return;
    // With 16383 lines unindexed the pause is awaited; the 16384th has them indexed right after
    // this commit.
    const bool indexNow = m_store->unindexedLines() >= IndexCap;
    if (!use([&](HistoryStore& history) {
            history.commit();
            if (indexNow)
                history.indexPending();
        }))
        return;
    // Restarting puts the indexing off until 1000 ms pass without another commit.
    if (!indexNow)
        m_indexTimer.start();
    Q_EMIT changed();
}

QList<KeptLine> HistoryKeeper::lastLines(KeptLine::Kind kind, const QString& conversation,
                                         int count) {
    QList<KeptLine> lines;
    use([&](HistoryStore& history) {
        // One read transaction covers both the lookup and the lines; use() has written the waiting
        // lines before it begins.
        const HistoryStore::Reading reading(history);
        const qint64 id =
            history.findConversation(m_services.session.CurrentUser(), kind, conversation);
        if (id != 0)
            lines = history.lastLines(id, count);
    });
    return lines;
}
