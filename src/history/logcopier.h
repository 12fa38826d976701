#pragma once

// Copies the history's write-ahead log into the database file (an SQLite checkpoint) on a
// thread of its own, with a connection of its own: a copy waits for the disk twice, and the
// user-interface thread must not wait with it. Asked for after the lines of a pause have been
// indexed; a copy never holds up a writer (it copies what is committed, as far as no reader
// holds it back), and a request while one runs makes one more afterwards. hold() keeps copies
// from running while its lock lives, for the deletes that clear the log themselves.

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <thread>

class LogCopier {
public:
    explicit LogCopier(const QByteArray& databaseFile);
    ~LogCopier();
    LogCopier(const LogCopier&) = delete;
    LogCopier& operator=(const LogCopier&) = delete;

    void request();
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(m_copying); }

private:
    void run();

    const QByteArray m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_wanted = false;
    bool m_stop = false;
    std::mutex m_copying; // held while a copy runs
    std::thread m_thread;
};
