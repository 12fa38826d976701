/*
 * Checks that the conversation view's own reading of rendered markup gives the same text in the
 * same formats as Qt's HTML engine. A line takes two paths: through a fresh ConversationView, and
 * through appendParagraph into a plain QTextDocument. Both end in fragmentsOf, and the two string
 * lists must be equal. No expected output is written down, so whatever the engine makes of a line
 * is the right answer. ConversationLineReader is also called directly, to learn whether it takes a
 * line or declines it, and to count the formats and links it stores.
 */
#include "messaging/conversationlinereader.h"
#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "messaging/messagesink.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

namespace {

// The finished markup of each line, as the view receives it.
class CollectingSink : public MessageSink {
public:
    QStringList lines;
    void beginLine() override { m_line.clear(); }
    void writePiece(QStringView piece) override { m_line += piece; }
    void endLine(LineEnd how) override {
        // A complete line closes with these eight characters, which are cut so that the markup
        // stands alone. A line ended in any other way is kept as it came, since the cut would take
        // eight characters of its own markup.
        if (how == LineEnd::Complete)
            m_line.chop(QStringLiteral("\r\n<br>\r\n").size());
        lines << m_line;
    }

private:
    QString m_line;
};

QString visible(QString text) {
    text.replace(QChar::Nbsp, QStringLiteral("~"));
    text.replace(QChar::LineSeparator, QStringLiteral("|"));
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\\P"));
    text.replace(QChar::ObjectReplacementCharacter, QStringLiteral("#"));
    return text;
}

// Lists each property as its key in hexadecimal and its value, so a red foreground reads
// 821=#ffff0000. The map is sorted by key, hence equal formats give equal strings whatever order
// their properties were set in.
QString describe(const QTextFormat& format) {
    QStringList parts;
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        QString value;
        // A brush has no string form in QVariant, so toString would leave the value empty and two
        // different colours would compare equal. The alpha is included for the same reason.
        if (it.value().canConvert<QBrush>() && it.value().userType() == QMetaType::QBrush)
            value = it.value().value<QBrush>().color().name(QColor::HexArgb);
        else if (it.value().userType() == QMetaType::QStringList)
            value = it.value().toStringList().join(',');
        else
            value = it.value().toString();
        parts << QString::number(it.key(), 16) + '=' + value;
    }
    return parts.join(' ');
}

// Every block of a document: each fragment's text and format.
QStringList fragmentsOf(const QTextDocument& doc) {
    QStringList out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // Marks where a block starts, so that text split over two paragraphs differs from the same
        // fragments in one.
        out << QStringLiteral("-- block");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            out << '"' + visible(fragment.text()) + "\" " + describe(fragment.charFormat());
        }
    }
    return out;
}

// What the HTML engine makes of a line: the paragraph as the view used to show every line
// (a line written as it is ends without its closing line break).
QStringList throughTheEngine(QString html) {
    // Takes off one closing break with the white space round it, and only at the very end:
    // "a<br><br>" keeps its first break, and "a <br> b" is untouched.
    html.remove(QRegularExpression(QStringLiteral("\\s*<br>\\s*\\z"),
                                   QRegularExpression::CaseInsensitiveOption));
    QTextDocument doc;
    ConversationView::appendParagraph(doc, html);
    return fragmentsOf(doc);
}

// What the view makes of it with its own reader.
QStringList throughTheView(const QString& html) {
    // A new view for each call, so the document holds this one line and nothing carries over from
    // an earlier one.
    ConversationView view;
    view.writeRaw(html);
    return fragmentsOf(*view.toDocument());
}

} // namespace

// The view's own reading of the renderer's markup gives the same text in the same formats as
// the HTML engine: the runs of a line, built into a paragraph, equal the engine's fragments.
class TestConversationLineReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void readsAsTheEngine_data();
    void readsAsTheEngine();
    void renderedLinesReadAsTheEngine();
    void markupBeyondTheRenderersIsLeftToTheEngine_data();
    void markupBeyondTheRenderersIsLeftToTheEngine();
    void formatsAreShared();

private:
    MarkupOptions m_options;
};

// Runs once, before the first test. The fixed locale keeps the rendered markup independent of the
// machine's settings; a test that needs other options changes a copy.
void TestConversationLineReader::initTestCase() {
    m_options.Emote = 1;
    m_options.smiliesDir = QStringLiteral("/nowhere/Smilies/");
    m_options.locale = QLocale::c();
}

