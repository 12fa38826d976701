/*
 * Checks the caption and status texts of the PM windows with table-driven cases: Qt Test runs a
 * test slot once per row that its `_data` twin adds. The texts are computed from plain arguments,
 * so no window is opened.
 */
#include "messaging/pmtexts.h"

#include <QtTest>

class TestPMTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void captionNamesThePartner_data();
    void captionNamesThePartner();
    void receivedStatusInTheUsersFormat_data();
    void receivedStatusInTheUsersFormat();
};

void TestPMTexts::captionNamesThePartner_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("matches");
    QTest::newRow("same") << "alice1 - Instant Message"
                          << "alice1" << true;
    QTest::newRow("other letter case") << "ALICE1 - instant message"
                                       << "Alice1" << true;
    // The longer name begins with the shorter one, so a comparison that looked for a mere prefix
    // would accept this caption and deliver to the wrong window.
    QTest::newRow("another user") << "alice12 - Instant Message"
                                  << "alice1" << false;
    QTest::newRow("the design caption") << "User - Instant Message"
                                        << "alice1" << false;
    QTest::newRow("not a PM caption") << "alice1"
                                      << "alice1" << false;
}

void TestPMTexts::captionNamesThePartner() {
    QFETCH(QString, caption);
    QFETCH(QString, user);
    QFETCH(bool, matches);
    QCOMPARE(PMText::Caption(QStringLiteral("IM Server")),
             QStringLiteral("IM Server - Instant Message"));
    QCOMPARE(PMText::IsCaptionOf(caption, user), matches);
}

void TestPMTexts::receivedStatusInTheUsersFormat_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("status");
    QTest::newRow("en_US") << "en_US"
                           << "Last IM Received: 1/2/24 10:02:11 PM";
    QTest::newRow("de_DE") << "de_DE"
                           << "Last IM Received: 02.01.24 22:02:11";
    QTest::newRow("C") << "C"
                       << "Last IM Received: 2 Jan 2024 22:02:11";
}

void TestPMTexts::receivedStatusInTheUsersFormat() {
    QFETCH(QString, locale);
    QFETCH(QString, status);
    // 22:02 on 2 January tells the formats apart: en_US puts the month first and turns the hour
    // into 10 PM, de_DE puts the day first and keeps 22.
    const QDateTime when(QDate(2024, 1, 2), QTime(22, 2, 11));
    QCOMPARE(PMText::LastReceived(when, QLocale(locale)), status);
}

QTEST_GUILESS_MAIN(TestPMTexts)
#include "tst_pmtexts.moc"
