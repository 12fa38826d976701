/*
 * Checks, piece by piece, the HTML that FormatMessageHtml hands to its sink for one chat line, and
 * the helpers that give the font size, the picture folder's address and the banner. render() sends
 * a line into a RecordingSink and returns the recorded events, and words() cuts out those that
 * come from the line's text. A complete line has five events before its words and three after
 * them, and the tests pick pieces by these positions, so a piece added to or dropped from the
 * frame shifts the indexes used throughout. Tests that expect a Failure use their own sink, to see
 * what was sent before it.
 */
#include "messaging/markuprenderer.h"
#include "recordingsink.h"
#include "wire/failure.h"

#include <QtTest>

namespace {

// img() spells out the same folder, so the two must change together.
const QString Dir = QStringLiteral("/res/Smilies/");

// The picture tag has no blank after it: the blank belongs to the end of the word, so the expected
// pieces add it once, after the last picture or letter.
QString img(const QString& file) {
    return QStringLiteral("<img src='/res/Smilies/") + file +
           QStringLiteral("' alt='' border='0'>");
}

// The C locale is fixed here so that fractions have a "." whatever the machine's own settings are.
MarkupOptions options(qint16 emote = 1, const QLocale& locale = QLocale::c()) {
    MarkupOptions o;
    o.Emote = emote;
    o.smiliesDir = Dir;
    o.locale = locale;
    return o;
}

// The default size 10 is what makes the font tag read 3.33333333333333 in tests that do not name a
// size.
QStringList render(const QString& line, qint16 emote = 1, const QString& style = QString(),
                   const QString& size = QStringLiteral("10"),
                   const QString& name = QStringLiteral("user2"),
                   const QString& face = QStringLiteral("Arial")) {
    RecordingSink sink;
    FormatMessageHtml(line, QStringLiteral("#000000"), name, face, size, sink, style,
                      options(emote));
    return sink.events;
}

// The word pieces of a rendered line: everything between the font tag and "</font>".
QStringList words(const QStringList& events) {
    // begin, prefix, name, style on, font on, words..., </font>, style off, end
    return events.mid(5, events.size() - 8);
}

} // namespace

// Qt Test runs each slot once per row of the "_data" slot that shares its name.
class TestMarkupRenderer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exampleLine();
    void wordPieces_data();
    void wordPieces();
    void styleTags_data();
    void styleTags();
    void fontSize_data();
    void fontSize();
    void fontSizeInTheUsersFormat();
    void sizeThatIsNotANumberEndsTheLineEarly_data();
    void sizeThatIsNotANumberEndsTheLineEarly();
    void namesAndFaces_data();
    void namesAndFaces();
    void imageFolderAddress_data();
    void imageFolderAddress();
    void bannerIsOneExactPiece();
    void largeLines();
};

// The whole sequence for one line. The name is written in a fixed face and size, and just the text
// takes the sender's; the style tags enclose the font tag. With 11 events, words() would return
// the three from index 5: "see ", the link and the picture.
void TestMarkupRenderer::exampleLine() {
    const QStringList expected = {
        "begin",
        "<b><font color=\"#000000\" face=\"MS Sans Serif\" size=\"3\">",
        "user2:</font></b>&nbsp; ",
        "<B>",
        "<font color=\"#000000\" face=\"Arial\" size=\"3.33333333333333\">",
        "see ",
        "<a href=\"http://www.x\" target=\"_blank\">www.x</a> ",
        img("smilie.gif") + " ",
        "</font>",
        "</B>\r\n<br>\r\n",
        "end",
    };
    QCOMPARE(render("see%%www.x%%:)", 1, "B"), expected);
}

