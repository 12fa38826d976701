/*
 * Passes one check-box value to and from the settings file through the INI functions; no copy is
 * kept here that could become stale.
 */
#include "settings/historysetting.h"

#include "settings/inifile.h"
#include "wire/wirecodec.h"

namespace {
const QString Section = QStringLiteral("Settings");
}

qint16 ReadKeepHistory(const QString& settingsFile) {
    return ToInt16(ReadINI(Section, KeepHistoryKey, QStringLiteral("1"), settingsFile));
}

bool WriteKeepHistory(const QString& settingsFile, qint16 value) {
    return WriteINI(Section, KeepHistoryKey, QString::number(value), settingsFile);
}
