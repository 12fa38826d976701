#include "messaging/conversationfinddialog.h"
#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "messaging/messagesink.h"
#include "wire/failure.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFragment>
#include <QtTest>

namespace {

// Every fragment of a block with its text and character format.
QList<QTextFragment> fragments(const QTextBlock& block) {
    QList<QTextFragment> result;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        result << it.fragment();
    return result;
}

// A block's text as the user reads it (the name's no-break space as a space).
QString readText(const QTextBlock& block) {
    return block.text().replace(QChar::Nbsp, QLatin1Char(' '));
}

// The finished markup of each line, as the view receives it.
class CollectingSink : public MessageSink {
public:
    QStringList lines;
    void beginLine() override { m_line.clear(); }
    void writePiece(QStringView piece) override { m_line += piece; }
    void endLine(LineEnd how) override {
        if (how == LineEnd::Complete)
            m_line.chop(QStringLiteral("\r\n<br>\r\n").size());
        lines << m_line;
    }

private:
    QString m_line;
};

} // namespace

class TestConversationView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void eachLineIsOneParagraph();
    void plainTextReadsLinePerLine();
    void notesAppendAsTheirOwnParagraph();
    void scrolledToTheEndAfterEachLine();
    void linksAreHandedOnNotFollowed();
    void hostileInputNeverBecomesMarkup_data();
    void hostileInputNeverBecomesMarkup();
    void hostileLinkKeepsItsQuotesInsideTheAddress();
    void unfinishedLineDoesNotLeakItsStyle();
    void fontSizesAsABrowserReadsThem_data();
    void fontSizesAsABrowserReadsThem();
    void smiliePicturesLoadFromTheFolder();
    void picturesKeepTheirPlaceAndLink();
    void contextMenuGoesToTheWindowWhileHooked();
    void focusLossClearsTheSelection();
    void findDialogFindsAndWraps();
    void clearEmptiesTheConversation();
    void showsWhatTheDocumentShows_data();
    void showsWhatTheDocumentShows();
    void longUnbrokenWordIsLaidOutInPieces();
    void laysOutOnlyWhatIsInView();
    void floodIsShownInFewerFrames();
    void mouseSelectsCopiesAndDrags();
    void copiedConversationTextHoldsNoPictureMarks();

private:
    void say(const QString& line, const QString& name = QStringLiteral("user2"),
             const QString& face = QStringLiteral("Arial"), const QString& size = "10",
             const QString& style = QString());

    QWidget* m_window = nullptr;
    ConversationView* m_view = nullptr;
    QTemporaryDir m_dir;
    MarkupOptions m_options;
};

void TestConversationView::init() {
    m_window = new QWidget;
    m_window->resize(400, 300);
    m_view = new ConversationView(m_window);
    m_view->setObjectName("brwMessage");
    m_view->setGeometry(0, 0, 400, 200);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_options.Emote = 1;
    m_options.smiliesDir = m_dir.path() + "/Smilies/";
    m_options.locale = QLocale::c();
}

void TestConversationView::cleanup() {
    delete m_window;
    m_window = nullptr;
    m_view = nullptr;
}

void TestConversationView::say(const QString& line, const QString& name, const QString& face,
                               const QString& size, const QString& style) {
    FormatMessageHtml(line, "#000000", name, face, size, *m_view, style, m_options);
}

void TestConversationView::eachLineIsOneParagraph() {
    m_view->writeBanner(MessageViewBanner());
    QCOMPARE(m_view->lineCount(), 1);
    const int bannerBlocks = m_view->toDocument()->blockCount();
    say("hello%%there");
    say("second", "me");
    say("a\r\nb");
    QCOMPARE(m_view->lineCount(), 4);
    const auto doc = m_view->toDocument();
    QCOMPARE(doc->blockCount(), bannerBlocks + 3);
    QTextBlock block = doc->lastBlock();
    QCOMPARE(readText(block), QString("user2:  a ") + QChar::LineSeparator + "b ");
    QCOMPARE(m_view->lineText(3), block.text());
    block = block.previous();
    QCOMPARE(readText(block), QStringLiteral("me:  second "));
    QCOMPARE(m_view->lineText(2), block.text());
    block = block.previous();
    QCOMPARE(readText(block), QStringLiteral("user2:  hello there "));
    // No line ends in a break of its own: a conversation is not double-spaced.
    for (QTextBlock b = block; b.isValid(); b = b.next())
        QVERIFY(!b.text().endsWith(QChar::LineSeparator));
    // A second banner is not written.
    m_view->writeBanner(MessageViewBanner());
    QCOMPARE(m_view->lineCount(), 4);
}