// "%%" separates words, and each word becomes one piece that ends in a blank.
void TestMarkupRenderer::wordPieces_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("emote");
    QTest::addColumn<QStringList>("expected");

    // Smilies: exact and any-case rows, in table order.
    QTest::newRow("angel") << "O:)" << 1 << QStringList{img("angel.gif") + " "};
    QTest::newRow("angel any case") << "o:)" << 1 << QStringList{img("angel.gif") + " "};
    // Unlike the angel, this code depends on its case: the small letter stays text and the capital
    // gives a picture.
    QTest::newRow(":o stays text") << ":o" << 1 << QStringList{":o "};
    QTest::newRow(":O shocked") << ":O" << 1 << QStringList{img("shocked.gif") + " "};
    QTest::newRow(":d grin") << ":d" << 1 << QStringList{img("grin.gif") + " "};
    QTest::newRow(":p tounge") << ":p" << 1 << QStringList{img("tounge.gif") + " "};
    QTest::newRow("b-) cool") << "b-)" << 1 << QStringList{img("cool.gif") + " "};
    QTest::newRow("whatever") << ":-\\" << 1 << QStringList{img("whatever.gif") + " "};
    QTest::newRow("kiss") << ":-*" << 1 << QStringList{img("kiss.gif") + " "};
    QTest::newRow("wink") << ";)" << 1 << QStringList{img("wink.gif") + " "};
    QTest::newRow("sad") << ":(" << 1 << QStringList{img("sad.gif") + " "};
    QTest::newRow("two in a row") << ":):)" << 1
                                  << QStringList{img("smilie.gif") + img("smilie.gif") + " "};
    // The angel's code ends in the smile's code, so it has to be looked for first; otherwise "O:)"
    // would come out as the letter O and a smile.
    QTest::newRow("angel before smile")
        << "O:):)" << 1 << QStringList{img("angel.gif") + img("smilie.gif") + " "};
    QTest::newRow("smile inside a word")
        << "a:)b" << 1 << QStringList{"a" + img("smilie.gif") + "b "};
    QTest::newRow("emote off") << ":)%%O:)%%;)" << 0 << QStringList{":) ", "O:) ", ";) "};
    // Just the value 1 turns pictures on; another non-zero value does not.
    QTest::newRow("emote other than 1") << ":)" << 2 << QStringList{":) "};
    // The "<" becomes "&lt;", whose semicolon then stands right before the ")". Those two must not
    // be taken for the wink code.
    QTest::newRow("typed <) is no wink") << "<)" << 1 << QStringList{"&lt;) "};
    // A wink that was really typed still becomes a picture, and a typed "&lt" passes unchanged,
    // because "&" is not escaped.
    QTest::newRow("wink after other text")
        << "x;)&lt" << 1 << QStringList{"x" + img("wink.gif") + "&lt "};

    // Escaping: only "<".
    QTest::newRow("typed tag") << "<b>bold</b>" << 1 << QStringList{"&lt;b>bold&lt;/b> "};
    QTest::newRow("script") << "<script>alert(1)</script>" << 1
                            << QStringList{"&lt;script>alert(1)&lt;/script> "};
    QTest::newRow("ampersand and >") << "a&b>c" << 1 << QStringList{"a&b>c "};

    // Words and line breaks.
    QTest::newRow("line break") << "a\r\nb" << 1 << QStringList{"a ", "<br> ", "b "};
    // An empty line has no words at all, while a lone marker has an empty word on each side, and
    // each of these still gets its blank.
    QTest::newRow("empty line") << "" << 1 << QStringList{};
    QTest::newRow("only a marker") << "%%" << 1 << QStringList{" ", " "};
    QTest::newRow("two markers") << "a%%%%b" << 1 << QStringList{"a ", " ", "b "};
    // Blanks do not separate words. A line without markers is one piece, so the address in the
    // next row is not at the start of a word and stays text.
    QTest::newRow("unmarked notice")
        << "user2 Logged In (10:02:11)" << 1 << QStringList{"user2 Logged In (10:02:11) "};
    QTest::newRow("unmarked notice with address")
        << "see www.x now" << 1 << QStringList{"see www.x now "};

    // Links.
    QTest::newRow("http upper case")
        << "HTTP://X" << 1 << QStringList{"<a href=\"HTTP://X\" target=\"_blank\">HTTP://X</a> "};
    QTest::newRow("https") << "https://a.b/c?d=1&e=2" << 1
                           << QStringList{"<a href=\"https://a.b/c?d=1&e=2\" "
                                          "target=\"_blank\">https://a.b/c?d=1&e=2</a> "};
    QTest::newRow("ftp") << "ftp://f.x" << 1
                         << QStringList{"<a href=\"ftp://f.x\" target=\"_blank\">ftp://f.x</a> "};
    QTest::newRow("www mixed case")
        << "Www.x" << 1 << QStringList{"<a href=\"http://Www.x\" target=\"_blank\">Www.x</a> "};
    // Mail links carry no target attribute, unlike the web and ftp links.
    QTest::newRow("mailto alone") << "mailto:" << 1
                                  << QStringList{"<a href=\"mailto:\">mailto:</a> "};
    QTest::newRow("mailto") << "MailTo:a@b.c" << 1
                            << QStringList{"<a href=\"MailTo:a@b.c\">MailTo:a@b.c</a> "};
    // Quotes and ">" are escaped inside the href, where a raw quote would end the attribute, but
    // stay as typed in the text shown. A "<" is escaped in both places, as the row after next
    // shows.
    QTest::newRow("link with quotes")
        << "http://x\"onclick=\"evil()" << 1
        << QStringList{"<a href=\"http://x&quot;onclick=&quot;evil()\" "
                       "target=\"_blank\">http://x\"onclick=\"evil()</a> "};
    QTest::newRow("link with >") << "www.x>y" << 1
                                 << QStringList{"<a href=\"http://www.x&gt;y\" "
                                                "target=\"_blank\">www.x>y</a> "};
    QTest::newRow("link with <") << "http://a<b" << 1
                                 << QStringList{"<a href=\"http://a&lt;b\" "
                                                "target=\"_blank\">http://a&lt;b</a> "};
    // The scheme has to open the word; found further in, it makes no link.
    QTest::newRow("no scheme prefix") << "xhttp://y" << 1 << QStringList{"xhttp://y "};
    QTest::newRow("javascript") << "javascript:alert(1)" << 1
                                << QStringList{"javascript:alert(1) "};
    // Links are made even with pictures turned off.
    QTest::newRow("link between words")
        << "a%%http://b%%c" << 0
        << QStringList{"a ", "<a href=\"http://b\" target=\"_blank\">http://b</a> ", "c "};
}

