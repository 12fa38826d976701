#include "messaging/pmtexts.h"

#include "desktop/systemclock.h"

namespace PMText {

QString Caption(const QString& user) {
    return user + CaptionSuffix;
}

bool IsCaptionOf(const QString& caption, const QString& user) {
    return caption.toUpper() == Caption(user).toUpper();
}

QString GeneralDateTime(const QDateTime& when, const QLocale& locale) {
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           SystemClock::timeOfDayText(when.time(), locale);
}

QString LastReceived(const QDateTime& when, const QLocale& locale) {
    return QStringLiteral("Last IM Received: ") + GeneralDateTime(when, locale);
}

} // namespace PMText
