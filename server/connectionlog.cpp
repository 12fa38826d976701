#include "connectionlog.h"

#include "monotonicclock.h"
#include "serverlog.h"

#include <utility>

ConnectionLog::ConnectionLog(quint64 id, QByteArray address, quint16 port)
    : m_id(id)
    , m_address(std::move(address))
    , m_port(port) {}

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
    ServerLog::line(who() + QStringLiteral(" ") + text);
}

void ConnectionLog::refuse(const QString& text) {
    if (!m_budget.take(MonotonicMs())) {
        ++m_suppressed;
        return;
    }
    QString line = who() + QStringLiteral(" refused: ") + text;
    if (m_suppressed > 0) {
        line += QStringLiteral(" (%1 earlier lines suppressed)").arg(m_suppressed);
        m_suppressed = 0;
    }
    ServerLog::line(line);
}