void TestConversationView::plainTextReadsLinePerLine() {
    m_view->writeBanner(MessageViewBanner());
    say("hi%%:)%%you");
    say("two\r\nlines", "me");
    QCOMPARE(m_view->plainText(),
             QStringLiteral("Remember: You should never give out personal information online! "
                            "\n\n\nuser2:  hi  you \nme:  two \nlines "));
}

void TestConversationView::notesAppendAsTheirOwnParagraph() {
    say("first");
    m_view->writeRaw("<br><font name=\"MS Sans Serif\" size=\"3.3\" color=\"#FF0000\"> -> bob "
                     "Entered</font>\r\n<br>\r\n");
    say("next");
    QCOMPARE(m_view->plainText(),
             QStringLiteral("user2:  first \n\n-> bob Entered\nuser2:  next "));
}

void TestConversationView::scrolledToTheEndAfterEachLine() {
    QScrollBar* bar = m_view->verticalScrollBar();
    const auto lastLineShown = [&] {
        const QRect last = m_view->characterRect({m_view->lineCount() - 1, 0});
        return last.isValid() && m_view->viewport()->rect().contains(last);
    };
    for (int i = 0; i < 200; ++i) {
        say(QStringLiteral("line%%%1").arg(i));
        QVERIFY(m_view->isAtEnd());
        QVERIFY(lastLineShown());
        if (i % 50 == 49) {
            // Once the lines that came together are shown, the scroll bar stands at the end.
            QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        }
    }
    QCOMPARE(m_view->horizontalScrollBar()->value(), 0);
    // Scrolled back by the user, the view stays where it is until the next line comes.
    QTest::keyClick(m_view, Qt::Key_PageUp);
    QVERIFY(!m_view->isAtEnd());
    QVERIFY(!lastLineShown());
    QVERIFY(bar->value() < bar->maximum());
    QTest::keyClick(m_view, Qt::Key_Home);
    QCOMPARE(bar->value(), 0);
    QVERIFY(m_view->characterRect({0, 0}).isValid());
    say("one more");
    QVERIFY(m_view->isAtEnd());
    QVERIFY(lastLineShown());
    QTRY_COMPARE(bar->value(), bar->maximum());
}

void TestConversationView::linksAreHandedOnNotFollowed() {
    QSignalSpy links(m_view, &ConversationView::linkActivated);
    say("see%%www.example.org");
    const QString before = m_view->toDocument()->toHtml();
    // Click the middle of the link's text.
    const int last = m_view->lineCount() - 1;
    const QPoint at =
        m_view->characterRect({last, int(m_view->lineText(last).size()) - 6}).center();
    QCOMPARE(m_view->anchorAt(at), QStringLiteral("http://www.example.org"));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.first().first().toString(), QStringLiteral("http://www.example.org"));
    QCOMPARE(m_view->lineCount(), last + 1);
    QCOMPARE(m_view->toDocument()->toHtml(), before);
    // A press on the link that turns into a drag selects instead of opening it.
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseMove(m_view->viewport(), at - QPoint(40, 0));
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, at - QPoint(40, 0));
    QCOMPARE(links.size(), 1);
    QVERIFY(m_view->hasSelection());
    // A click beside it opens nothing.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {},
                      m_view->characterRect({last, 2}).center());
    QCOMPARE(links.size(), 1);
}