void TestMarkupRenderer::wordPieces() {
    QFETCH(QString, line);
    QFETCH(int, emote);
    QFETCH(QStringList, expected);
    const QStringList events = render(line, qint16(emote));
    QCOMPARE(events.first(), QStringLiteral("begin"));
    QCOMPARE(events.last(), QStringLiteral("end"));
    // words() cuts by position alone, so the frame is checked first: an extra closing piece would
    // otherwise be taken for a word.
    QCOMPARE(events.at(events.size() - 3), QStringLiteral("</font>"));
    QCOMPARE(words(events), expected);
}

// The closing tags come in the same order as the opening ones, not reversed: "BI" ends with
// "</B></I>".
void TestMarkupRenderer::styleTags_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("off");
    QTest::newRow("none") << ""
                          << ""
                          << "";
    QTest::newRow("B") << "B"
                       << "<B>"
                       << "</B>";
    QTest::newRow("BI") << "BI"
                        << "<B><I>"
                        << "</B></I>";
    QTest::newRow("BIU") << "BIU"
                         << "<B><I><U>"
                         << "</B></I></U>";
    QTest::newRow("BU") << "BU"
                        << "<B><U>"
                        << "</B></U>";
    // The brackets are taken out before the letters are replaced, so "<B>" is first "B" and then a
    // single "<B>", not a doubled tag.
    QTest::newRow("angle brackets removed") << "<B>"
                                            << "<B>"
                                            << "</B>";
    QTest::newRow("lower case stays text") << "b"
                                           << "b"
                                           << "b";
    QTest::newRow("other letters stay text") << "XB"
                                             << "X<B>"
                                             << "X</B>";
    QTest::newRow("hostile") << "<script>"
                             << "script"
                             << "script";
}

void TestMarkupRenderer::styleTags() {
    QFETCH(QString, style);
    QFETCH(QString, on);
    QFETCH(QString, off);
    const QStringList events = render("hi", 1, style);
    // Eight frame events and one word. The style piece is sent even when it is empty, so the count
    // and the indexes hold for the "none" row too.
    QCOMPARE(events.size(), 9);
    QCOMPARE(events.at(3), on);
    QCOMPARE(events.at(7), off + "\r\n<br>\r\n");
}

// The tag's size is the sender's size divided by three, written with at most 15 significant
// digits: 8 gives 2.66666666666667, with the last digit rounded, and 9 gives plain 3 without a
// decimal point.
void TestMarkupRenderer::fontSize_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("value");
    QTest::newRow("10") << "10"
                        << "3.33333333333333";
    QTest::newRow("9") << "9"
                       << "3";
    QTest::newRow("9.75") << "9.75"
                          << "3.25";
    QTest::newRow("8") << "8"
                       << "2.66666666666667";
    QTest::newRow("8.25") << "8.25"
                          << "2.75";
    QTest::newRow("28") << "28"
                        << "9.33333333333333";
    // Blanks around the number are ignored, while blanks alone fail, as the table of bad sizes
    // shows.
    QTest::newRow("blanks around") << "  12 "
                                   << "4";
    // A negative size is divided like the others; it is neither refused nor raised to a minimum.
    QTest::newRow("negative") << "-3"
                              << "-1";
}