void TestConversationLineReader::readsAsTheEngine_data() {
    QTest::addColumn<QString>("html");
    // Each case must be one the reader takes itself, since the test checks that first; markup it
    // declines belongs in the other data table. The cases cover collapsing white space, character
    // references whole and broken, tags closed out of order or never opened, and ">" inside quoted
    // attributes.
    const char* const cases[] = {
        "  a  b  ",
        "<b>x</b>&nbsp; <font color=\"#000000\" face=\"Arial\" size=\"3.33333333333333\">hi "
        "</font>",
        "<b>x</b> <b>y</b>",
        "<a href=\"h\">x</a> <a href=\"other\" target=\"_blank\">y</a> ",
        "a <br> b",
        "a<br> <br> b",
        " -> bob",
        "<br><font name=\"MS Sans Serif\" size=\"3.3\" color=\"#FF0000\"> -> bob Entered</font>",
        "a\r\nb\tc\vd\fe",
        "&#32;&#32;x&#10;y",
        "&nbsp;&nbsp;x&nbsp; &nbsp;",
        "x&foo;y&amp;z&#x41;&#65;&#150;&AMP;&lt",
        "a&b c&#;d&#x;e&;f& g",
        "&eacute;&euro;&hellip;&and;&thetasym;&toolongname;&#x1F600;&#1114112;&#+65;",
        "<b></b> x",
        "<b> </b>x",
        "x<b> </b>y",
        "x <b> y</b>",
        "x<b> </b><i> </i>y",
        "a\u2029 b",
        "a\u2028b",
        "a\u00a0\u2000\u3000b",
        "<B><I>x</B></I>y",
        "<B><I><U><B>x</B></I></U></B>y</B>z",
        "<font face=\"a>b<i>c\">x</font>y",
        "<font face=\"x&quot;y\" size=\"9.33\">big</font><font size=\"1\">small</font>",
        "<font color=\"0\" face=\"MS Sans Serif\" size=\"3\">offline</font>",
        "<a href=\"\">e</a>f",
        "<a href=\"http://x/&gt;&quot;&amp;&lt;\">x</a>",
        "<a href=\"http://x.example/<img src='/p/s.gif' alt='' border='0'&gt;\">t<img "
        "src='/p/s.gif' alt='' border='0'></a>",
        "a<img src='/p/s.gif' alt='' border='0'>b <img src='/p/a&amp;b&#39;c.gif'> c",
        "<b>q</b>\r\n",
        "\r\n<b>q</b>",
        "</font></b>x</a>",
        "<b>bobby2:</b> hi <img src='/p/smilie.gif' alt='' border='0'> there",
        "\uE000x\u0001y\uFDD0z",
        "<b style=\"color:red\">x</b><u title=\"t\">y</u>",
    };
    // The markup is its own row name, so a failure shows the input that caused it.
    for (const char* html : cases)
        QTest::newRow(html) << QString::fromUtf8(html);
}

void TestConversationLineReader::readsAsTheEngine() {
    QFETCH(QString, html);
    ConversationLines lines;
    ConversationLineReader reader(lines);
    QString text;
    QList<ConversationLines::Run> runs;
    // Without this check a declined line could pass unnoticed: such lines go through the engine,
    // and comparing the engine with itself proves nothing about the reader.
    QVERIFY2(reader.read(html, text, runs), "read by the view itself");
    const QStringList view = throughTheView(html);
    const QStringList engine = throughTheEngine(html);
    // Printed in full because QCOMPARE reports just the first element in which two lists differ.
    if (view != engine)
        qWarning().noquote() << "view:  " << view << "\nengine:" << engine;
    QCOMPARE(view, engine);
}

