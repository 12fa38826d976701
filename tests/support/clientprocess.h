#pragma once

// One real kelvo client program ($KELVO_CLIENT_BIN, which CTest sets) with its own home
// folder (settings, offline message database), offered one IM server, showing its windows on
// one X display. Its output is kept for failure messages.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ClientProcess {
public:
    ClientProcess();
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    static QString clientBinary();

    // Starts `kelvo --home HOME --server SERVER` with `environment` (DISPLAY and the platform
    // set by the caller). False, with lastError(), when it cannot start.
    bool start(const QString& server, const QProcessEnvironment& environment,
               int timeoutMs = 30000);
    // SIGTERM, then waits; killed when it does not end in time.
    void stop(int timeoutMs = 10000);
    bool isRunning() const;
    // "running", or how it ended, with its output: for failure messages.
    QString describe() const;

    QString homeDir() const { return m_home.path(); }
    QString lastError() const { return m_error; }
    QString output() const { return QString::fromLocal8Bit(m_output); }

private:
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    QString m_error;
};
