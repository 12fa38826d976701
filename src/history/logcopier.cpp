#include "history/logcopier.h"

#include <sqlite3.h>

#include <QtGlobal>

LogCopier::LogCopier(const QByteArray& databaseFile)
    : m_file(databaseFile)
    , m_thread([this] { run(); }) {}

LogCopier::~LogCopier() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void LogCopier::request() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wanted = true;
    }
    m_wake.notify_one();
}

void LogCopier::run() {
    sqlite3* db = nullptr;
    bool reported = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_wanted || m_stop; });
            if (m_stop)
                break;
            m_wanted = false;
        }
        std::lock_guard<std::mutex> copying(m_copying);
        // Opened at the first copy, when the file exists (the store made it).
        if (!db) {
            // A connection knows the file's log once it has read the file.
            if (sqlite3_open_v2(m_file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
                    SQLITE_OK ||
                sqlite3_exec(db, "PRAGMA journal_mode", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                db = nullptr;
                continue;
            }
        }
        const int rc =
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // Busy: another connection copies it. Anything else is told once; the log then stays
        // until the program ends, as SQLite copies it at the last close.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED && !reported) {
            reported = true;
            qWarning("kelvo: the history's log could not be copied into the file: %s",
                     sqlite3_errmsg(db));
        }
    }
    sqlite3_close(db);
}
