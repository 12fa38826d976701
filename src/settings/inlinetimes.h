#pragma once

// The setting that shows each conversation line's time before it: section "Settings", key
// "InlineTimes", a check-box value; off when the key is missing, so that a conversation looks
// as designed until the user turns it on.

#include <QString>

namespace InlineTimes {

inline const QString Section = QStringLiteral("Settings");
inline const QString Key = QStringLiteral("InlineTimes");
inline const QString Default = QStringLiteral("0");

// The stored value; a value that is not a whole number throws its conversion Failure.
qint16 read(const QString& settingsFile);
// Writes a check-box value ("0", "1" or "2").
void write(const QString& settingsFile, const QString& value);

} // namespace InlineTimes
