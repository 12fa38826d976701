#pragma once

// Whether a dropped connection is got back by itself: the key "Reconnect" of the settings
// file's "Settings" section, a check-box value, 1 (on) when the key is not there.

#include <QString>

class ErrorReporter;

namespace ReconnectSetting {

inline const QString Section = QStringLiteral("Settings");
inline const QString Key = QStringLiteral("Reconnect");
inline const QString Default = QStringLiteral("1");

// The stored value; a value that does not convert is reported through `reporter`, and
// `current` is kept.
qint16 load(const QString& settingsFile, qint16 current, ErrorReporter& reporter);
// Writes `value` into the file (a refused write is not reported).
void save(const QString& settingsFile, qint16 value);

} // namespace ReconnectSetting