void TestConversationView::hostileInputNeverBecomesMarkup_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("shown");
    QTest::newRow("tags in text") << "<b>bold</b><script>x</script>"
                                  << "u"
                                  << "Arial"
                                  << ""
                                  << "u:  <b>bold</b><script>x</script> ";
    QTest::newRow("image tag") << "<img%%src=x>"
                               << "u"
                               << "Arial"
                               << ""
                               << "u:  <img src=x> ";
    QTest::newRow("entity text") << "&lt;b&gt;x"
                                 << "u"
                                 << "Arial"
                                 << ""
                                 << "u:  <b>x ";
    QTest::newRow("name with tags") << "hi"
                                    << "<i>a</i>"
                                    << "Arial"
                                    << ""
                                    << "<i>a</i>:  hi ";
    QTest::newRow("face breaking out") << "hi"
                                       << "u"
                                       << "x\"><b>BOLD</b><font face=\"y"
                                       << ""
                                       << "u:  hi ";
    QTest::newRow("face with bracket") << "hi"
                                       << "u"
                                       << "a>b<i>c"
                                       << ""
                                       << "u:  hi ";
    QTest::newRow("style with tags") << "hi"
                                     << "u"
                                     << "Arial"
                                     << "<a href=x>"
                                     << "u:  a href=xhi a href=x";
}

void TestConversationView::hostileInputNeverBecomesMarkup() {
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QString, face);
    QFETCH(QString, style);
    QFETCH(QString, shown);
    say(line, name, face, "10", style);
    const auto doc = m_view->toDocument();
    const QTextBlock block = doc->lastBlock();
    QCOMPARE(readText(block), shown);
    for (const QTextFragment& fragment : fragments(block)) {
        const QTextCharFormat format = fragment.charFormat();
        QVERIFY(!format.isAnchor());
        QVERIFY(!format.isImageFormat());
        QVERIFY(!format.fontItalic());
        QVERIFY(!format.fontUnderline());
        // Only the name is bold (the style here names no bold).
        if (format.fontWeight() > QFont::Normal)
            QVERIFY(fragment.text().endsWith(':'));
    }
}

void TestConversationView::hostileLinkKeepsItsQuotesInsideTheAddress() {
    say("http://x\"onclick=\"evil()%%www.y>z");
    const auto doc = m_view->toDocument();
    const QList<QTextFragment> parts = fragments(doc->lastBlock());
    QStringList anchors;
    for (const QTextFragment& fragment : parts) {
        if (fragment.charFormat().isAnchor())
            anchors << fragment.charFormat().anchorHref() + " | " + fragment.text();
    }
    QCOMPARE(anchors, (QStringList{"http://x\"onclick=\"evil() | http://x\"onclick=\"evil()",
                                   "http://www.y>z | www.y>z"}));
}

void TestConversationView::unfinishedLineDoesNotLeakItsStyle() {
    QVERIFY_THROWS_EXCEPTION(Failure, say("lost", "u", "Arial", "big", "BIU"));
    say("plain");
    const auto doc = m_view->toDocument();
    const QTextBlock failed = doc->lastBlock().previous();
    QCOMPARE(readText(failed), QStringLiteral("u:  "));
    const QTextBlock next = doc->lastBlock();
    QCOMPARE(readText(next), QStringLiteral("user2:  plain "));
    const QTextCharFormat message = fragments(next).last().charFormat();
    QVERIFY(message.fontWeight() <= QFont::Normal);
    QVERIFY(!message.fontItalic());
    QVERIFY(!message.fontUnderline());
}

void TestConversationView::fontSizesAsABrowserReadsThem_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("adjustment");
    QTest::newRow("10 points") << "10" << 0; // 3.33.. -> 3
    QTest::newRow("8 points") << "8" << -1;  // 2.66.. -> 2
    QTest::newRow("12 points") << "12" << 1; // 4
    QTest::newRow("28 points") << "28" << 4; // 9.33.. -> 9, as large as it gets
}