// Lines as the renderer writes them, from every kind of text a sender can send: words, links,
// smilies, references, white space, hostile names, faces and styles.
void TestConversationLineReader::renderedLinesReadAsTheEngine() {
    const QStringList words = {"hi",          "there",
                               ":)",          ";)",
                               "B-)",         "O:)",
                               ":-\\",        "http://x.example/a",
                               "www.y.ex",    "mailto:a@b.example",
                               "HTTP://Z",    "&amp;",
                               "&lt;",        "&#65;",
                               "&#x263A;",    "&nbsp;",
                               "&foo;",       "&",
                               "a&b",         "<b>",
                               "</font>",     "\"q\"",
                               "'s'",         "a>b",
                               "\t",          " ",
                               "  ",          "\r\n",
                               "\r",          "\n",
                               "\u00a0",      "\u2028",
                               "\u2029",      "\u20ac",
                               "é",           "",
                               "<img src=x>", "&lt",
                               "&#150;"};
    const QStringList names = {"user2", "<i>a</i>", "a\"b", "&lt;Client&gt;", "x y", "\u00e9"};
    const QStringList faces = {"Arial", "MS Sans Serif", "x\"><b>", "a>b<i>c", "&amp;", ""};
    const QStringList sizes = {"10", "9.75", "8", "28", "1", "100"};
    const QStringList styles = {"", "B", "BI", "BIU", "U", "IB", "BB", "<a href=x>", "X"};
    const QStringList colours = {"#000000", "#0000C0", "#FF0000", "0"};
    // A fixed seed, so that a failing line comes back when the same build is run again.
    QRandomGenerator random(20240611);
    CollectingSink sink;
    for (int n = 0; n < 2000; ++n) {
        QStringList chosen;
        // The upper bound is exclusive: one to eleven words. They are joined below with the
        // renderer's "%%" space marker, so "hi" and ":)" become "hi%%:)".
        const int count = random.bounded(1, 12);
        for (int w = 0; w < count; ++w)
            chosen << words.at(random.bounded(words.size()));
        MarkupOptions options = m_options;
        // About one line in three is rendered with Emote at 0, the others with 1.
        options.Emote = random.bounded(3) == 0 ? 0 : 1;
        FormatMessageHtml(chosen.join("%%"), colours.at(random.bounded(colours.size())),
                          names.at(random.bounded(names.size())),
                          faces.at(random.bounded(faces.size())),
                          sizes.at(random.bounded(sizes.size())), sink,
                          styles.at(random.bounded(styles.size())), options);
    }
    ConversationLines lines;
    ConversationLineReader reader(lines);
    for (const QString& html : sink.lines) {
        QString text;
        QList<ConversationLines::Run> runs;
        // The text and runs are not compared here; the call tells whether the reader accepts the
        // line. The comparison below goes through a view of its own.
        QVERIFY2(reader.read(html, text, runs), qPrintable(html));
        const QStringList view = throughTheView(html);
        const QStringList engine = throughTheEngine(html);
        if (view != engine)
            qWarning().noquote() << "line:" << html << "\nview:  " << view << "\nengine:" << engine;
        QCOMPARE(view, engine);
    }
}

// One row for each kind of markup the reader must decline. The border is narrow: a b tag with a
// style attribute is among the lines it reads, while a span with the same style is not.
void TestConversationLineReader::markupBeyondTheRenderersIsLeftToTheEngine_data() {
    QTest::addColumn<QString>("html");
    QTest::newRow("banner") << MessageViewBanner();
    QTest::newRow("paragraph") << "<p>one</p><p>two</p>";
    QTest::newRow("table") << "<table><tr><td>x</td></tr></table>";
    QTest::newRow("span with style") << "<span style=\"color:red\">x</span>";
    QTest::newRow("closed at once") << "<b/>x";
    QTest::newRow("unfinished tag") << "x<font face=\"a";
    QTest::newRow("comment") << "x<!-- y -->z";
}

// Anything beyond the renderer's own tags is shown through the engine, as it always was.
void TestConversationLineReader::markupBeyondTheRenderersIsLeftToTheEngine() {
    QFETCH(QString, html);
    ConversationLines lines;
    ConversationLineReader reader(lines);
    QString text;
    QList<ConversationLines::Run> runs;
    QVERIFY(!reader.read(html, text, runs));
    reader.append(html);
    QVERIFY(lines.isRich(0));
    QCOMPARE(throughTheView(html), throughTheEngine(html));
}

// Lines in the same fonts share their formats: the table does not grow with the lines, and
// each link keeps its own address.
void TestConversationLineReader::formatsAreShared() {
    CollectingSink sink;
    for (int i = 0; i < 500; ++i) {
        FormatMessageHtml(QStringLiteral("line%%%1%%www.x%1.example%%:)").arg(i),
                          i % 2 ? "#0000C0" : "#000000", i % 3 ? "alice" : "bob", "Arial", "10",
                          sink, i % 2 ? "B" : "", m_options);
    }
    ConversationLines lines;
    ConversationLineReader reader(lines);
    for (const QString& html : sink.lines)
        reader.append(html);
    QCOMPARE(lines.count(), 500);
    // The bound must stay far below the number of lines. If a link's address were part of its
    // format, the 500 addresses alone would need 500 formats.
    QVERIFY2(lines.formatCount() <= 12, qPrintable(QString::number(lines.formatCount())));
    QSet<QString> links;
    for (int i = 0; i < lines.count(); ++i) {
        // The address stands in the run, beside the format it shares with other runs; an empty one
        // means the run is no link.
        for (const ConversationLines::Run& run : lines.line(i).runs) {
            if (!run.href.isEmpty())
                links.insert(run.href);
        }
    }
    // A set drops duplicates, so 500 entries mean that no line took over another's address.
    QCOMPARE(links.size(), 500);
    QVERIFY(links.contains(QStringLiteral("http://www.x499.example")));
}

// The views are widgets and need the full application object, which the guiless main would not
// create.
QTEST_MAIN(TestConversationLineReader)
#include "tst_conversationlinereader.moc"
