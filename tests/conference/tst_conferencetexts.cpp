/*
 * Compares the results of plain text functions with expected strings, without building a window:
 * the three room notices, the normalisation of typed text and the choice of a line colour. Each
 * test body runs once per row of the _data function that shares its name, and the names it fetches
 * must match the columns added there. The strings are compared whole, so a changed line break or
 * font attribute is enough to fail a row.
 */
#include "conference/conferencetexts.h"
#include "messaging/typedmessage.h"

#include <QtTest>

// The notice lines of the room records piece for piece, the send box normalisation and the
// colour of a room line.
class TestConferenceTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notices_data();
    void notices();
    void normalise_data();
    void normalise();
    void messageColour_data();
    void messageColour();
};

void TestConferenceTexts::notices_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // The + operators bind tighter than <<, so a row that joins this tag with other pieces still
    // fills one "expected" cell.
    const QString font = "<font name=\"MS Sans Serif\" size=\"3.3\" color=\"#FF0000\">";
    QTest::newRow("entered room") << "room"
                                  << "lobby1"
                                  << font + "----> Entered Conference \"lobby1\"</font>\r\n"
                                            "<br><br>\r\n";
    QTest::newRow("entered room without a name")
        << "room"
        << "" << font + "----> Entered Conference \"\"</font>\r\n<br><br>\r\n";
    QTest::newRow("member entered") << "entered"
                                    << "alice1"
                                    << "<br>" + font + " -> alice1 Entered</font>\r\n<br>\r\n";
    QTest::newRow("member left") << "left"
                                 << "alice1"
                                 << "<br>" + font + " -> alice1 Left</font>\r\n<br>\r\n";
    // Names come from the server: markup characters are written as references.
    QTest::newRow("markup in a name") << "entered"
                                      << "<b>x</b>&y"
                                      << "<br>" + font +
                                             " -> &lt;b&gt;x&lt;/b&gt;&amp;y Entered</font>\r\n"
                                             "<br>\r\n";
    QTest::newRow("markup in a room name")
        << "room"
        << "a<img src=x>"
        << font + "----> Entered Conference \"a&lt;img src=x&gt;\"</font>\r\n<br><br>\r\n";
    // A name that already looks like a reference has its ampersand escaped again: "&lt;" becomes
    // "&amp;lt;", and the reader sees the four characters the server sent instead of "<".
    QTest::newRow("reference in a leaving name")
        << "left"
        << "&lt;"
        << "<br>" + font + " -> &amp;lt; Left</font>\r\n<br>\r\n";
}

void TestConferenceTexts::notices() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // A kind other than "room" or "entered" selects the leave notice, so a new kind needs its own
    // branch here.
    const QString piece = kind == "room"      ? RoomEnteredNotice(name)
                          : kind == "entered" ? MemberEnteredNotice(name)
                                              : MemberLeftNotice(name);
    QCOMPARE(piece, expected);
}

void TestConferenceTexts::normalise_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "hello"
                           << "hello";
    // Here "%%" counts as a space: with its two neighbours it makes a run of three, which shrinks
    // to one.
    QTest::newRow("markers and runs") << "hi  there %% you"
                                      << "hi there you";
    QTest::newRow("two marker pairs between words") << "a%%%%b"
                                                    << "a b";
    // Pairs are taken from the left: the first two signs become the space and the third stays as
    // typed.
    QTest::newRow("odd marker run") << "a%%%b"
                                    << "a %b";
    // Runs shrink but are not trimmed away, so five spaces leave one and not an empty string.
    QTest::newRow("only spaces") << "     "
                                 << " ";
    QTest::newRow("one letter and a space") << "a "
                                            << "a ";
    QTest::newRow("line breaks stay") << "a\r\nb"
                                      << "a\r\nb";
    QTest::newRow("empty") << ""
                           << "";
}

void TestConferenceTexts::normalise() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QCOMPARE(NormaliseTypedMessage(typed), expected);
}

void TestConferenceTexts::messageColour_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("currentUser");
    QTest::addColumn<QString>("colour");
    QTest::newRow("own line") << "alice1"
                              << "alice1"
                              << "#0000C0";
    // The comparison is case sensitive: a sender who differs only in a capital letter gets the
    // colour of a stranger.
    QTest::newRow("own name in other letter case") << "Alice1"
                                                   << "alice1"
                                                   << "#000000";
    QTest::newRow("somebody else") << "bobby1"
                                   << "alice1"
                                   << "#000000";
    QTest::newRow("logged out") << "alice1"
                                << ""
                                << "#000000";
}

void TestConferenceTexts::messageColour() {
    QFETCH(QString, from);
    QFETCH(QString, currentUser);
    QFETCH(QString, colour);
    QCOMPARE(ConferenceText::messageColour(from, currentUser), colour);
}

// This main creates no GUI application, so the functions tested here must work without widgets.
QTEST_GUILESS_MAIN(TestConferenceTexts)
#include "tst_conferencetexts.moc"