void TestConversationView::fontSizesAsABrowserReadsThem() {
    QFETCH(QString, size);
    QFETCH(int, adjustment);
    say("word", "u", "Arial", size);
    const QTextCharFormat format = fragments(m_view->toDocument()->lastBlock()).last().charFormat();
    QCOMPARE(format.property(QTextFormat::FontSizeAdjustment).toInt(), adjustment);
    QCOMPARE(ConversationView::browserFontSizes(
                 "<font a=\"1.5\" size=\"3,25\">x.y</font><font size=\"+1\">"),
             QStringLiteral("<font a=\"1.5\" size=\"3\">x.y</font><font size=\"+1\">"));
}

void TestConversationView::smiliePicturesLoadFromTheFolder() {
    QVERIFY(QDir().mkpath(m_options.smiliesDir));
    QImage picture(19, 17, QImage::Format_ARGB32);
    picture.fill(Qt::yellow);
    QVERIFY(picture.save(m_options.smiliesDir + "smilie.gif", "PNG"));
    say("hi%%:)");
    QTextImageFormat image;
    const auto doc = m_view->toDocument();
    for (const QTextFragment& fragment : fragments(doc->lastBlock())) {
        if (fragment.charFormat().isImageFormat())
            image = fragment.charFormat().toImageFormat();
    }
    QVERIFY(image.isValid());
    QCOMPARE(image.name(), SmilieImageFolderAddress(m_options.smiliesDir) + "smilie.gif");
    const QVariant loaded = m_view->loadResource(QTextDocument::ImageResource, QUrl(image.name()));
    QImage shown;
    QVERIFY(shown.loadFromData(loaded.toByteArray()));
    QCOMPARE(shown.size(), QSize(19, 17));
}

void TestConversationView::picturesKeepTheirPlaceAndLink() {
    const QString address = SmilieImageFolderAddress(m_options.smiliesDir);
    say("a:)b%%http://x.example/:P%%\u0001");
    QStringList seen;
    const auto doc = m_view->toDocument();
    for (const QTextFragment& fragment : fragments(doc->lastBlock())) {
        const QTextCharFormat format = fragment.charFormat();
        if (format.isImageFormat()) {
            // Inserted directly: no frame object of its own.
            QCOMPARE(format.objectIndex(), -1);
            seen << format.toImageFormat().name().mid(address.size()) + "@" +
                        (format.isAnchor() ? format.anchorHref() : QString());
        }
    }
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0), QStringLiteral("smilie.gif@"));
    QVERIFY(seen.at(1).startsWith(QStringLiteral("tounge.gif@http://x.example/")));
    QCOMPARE(readText(doc->lastBlock()), QString("user2:  a") + QChar::ObjectReplacementCharacter +
                                             "b http://x.example/" +
                                             QChar::ObjectReplacementCharacter + " \u0001 ");
    // A sender's text holding the placeholder character keeps it, pictures still show.
    say(QString(QChar(0xE000)) + ":)");
    QCOMPARE(readText(m_view->toDocument()->lastBlock()),
             QString("user2:  ") + QChar(0xE000) + QChar::ObjectReplacementCharacter + " ");
}

void TestConversationView::contextMenuGoesToTheWindowWhileHooked() {
    QSignalSpy requests(m_view, &ConversationView::editMenuRequested);
    m_view->setContextMenuHooked(true);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            m_view->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(m_view->viewport(), &event);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().first().toPoint(), m_view->viewport()->mapToGlobal(QPoint(10, 10)));
}

void TestConversationView::focusLossClearsTheSelection() {
    auto* other = new QLineEdit(m_window);
    other->setGeometry(0, 210, 100, 20);
    other->show();
    say("select%%me");
    m_view->setFocus();
    m_view->selectAll();
    QVERIFY(m_view->hasSelection());
    // A menu taking the keyboard keeps the selection (Edit > Copy needs it).
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(m_view, &popup);
    QVERIFY(m_view->hasSelection());
    other->setFocus(Qt::TabFocusReason);
    QVERIFY(!m_view->hasSelection());
}

