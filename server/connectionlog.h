#pragma once

// How the log names one connection ("connection 7 (127.0.0.1:40312, alice1)") and what it
// writes about it. Refusals have a budget per connection (a burst, then one a second), so
// that a client cannot flood the log; the lines over the budget are counted and the count is
// told with the next line that goes out, and when the connection closes. Every line also
// spends from the server's LogBudget.

#include "tokenbucket.h"

class LogBudget;

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class ConnectionLog {
public:
    static constexpr int RefusalRate = 1;
    static constexpr int RefusalBurst = 20;

    // Every line also spends from the server-wide `budget`, when there is one.
    ConnectionLog(quint64 id, QByteArray address, quint16 port, LogBudget* budget = nullptr);

    const QByteArray& address() const { return m_address; } // the peer's IP address as text
    quint16 port() const { return m_port; }
    // The user the connection logged in as (as registered); named in every later line.
    void setUser(const QByteArray& name) { m_user = name; }

    // "connection ID (ADDRESS:PORT[, USER])".
    QString who() const;
    // Writes who() and the text (within the server-wide budget).
    void line(const QString& text) const;
    // Writes who(), " refused: " and the text, within the budget.
    void refuse(const QString& text);
    qint64 suppressedLines() const { return m_suppressed; }

private:
    quint64 m_id;
    QByteArray m_address;
    quint16 m_port;
    LogBudget* m_serverBudget;
    QByteArray m_user;
    TokenBucket m_budget{RefusalRate, RefusalBurst};
    qint64 m_suppressed = 0;
};
