/*
 * Carries one check-box value to and from the settings file; write returns nothing, so a refused
 * write goes unreported.
 */
#include "settings/inlinetimes.h"

#include "settings/inifile.h"
#include "wire/wirecodec.h"

namespace InlineTimes {

qint16 read(const QString& settingsFile) {
    return ToInt16(ReadINI(Section, Key, Default, settingsFile));
}

void write(const QString& settingsFile, const QString& value) {
    WriteINI(Section, Key, value, settingsFile);
}

} // namespace InlineTimes