void TestConversationView::findDialogFindsAndWraps() {
    say("Alpha%%beta");
    say("alpha%%gamma");
    m_view->openFindDialog();
    ConversationFindDialog* dialog = m_view->findDialog();
    QVERIFY(dialog && dialog->isVisible());
    dialog->findChild<QLineEdit*>("txtFind")->setText("alpha");
    QVERIFY(dialog->findNext());
    QCOMPARE(m_view->selectionStart().line, 0);
    QCOMPARE(m_view->selectedText(), QStringLiteral("Alpha"));
    QVERIFY(dialog->findNext());
    QCOMPARE(m_view->selectionStart().line, 1);
    QVERIFY(dialog->findNext()); // round again from the start
    QCOMPARE(m_view->selectionStart().line, 0);
    dialog->findChild<QCheckBox*>("chkMatchCase")->setChecked(true);
    QVERIFY(dialog->findNext());
    QCOMPARE(m_view->selectionStart().line, 1);
    QCOMPARE(m_view->selectedText(), QStringLiteral("alpha"));
    QVERIFY(dialog->findNext());
    QCOMPARE(m_view->selectionStart().line, 1);
    dialog->findChild<QLineEdit*>("txtFind")->setText("delta");
    QVERIFY(!dialog->findNext());
    QCOMPARE(m_view->selectedText(), QStringLiteral("alpha"));
    // Ctrl+F in the view opens the same dialog.
    dialog->hide();
    QTest::keyClick(m_view, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(dialog->isVisible());
}

void TestConversationView::clearEmptiesTheConversation() {
    m_view->writeBanner(MessageViewBanner());
    say("x");
    m_view->clearConversation();
    QCOMPARE(m_view->plainText(), QString());
    QCOMPARE(m_view->lineCount(), 0);
    say("y");
    QCOMPARE(m_view->plainText(), QStringLiteral("user2:  y "));
}

void TestConversationView::showsWhatTheDocumentShows_data() {
    QTest::addColumn<bool>("atEnd");
    QTest::newRow("from the top") << false;
    QTest::newRow("at the end") << true;
}

// The view shows a conversation exactly as the HTML view it replaces showed it: the same
// document (banner, rule, one paragraph per line, fonts, sizes, styles, links, pictures) in a
// text browser of the same size gives the same pixels.
void TestConversationView::showsWhatTheDocumentShows() {
    QFETCH(bool, atEnd);
    QVERIFY(QDir().mkpath(m_options.smiliesDir));
    QImage picture(19, 17, QImage::Format_ARGB32);
    picture.fill(QColor(255, 200, 0));
    QVERIFY(picture.save(m_options.smiliesDir + "smilie.gif", "PNG"));
    QVERIFY(picture.save(m_options.smiliesDir + "cool.gif", "PNG"));

    QTextBrowser browser(m_window);
    browser.setGeometry(m_view->geometry());
    browser.setUndoRedoEnabled(false);
    browser.show();
    m_view->raise();
    QTextCursor start(browser.document());
    start.insertHtml(ConversationView::browserFontSizes(MessageViewBanner()));
    m_view->writeBanner(MessageViewBanner());

    CollectingSink sink;
    const QStringList lines = {
        "hello%%there%%:)",
        "a%%much%%longer%%line%%that%%wraps%%round%%at%%the%%edge%%of%%the%%conversation%%"
        "because%%it%%goes%%on%%and%%on%%with%%B-)%%pictures%%and%%http://links.example/x",
        "two\r\nlines%%www.example.org",
        "mailto:someone@example.org%%&amp;%%<b>",
    };
    const QStringList styles = {"", "B", "BIU", "I"};
    const QStringList faces = {"Arial", "Courier New", "MS Sans Serif", "Times"};
    const QStringList sizes = {"10", "14", "8", "24"};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < lines.size(); ++i) {
            const QString colour = i % 2 ? "#0000C0" : "#000000";
            FormatMessageHtml(lines.at(i), colour, "user2", faces.at(i), sizes.at(i), sink,
                              styles.at(i), m_options);
            ConversationView::appendParagraph(*browser.document(), sink.lines.last());
            FormatMessageHtml(lines.at(i), colour, "user2", faces.at(i), sizes.at(i), *m_view,
                              styles.at(i), m_options);
        }
        const QString notice = "<br><font name=\"MS Sans Serif\" size=\"3.3\" "
                               "color=\"#FF0000\"> -> bob Entered</font>";
        ConversationView::appendParagraph(*browser.document(), notice);
        m_view->writeRaw(notice + "\r\n<br>\r\n");
    }
    QTRY_COMPARE(m_view->verticalScrollBar()->isVisible(),
                 browser.verticalScrollBar()->isVisible());
    QVERIFY(m_view->verticalScrollBar()->isVisible());
    if (atEnd) {
        browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
        QTRY_VERIFY(m_view->isAtEnd());
    } else {
        browser.verticalScrollBar()->setValue(0);
        QTest::keyClick(m_view, Qt::Key_Home);
    }
    QCOMPARE(m_view->viewport()->size(), browser.viewport()->size());
    const QImage shown = m_view->viewport()->grab().toImage();
    const QImage expected = browser.viewport()->grab().toImage();
    if (shown != expected) {
        shown.save(QDir::temp().filePath("conversationview-shown.png"));
        expected.save(QDir::temp().filePath("conversationview-expected.png"));
    }
    QCOMPARE(shown, expected);
}