void TestMarkupRenderer::fontSize() {
    QFETCH(QString, size);
    QFETCH(QString, value);
    const QStringList events = render("x", 1, QString(), size);
    QCOMPARE(events.at(4), "<font color=\"#000000\" face=\"Arial\" size=\"" + value + "\">");
}

// The locale decides both how the number is read and how the result is written, so a German user
// gets a comma in the tag.
void TestMarkupRenderer::fontSizeInTheUsersFormat() {
    const QLocale german(QLocale::German, QLocale::Germany);
    QCOMPARE(HtmlFontSizeValue("9,75", german), QStringLiteral("3,25"));
    QCOMPARE(HtmlFontSizeValue("10", german), QStringLiteral("3,33333333333333"));
    // The result has no thousands separator: "1000", not "1.000".
    QCOMPARE(HtmlFontSizeValue("3000", german), QStringLiteral("1000"));
    QCOMPARE(HtmlFontSizeValue("9.75", QLocale::c()), QStringLiteral("3.25"));
    // Senders write fractions with "."; a user with a decimal comma still reads them.
    QCOMPARE(HtmlFontSizeValue("9.75", german), QStringLiteral("3,25"));
    // A point is accepted as the decimal sign, but not as a thousands separator next to a decimal
    // comma: this text is refused instead of being read as 1000.5.
    QVERIFY_THROWS_EXCEPTION(Failure, HtmlFontSizeValue("1.000,5", german));
}

// The whole text has to be a number: "10pt" is not read as 10. "1e999" has the form of a number
// but is too large for a double, and it too counts as a type mismatch, not an overflow.
void TestMarkupRenderer::sizeThatIsNotANumberEndsTheLineEarly_data() {
    QTest::addColumn<QString>("size");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("unit") << "10pt";
    QTest::newRow("blank") << "  ";
    QTest::newRow("infinite") << "1e999";
}

// The size is converted after the style piece has gone out, so the name and the opening tags have
// already reached the sink when the Failure is thrown. Nothing takes them back or closes them; the
// sink records "end early" where a complete line has "end".
void TestMarkupRenderer::sizeThatIsNotANumberEndsTheLineEarly() {
    QFETCH(QString, size);
    RecordingSink sink;
    bool thrown = false;
    try {
        FormatMessageHtml("hello%%:)", "#000000", "user2", "Arial", size, sink, "BI", options());
    } catch (const Failure& failure) {
        thrown = true;
        QCOMPARE(failure.number(), int(Failure::TypeMismatch));
    }
    QVERIFY(thrown);
    const QStringList expected = {
        "begin",
        "<b><font color=\"#000000\" face=\"MS Sans Serif\" size=\"3\">",
        "user2:</font></b>&nbsp; ",
        "<B><I>",
        "end early",
    };
    QCOMPARE(sink.events, expected);
}

// The size is 9 in every row, hence the "3" in each font tag.
void TestMarkupRenderer::namesAndFaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("namePiece");
    QTest::addColumn<QString>("facePiece");
    QTest::newRow("plain") << "user2"
                           << "Arial"
                           << "user2:</font></b>&nbsp; "
                           << "<font color=\"#FF0000\" face=\"Arial\" size=\"3\">";
    // In a name just the "<" is replaced; the ">" stays.
    QTest::newRow("name with <") << "a<b>c"
                                 << "Arial"
                                 << "a&lt;b>c:</font></b>&nbsp; "
                                 << "<font color=\"#FF0000\" face=\"Arial\" size=\"3\">";
    // A name may arrive with entities already in it. They must come through as they are: escaping
    // "&" would show the user "&lt;" instead of "<".
    QTest::newRow("client notice") << "&lt;Client&gt;"
                                   << "MS Sans Serif"
                                   << "&lt;Client&gt;:</font></b>&nbsp; "
                                   << "<font color=\"#FF0000\" face=\"MS Sans Serif\" size=\"3\">";
    // The face stands in a double-quoted attribute, so its quotes are escaped to keep the whole
    // text inside the value.
    QTest::newRow("face with quotes")
        << "u"
        << "Ar\"ial\" onload=\"x"
        << "u:</font></b>&nbsp; "
        << "<font color=\"#FF0000\" face=\"Ar&quot;ial&quot; onload=&quot;x\" size=\"3\">";
    // Angle brackets in a face are left as they are, unlike a "<" in a name or in the text.
    QTest::newRow("face with angle brackets")
        << "u"
        << "<b>Arial</font>"
        << "u:</font></b>&nbsp; "
        << "<font color=\"#FF0000\" face=\"<b>Arial</font>\" size=\"3\">";
}

