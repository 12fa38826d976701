#pragma once

// Which servers a reconnect tries, and in which order. The server the session was on comes
// first (a restart of that server is the usual case, and it keeps the user where he was), then
// the others of the user's server list in the list's order, starting after the server in use
// when it is on the list and wrapping round to the entries before it: a list of A, B, C with B
// in use gives B, C, A. So every client of a node that died tries the same next node, and an
// edited list counts at the next drop.
//
// One pass over the order is a round; the pause before a round grows with the rounds that
// failed (ReconnectBackoff), while the servers within a round follow each other at once: a
// dead node costs one refused connection, not a longer pause for every server after it.
//
// Entries that name the same server (letter case of the host, the default port written or
// not) count once; entries that cannot be connected to at all (no host, a port that is not
// one) are left out.

#include <QString>
#include <QStringList>

namespace ReconnectOrder {

QStringList servers(const QString& inUse, const QStringList& serverList);

// "host:port" of a host text, the host in lower case; empty when it names no server.
QString serverKey(const QString& hostText);

} // namespace ReconnectOrder