// A single unbroken word of a megabyte is kept whole, and shown in pieces of bounded length:
// only the pieces in view are laid out, each of at most MaxPieceLength characters.
void TestConversationView::longUnbrokenWordIsLaidOutInPieces() {
    m_view->writeBanner(MessageViewBanner());
    const QString word = QStringLiteral("x").repeated(1 << 20);
    say(word);
    say("after");
    QCOMPARE(m_view->lineCount(), 3);
    QVERIFY(m_view->lineText(1).endsWith(word + ' '));
    QTRY_VERIFY(m_view->laidOutPieces() > 0);
    QVERIFY(m_view->longestLaidOutPiece() <= ConversationView::MaxPieceLength);
    QVERIFY(m_view->laidOutPieces() < 64);
    // Its last piece, at the end of the line, shows next to the following line.
    const QRect last = m_view->characterRect({1, int(m_view->lineText(1).size()) - 2});
    QVERIFY(last.isValid());
    QVERIFY(last.bottom() <= m_view->characterRect({2, 0}).top());
    // Going through it from the top, page by page, lays out only what comes into view.
    QTest::keyClick(m_view, Qt::Key_Home);
    for (int page = 0; page < 20; ++page)
        QTest::keyClick(m_view, Qt::Key_PageDown);
    QVERIFY(m_view->longestLaidOutPiece() <= ConversationView::MaxPieceLength);
    QVERIFY(m_view->laidOutPieces() < 64);
    // A word broken into pieces is still found and copied whole.
    m_view->setSelection({1, 0}, {1, int(m_view->lineText(1).size())});
    QCOMPARE(m_view->selectedText(), m_view->lineText(1));
}