void TestMarkupRenderer::namesAndFaces() {
    QFETCH(QString, name);
    QFETCH(QString, face);
    QFETCH(QString, namePiece);
    QFETCH(QString, facePiece);
    RecordingSink sink;
    FormatMessageHtml("x", "#FF0000", name, face, "9", sink, "", options());
    // The line's colour is used for the name as well as for the text.
    QCOMPARE(sink.events.at(1),
             QStringLiteral("<b><font color=\"#FF0000\" face=\"MS Sans Serif\" size=\"3\">"));
    QCOMPARE(sink.events.at(2), namePiece);
    QCOMPARE(sink.events.at(4), facePiece);
}

// The address goes into a single-quoted src attribute, which an apostrophe in the folder's path
// would end early; hence "&#39;". A missing slash at the end is added, since the file name is put
// directly behind the address.
void TestMarkupRenderer::imageFolderAddress_data() {
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("address");
    QTest::newRow("with slash") << "/opt/kelvo/Smilies/"
                                << "/opt/kelvo/Smilies/";
    QTest::newRow("without slash") << "/opt/kelvo/Smilies"
                                   << "/opt/kelvo/Smilies/";
    QTest::newRow("apostrophe") << "/home/o'brien/Smilies/"
                                << "/home/o&#39;brien/Smilies/";
    QTest::newRow("ampersand") << "/a&b/Smilies/"
                               << "/a&amp;b/Smilies/";
}

void TestMarkupRenderer::imageFolderAddress() {
    QFETCH(QString, dir);
    QFETCH(QString, address);
    QCOMPARE(SmilieImageFolderAddress(dir), address);
    // A relative folder is turned into an absolute address.
    QVERIFY(SmilieImageFolderAddress("relative/Smilies").startsWith(QLatin1Char('/')));
}

// Compared character for character, line breaks included. The body and html tags stay open in this
// piece.
void TestMarkupRenderer::bannerIsOneExactPiece() {
    QCOMPARE(MessageViewBanner(),
             QStringLiteral(
                 "<html>\r\n<body Style=\"Margin: 0px;\" SCROLL=\"Auto\" BGCOLOR=\"#FFFFFF\" "
                 "OnContextMenu=\"javascript: return true;\">\r\n<font name=\"MS Sans Serif\" "
                 "size=\"3\" color=\"#FF0000\">Remember: You should never give out personal "
                 "information online!</font>\r\n<hr color=\"#FF0000\" size=\"1\">\r\n<br>\r\n"));
}

// Guards against lost or extra pieces when one word holds very many codes, and when one line holds
// very many words.
void TestMarkupRenderer::largeLines() {
    // 10,000 smilie codes in one word: one picture each, nothing else.
    QString codes;
    for (int i = 0; i < 10000; ++i)
        codes += QStringLiteral(":)");
    const QStringList pieces = words(render(codes));
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(pieces.first().count(QStringLiteral("<img ")), 10000);
    // The 1 is the single blank that ends the word.
    QCOMPARE(pieces.first().size(), 10000 * img("smilie.gif").size() + 1);

    // A 64 KiB chat text of short words.
    QString text;
    // Each round adds 6 characters, so the loop stops after 10923 rounds at 65538.
    while (text.size() < 65536)
        text += QStringLiteral("abc<%%");
    const QStringList many = words(render(text));
    // The text ends in a marker, so an empty word follows the last one: 10923 markers give 10924
    // pieces.
    QCOMPARE(many.size(), text.count(QStringLiteral("%%")) + 1);
    QCOMPARE(many.first(), QStringLiteral("abc&lt; "));
}

// The renderer is tested without widgets, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestMarkupRenderer)
#include "tst_markuprenderer.moc"
