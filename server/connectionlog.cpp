/*
 * Builds the log lines about one connection and passes them through two limits. refuse() spends
 * from the connection's own budget first; Write() then spends from the server-wide one, as it does
 * for line(). who() supplies the prefix for both.
 */
#include "connectionlog.h"

#include "logbudget.h"
#include "monotonicclock.h"
#include "serverlog.h"

#include <utility>

ConnectionLog::ConnectionLog(quint64 id, QByteArray address, quint16 port, LogBudget* budget)
    : m_id(id)
    , m_address(std::move(address))
    , m_port(port)
    , m_serverBudget(budget) {}

namespace {

// Writes the line when the server's budget allows, with the count of lines left out before.
void Write(LogBudget* budget, QString line) {
    // Null means there is no server-wide limit, and the line goes straight out.
    if (budget) {
        if (!budget->take(MonotonicMs()))
            return;
        // Asked only once a line may go out, so that the count travels with it.
        if (const qint64 leftOut = budget->takeLeftOut())
            line += QStringLiteral(" (%1 lines about connections left out before this one: the "
                                   "server's log budget)")
                        .arg(leftOut);
    }
    ServerLog::line(line);
}

} // namespace

QString ConnectionLog::who() const {
    QString text = QStringLiteral("connection %1 (%2:%3")
                       .arg(m_id)
                       .arg(QString::fromLatin1(m_address))
                       .arg(m_port);
    if (!m_user.isEmpty())
        text += QStringLiteral(", ") + QString::fromLatin1(m_user);
    text += QStringLiteral(")");
    return text;
}

void ConnectionLog::line(const QString& text) const {
    Write(m_serverBudget, who() + QStringLiteral(" ") + text);
}

void ConnectionLog::refuse(const QString& text) {
    // Checked before the shared budget, so a refusal stopped here takes nothing from other
    // connections.
    if (!m_budget.take(MonotonicMs())) {
        ++m_suppressed;
        return;
    }
    QString line = who() + QStringLiteral(" refused: ") + text;
    if (m_suppressed > 0) {
        line += QStringLiteral(" (%1 earlier lines suppressed)").arg(m_suppressed);
        m_suppressed = 0;
    }
    Write(m_serverBudget, line);
}