// Appending and resizing lay out the lines in view only; the conversation keeps every line in
// about the room of its text.
void TestConversationView::laysOutOnlyWhatIsInView() {
    m_view->writeBanner(MessageViewBanner());
    constexpr int Lines = 20000;
    qsizetype textBytes = 0;
    for (int i = 0; i < Lines; ++i) {
        const QString line =
            QStringLiteral("Line%%%1%%of%%a%%long%%conversation").arg(i, 6, 10, QChar('0'));
        say(line);
        textBytes += line.size() - 5 + 1; // each marker a space, one after the last word
    }
    QCOMPARE(m_view->lineCount(), Lines + 1);
    QTRY_VERIFY(m_view->verticalScrollBar()->maximum() > Lines - 100);
    QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
    const int inView = m_view->viewport()->height() / m_view->fontMetrics().lineSpacing() + 2;
    QVERIFY2(m_view->laidOutPieces() <= inView + 16,
             qPrintable(QString::number(m_view->laidOutPieces())));
    // Name, spaces and text (UTF-8), per line, and little beside them: the line's place in the
    // index, its head and its three runs.
    const qsizetype perLine = m_view->lineBytes() / Lines;
    const qsizetype textPerLine = textBytes / Lines + QByteArray("user2:\u00a0 ").size();
    QVERIFY2(perLine <= textPerLine + 32, qPrintable(QString("%1 bytes a line").arg(perLine)));

    m_window->resize(360, 300);
    // A resize lays out again only the lines in view.
    const auto resizeTo = [&](int width) -> qint64 {
        const qint64 before = m_view->layoutsDone();
        m_view->resize(width, 180);
        const int shown = width - 2 * m_view->frameWidth() - m_view->verticalScrollBar()->width();
        if (!QTest::qWaitFor([&] { return m_view->viewport()->width() == shown; }))
            return -1;
        m_view->viewport()->repaint();
        return m_view->layoutsDone() - before;
    };
    // Narrower while every line in view still fits: nothing is laid out again, and each line
    // stays where it was.
    int widest = 0;
    QList<QRect> ends;
    for (int line = Lines - inView; line <= Lines; ++line) {
        const QRect end = m_view->characterRect({line, int(m_view->lineText(line).size()) - 1});
        ends.append(end);
        widest = qMax(widest, end.right() + 1);
    }
    QVERIFY(widest > 0);
    const int fitting =
        widest + 4 + 2 * m_view->frameWidth() + m_view->verticalScrollBar()->width();
    QVERIFY(fitting < m_view->width());
    QCOMPARE(resizeTo(fitting), 0);
    int stillShown = 0;
    for (int line = Lines - inView; line <= Lines; ++line) {
        // The view is lower now: the lines at its top scroll out, the others move up.
        const QRect end = m_view->characterRect({line, int(m_view->lineText(line).size()) - 1});
        if (!end.isValid())
            continue;
        ++stillShown;
        const QRect before = ends[line - (Lines - inView)];
        QCOMPARE(end.left(), before.left());
        QCOMPARE(end.size(), before.size());
    }
    QVERIFY(stillShown >= inView / 2);
    // Narrower than the lines: those in view are laid out again, and only they.
    const qint64 atTheEnd = resizeTo(widest / 2);
    QVERIFY(atTheEnd > 0 && atTheEnd <= inView);
    QVERIFY(m_view->laidOutPieces() <= inView + 16);
    QVERIFY(m_view->isAtEnd());
    QVERIFY(m_view->characterRect({Lines, 0}).isValid());
    // Scrolled to the middle, the view shows that part, laying out only it, also when resized
    // there; the end is placed on the scroll bar again once the resizing is over.
    m_view->verticalScrollBar()->setValue(Lines / 2);
    QVERIFY(m_view->characterRect({Lines / 2, 0}).isValid());
    QVERIFY(!m_view->characterRect({Lines, 0}).isValid());
    m_view->viewport()->repaint();
    const qint64 inTheMiddle = resizeTo(340);
    QVERIFY(inTheMiddle > 0 && inTheMiddle <= inView);
    QVERIFY(m_view->characterRect({Lines / 2, 0}).isValid());
    QVERIFY(!m_view->isAtEnd());
    QTRY_VERIFY(m_view->verticalScrollBar()->maximum() > Lines - 100);
    QCOMPARE(m_view->verticalScrollBar()->value(), Lines / 2);
}

