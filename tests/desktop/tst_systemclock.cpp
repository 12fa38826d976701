/*
 * Checks the time text for fixed times in named locales, then the clock against the machine's own.
 * The static timeOfDayText() takes its time and locale as arguments, so the table does not depend
 * on when or where it runs; the member version is then checked against the static one.
 */
#include "desktop/systemclock.h"

#include <QLocale>
#include <QTime>
#include <QtTest>

// Notice lines carry the time of day with seconds in the system's format, without a zone.
class TestSystemClock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timeOfDay_data();
    void timeOfDay();
    void nowIsTheMachineTime();
};

void TestSystemClock::timeOfDay_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("C") << "C" << QTime(10, 2, 11) << "10:02:11";
    QTest::newRow("German") << "de_DE" << QTime(10, 2, 11) << "10:02:11";
    QTest::newRow("British afternoon") << "en_GB" << QTime(22, 2, 11) << "22:02:11";
    QTest::newRow("US morning") << "en_US" << QTime(10, 2, 11) << "10:02:11 AM";
    QTest::newRow("US afternoon") << "en_US" << QTime(22, 2, 11) << "10:02:11 PM";
    // The expected text comes from QLocale because this locale writes its own digits; the explicit
    // pattern has no zone part, so a zone in the result would fail the row.
    QTest::newRow("zone in brackets")
        << "fa_IR" << QTime(10, 2, 11)
        << QLocale(QStringLiteral("fa_IR")).toString(QTime(10, 2, 11), QStringLiteral("H:mm:ss"));
}

void TestSystemClock::timeOfDay() {
    QFETCH(QString, locale);
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QCOMPARE(SystemClock::timeOfDayText(time, QLocale(locale)), text);
}

void TestSystemClock::nowIsTheMachineTime() {
    SystemClock clock;
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = clock.now();
    QVERIFY(now >= before);
    QVERIFY(now <= QDateTime::currentDateTime());
    // The text is the current time in the system locale's format (the second may turn over).
    const QTime first = QTime::currentTime();
    // Taken between two readings: with 10:02:11 before and 10:02:12 after, either text passes.
    const QString text = clock.timeOfDayText();
    const QTime last = QTime::currentTime();
    const QLocale system = QLocale::system();
    QVERIFY2(text == SystemClock::timeOfDayText(first, system) ||
                 text == SystemClock::timeOfDayText(last, system),
             qPrintable(text));
}

QTEST_GUILESS_MAIN(TestSystemClock)
#include "tst_systemclock.moc"
