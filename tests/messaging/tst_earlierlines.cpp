// The dates and times in front of earlier lines, written for a whole batch of lines at once:
// each is the line's own local date and time, also for lines around the hours where the local
// offset changes (summer time, zones of half hours) and for lines out of order.

#include "messaging/earlierlines.h"

#include <QLocale>
#include <QTimeZone>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

// The time zone of the process for as long as it lives.
class ZoneOfProcess {
public:
    explicit ZoneOfProcess(const QByteArray& zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_before(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneOfProcess() {
        if (m_had)
            qputenv("TZ", m_before);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneOfProcess(const ZoneOfProcess&) = delete;
    ZoneOfProcess& operator=(const ZoneOfProcess&) = delete;

private:
    bool m_had;
    QByteArray m_before;
};

// What a line's time reads, worked out for that line alone.
QString alone(const QDateTime& time) {
    const QLocale locale = QLocale::system();
    const QDateTime local = time.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

} // namespace

class TestEarlierLines : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachLineReadsItsOwnLocalTime_data();
    void eachLineReadsItsOwnLocalTime();
};

void TestEarlierLines::eachLineReadsItsOwnLocalTime_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<bool>("shuffled");
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "UTC"}) {
        QTest::addRow("%s in order", zone) << QByteArray(zone) << false;
        QTest::addRow("%s out of order", zone) << QByteArray(zone) << true;
    }
}

void TestEarlierLines::eachLineReadsItsOwnLocalTime() {
    QFETCH(QByteArray, zone);
    QFETCH(bool, shuffled);
    const QTimeZone timeZone(zone);
    QVERIFY(timeZone.isValid());
    const ZoneOfProcess process(zone);

    // Lines every 7 minutes from three hours before to three hours after each change of the
    // offset in a year, and one a day through it.
    const QDateTime yearStart(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime yearEnd(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
    std::vector<QDateTime> times;
    const QTimeZone::OffsetDataList changes = timeZone.transitions(yearStart, yearEnd);
    for (const QTimeZone::OffsetData& change : changes) {
        const QDateTime at = change.atUtc.toUTC();
        for (int minutes = -180; minutes <= 180; minutes += 7)
            times.push_back(at.addSecs(minutes * 60));
        // The minute before and the very moment.
        times.push_back(at.addMSecs(-1));
        times.push_back(at);
    }
    for (QDateTime day = yearStart; day < yearEnd; day = day.addDays(1))
        times.push_back(day.addSecs(13 * 3600 + 17 * 60));
    if (shuffled) {
        std::reverse(times.begin(), times.end());
        std::rotate(times.begin(), times.begin() + qsizetype(times.size() / 3), times.end());
    }
    if (zone != "UTC")
        QVERIFY(!changes.isEmpty());

    EarlierLines::TimeTexts batch;
    int differentOffsets = 0;
    for (const QDateTime& time : times) {
        QCOMPARE(batch(time), alone(time));
        differentOffsets += time.toLocalTime().offsetFromUtc() != timeZone.standardTimeOffset(time);
    }
    // The lines of summer time were among them.
    QCOMPARE(differentOffsets > 0, zone != "UTC");
    // One line alone reads the same.
    QCOMPARE(EarlierLines::timeText(times.front()), alone(times.front()));
}

QTEST_GUILESS_MAIN(TestEarlierLines)
#include "tst_earlierlines.moc"