// A flood of lines is shown in frames FloodFrameMs apart, each with the lines that came since
// the one before; once it is over a line is shown at the ordinary pace, and every line is kept.
void TestConversationView::floodIsShownInFewerFrames() {
    QScrollBar* bar = m_view->verticalScrollBar();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> frames; // when the view took in new lines (its end moved on the scroll bar)
    connect(bar, &QScrollBar::rangeChanged, this, [&] { frames.append(clock.elapsed()); });
    int said = 0;
    QTimer feed;
    connect(&feed, &QTimer::timeout, this, [&] {
        for (int k = 0; k < 20; ++k)
            say(QStringLiteral("flood%%line%%%1").arg(said++));
    });
    feed.start(2);
    QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 6, 20000);
    feed.stop();
    // The first frame comes at the ordinary pace; once frames are full, they come further apart.
    // (A timer may fire a little early; a loaded machine only makes the gaps longer.)
    for (int i = 2; i < frames.size(); ++i)
        QVERIFY2(frames.at(i) - frames.at(i - 1) >= ConversationView::FloodFrameMs * 9 / 10,
                 qPrintable(QStringLiteral("frame %1 came %2 ms after the one before")
                                .arg(i)
                                .arg(frames.at(i) - frames.at(i - 1))));
    QTRY_VERIFY(bar->value() == bar->maximum() && m_view->isAtEnd());
    QCOMPARE(m_view->lineCount(), said);
    // After a pause a single line starts no flood frame: it is shown as any line is.
    QTest::qWait(ConversationView::FloodFrameMs * 2);
    frames.clear();
    say(QStringLiteral("after%%the%%flood"));
    QTRY_COMPARE(frames.size(), 1);
    QCOMPARE(m_view->lineCount(), said + 1);
    QVERIFY(m_view->characterRect({said, 0}).isValid());
}

void TestConversationView::mouseSelectsCopiesAndDrags() {
    say("first%%line%%here");
    say("second%%line%%there");
    QWidget* viewport = m_view->viewport();
    const QPoint from = m_view->characterRect({0, 8}).center();
    const QPoint to = m_view->characterRect({1, 9}).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    QVERIFY(m_view->hasSelection());
    QCOMPARE(m_view->selectionStart(), (ConversationView::Position{0, 8}));
    QCOMPARE(m_view->selectionEnd(), (ConversationView::Position{1, 9}));
    QCOMPARE(m_view->selectedText(),
             QString("first line here ") + QChar::ParagraphSeparator + "user2:\u00a0 s");
    QApplication::clipboard()->clear();
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first line here \nuser2:  s"));
    QVERIFY(QApplication::clipboard()->mimeData()->html().contains(QStringLiteral("first line")));

    // A double click selects the word, a third click the line.
    const QPoint word = m_view->characterRect({1, 16}).center(); // in "line"
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, word);
    QCOMPARE(m_view->selectedText(), QStringLiteral("line"));
    QTest::mousePress(viewport, Qt::LeftButton, {}, word);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, word);
    QCOMPARE(m_view->selectedText(), m_view->lineText(1));

    // Ctrl+A selects everything.
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(m_view->selectionStart(), (ConversationView::Position{0, 0}));
    QCOMPARE(m_view->selectionEnd(),
             (ConversationView::Position{1, int(m_view->lineText(1).size())}));
}

// Copying from a conversation gives the text as the user reads it: a smilie picture has no
// text of its own, so nothing stands for it (a placeholder character would be sent on as
// "?" when the text is pasted into a message).
void TestConversationView::copiedConversationTextHoldsNoPictureMarks() {
    const QString picture = m_dir.filePath(QStringLiteral("smilie.gif"));
    QImage image(15, 15, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    QVERIFY(image.save(picture, "PNG"));

    ConversationView& view = *m_view;
    view.writeRaw(QStringLiteral("<b>bobby2:</b> hi <img src='") + picture +
                  QStringLiteral("' alt='' border='0'> there<br>"));
    QVERIFY(view.lineText(0).contains(QChar::ObjectReplacementCharacter));

    QApplication::clipboard()->clear();
    view.selectAll();
    view.copy();
    const QString copied = QApplication::clipboard()->text();
    QVERIFY(copied.contains(QStringLiteral("bobby2: hi")));
    QVERIFY(copied.contains(QStringLiteral("there")));
    QVERIFY2(!copied.contains(QChar::ObjectReplacementCharacter), qPrintable(copied));
    // The rich form still carries the picture.
    QVERIFY(QApplication::clipboard()->mimeData()->html().contains(QStringLiteral("<img")));
}

QTEST_MAIN(TestConversationView)
#include "tst_conversationview.moc"
