#pragma once

#include "desktop/desktopservices.h"

class QLocale;
class QTime;

// The machine's clock. The time of day is written in the system locale's long time format
// (hours, minutes and seconds, e.g. "10:02:11" or "10:02:11 AM") without its time-zone part.
class SystemClock : public Clock {
public:
    QDateTime now() const override;
    qint64 secondsSinceEpoch() const override;
    QString timeOfDayText() const override;

    // The long time format of `locale` with every time-zone field (and brackets left empty
    // by it) taken out.
    static QString timeOfDayFormat(const QLocale& locale);
    static QString timeOfDayText(const QTime& time, const QLocale& locale);
};
