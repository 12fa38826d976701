/*
 * Reads the system clock, and writes the time of day by taking the locale's long format, stripping
 * its time-zone fields and formatting with the rest.
 */
#include "desktop/systemclock.h"

#include <QLocale>
#include <QTime>

qint64 SystemClock::secondsSinceEpoch() const {
    return QDateTime::currentSecsSinceEpoch();
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

QString SystemClock::timeOfDayText() const {
    return timeOfDayText(QTime::currentTime(), QLocale::system());
}

QString SystemClock::timeOfDayFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        // Quoted text is literal, so a t inside quotes stays.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result += c;
    }
    // Brackets that held only the zone, then the spaces it leaves behind.
    for (const char* empty : {"()", "[]", "( )"})
        result.remove(QLatin1String(empty));
    // By now "HH:mm:ss (t)" has become "HH:mm:ss ()" and then "HH:mm:ss " with a trailing space,
    // which goes here.
    result = result.simplified();
    return result.isEmpty() ? QStringLiteral("HH:mm:ss") : result;
}

QString SystemClock::timeOfDayText(const QTime& time, const QLocale& locale) {
    return locale.toString(time, timeOfDayFormat(locale));
}
