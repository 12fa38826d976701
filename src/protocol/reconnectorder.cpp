/*
 * Compares servers by a normalized key built with the session's own host parser, while the
 * returned order keeps each host text as first written.
 */
#include "protocol/reconnectorder.h"

#include "protocol/knownservers.h"
#include "protocol/session.h"
#include "wire/failure.h"

#include <QSet>

namespace ReconnectOrder {

QString serverKey(const QString& hostText) {
    QString host;
    quint16 port = 0;
    try {
        Session::parseHostText(hostText, host, port);
    } catch (const Failure&) {
        return QString();
    }
    // The parser throws on a bad port but lets an empty host through, as in ":6668".
    if (host.trimmed().isEmpty())
        return QString();
    return KnownServers::key(host, port);
}

QStringList servers(const QString& inUse, const QStringList& serverList) {
    const QString inUseKey = serverKey(inUse);
    qsizetype start = 0;
    for (qsizetype i = 0; i < serverList.size(); ++i) {
        if (!inUseKey.isEmpty() && serverKey(serverList[i]) == inUseKey) {
            start = i + 1;
            break;
        }
    }

    QStringList order;
    QSet<QString> seen;
    const auto take = [&](const QString& hostText) {
        const QString key = serverKey(hostText);
        if (key.isEmpty() || seen.contains(key))
            return;
        seen.insert(key);
        order << hostText;
    };
    take(inUse);
    // With A, B, C and B in use, start is 2: C, A, then B, which is dropped as seen. An empty list
    // never reaches the modulo by its size.
    for (qsizetype i = 0; i < serverList.size(); ++i)
        take(serverList[(start + i) % serverList.size()]);
    return order;
}

} // namespace ReconnectOrder
