/*
 * Loads and saves one check-box value; load assigns only after the conversion has succeeded, so a
 * value that throws leaves the caller's number to be returned.
 */
#include "settings/reconnectsetting.h"

#include "protocol/errorreporter.h"
#include "settings/inifile.h"
#include "wire/wirecodec.h"

namespace ReconnectSetting {

qint16 load(const QString& settingsFile, qint16 current, ErrorReporter& reporter) {
    reportFailure(reporter, QString(),
                  [&] { current = ToInt16(ReadINI(Section, Key, Default, settingsFile)); });
    return current;
}

void save(const QString& settingsFile, qint16 value) {
    WriteINI(Section, Key, QString::number(value), settingsFile);
}

} // namespace ReconnectSetting
