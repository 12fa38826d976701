#pragma once

// A throwaway PostgreSQL server for a test: runs tests/support/throwaway-postgres (a new
// cluster in a temporary folder on 127.0.0.1, removed when the fixture goes) and talks to it
// over the script's standard input. Without PostgreSQL's binaries start() fails: a test that
// needs the database fails rather than skips.
//
//     ThrowawayPostgres postgres;
//     QVERIFY2(postgres.start(), qPrintable(postgres.lastError()));
//     const QString url = postgres.createDatabase("case1"); // a fresh database
//     ...
//     QVERIFY(postgres.stop());  // the server down (pg_ctl stop -m fast) ...
//     QVERIFY(postgres.resume()); // ... and up again on the same port

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

class ThrowawayPostgres {
public:
    ThrowawayPostgres();
    ~ThrowawayPostgres();
    ThrowawayPostgres(const ThrowawayPostgres&) = delete;
    ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;

    // The script: $KELVO_SOURCE_DIR/tests/support/throwaway-postgres.
    static QString script();

    bool start(int timeoutMs = 60000);
    // The URL of the database "kelvo" (user and password in it).
    QString url() const { return m_url; }
    // Creates the database `name` (lower-case letters, digits, "_") and returns its URL;
    // empty on failure.
    QString createDatabase(const QString& name, int timeoutMs = 30000);
    bool stop(int timeoutMs = 30000);
    bool resume(int timeoutMs = 30000);
    // The server's processes stopped (SIGSTOP): connections are taken, nothing is answered,
    // as by a hung host; thaw() lets them go on.
    bool freeze(int timeoutMs = 30000);
    bool thaw(int timeoutMs = 30000);
    QString lastError() const { return m_error; }

private:
    // Sends one command and waits for its one-line answer.
    QString ask(const QByteArray& command, int timeoutMs);
    QString readLine(int timeoutMs);

    std::unique_ptr<QProcess> m_process;
    QByteArray m_out;
    QString m_url;
    QString m_error;
};
