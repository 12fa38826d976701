#pragma once

// The server's log: one line per event on standard error, each written in one call and
// prefixed with the local time. Values from the network go through printable(), so no client
// can break a line or smuggle control characters into the log. Passwords are never passed here.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace ServerLog {

void line(const QString& text);

// The bytes as readable text: printable ASCII kept, anything else as \xNN, cut after `max`
// bytes with "...".
QString printable(QByteArrayView bytes, int max = 40);

// Local time as "YYYY-MM-DD HH:MM:SS" (the offline messages' time sent, too).
QByteArray localTimeText();

} // namespace ServerLog
