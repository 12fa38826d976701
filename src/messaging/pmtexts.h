#pragma once

// The texts of a private-message conversation that need no window: the caption that names a
// PM window's partner, and the status line of a received message.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace PMText {

// The caption suffix; a PM window's caption is its partner's name followed by it.
inline const QString CaptionSuffix = QStringLiteral(" - Instant Message");
// The partner whose window cannot send (messages from the server itself).
inline const QString ServerSender = QStringLiteral("IM Server");
// The colours of the own lines and of the partner's lines.
inline const QString OwnColour = QStringLiteral("#0000C0");
inline const QString PartnerColour = QStringLiteral("#000000");

// user + " - Instant Message".
QString Caption(const QString& user);
// True when `caption` is the PM caption of `user`; both sides are compared upper-cased.
bool IsCaptionOf(const QString& caption, const QString& user);

// The date and time in the user's general format: the short date, then the time of day in
// the long time format without its zone ("1/2/24 10:02:11 AM", "02.01.24 10:02:11").
QString GeneralDateTime(const QDateTime& when, const QLocale& locale);
// "Last IM Received: " + the general date and time.
QString LastReceived(const QDateTime& when, const QLocale& locale);

} // namespace PMText
