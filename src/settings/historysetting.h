#pragma once

// The "KeepHistory" key of the settings file's "Settings" section: whether the chat lines of
// the conversation windows are kept in the history (a check-box value; kept only at 1, the
// default). Turned off, nothing more is written; what the history holds stays readable.

#include <QString>

inline const QString KeepHistoryKey = QStringLiteral("KeepHistory");

// The key as a whole number, "1" when it is missing. Throws Failure when it is not a number.
qint16 ReadKeepHistory(const QString& settingsFile);
// Writes the check-box value; false when the file refused it.
bool WriteKeepHistory(const QString& settingsFile, qint16 value);
