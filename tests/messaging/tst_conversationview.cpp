#include "messaging/conversationfinddialog.h"
#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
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
    const int bannerBlocks = m_view->document()->blockCount();
    say("hello%%there");
    say("second", "me");
    say("a\r\nb");
    QCOMPARE(m_view->document()->blockCount(), bannerBlocks + 3);
    QTextBlock block = m_view->document()->lastBlock();
    QCOMPARE(readText(block), QString("user2:  a ") + QChar::LineSeparator + "b ");
    block = block.previous();
    QCOMPARE(readText(block), QStringLiteral("me:  second "));
    block = block.previous();
    QCOMPARE(readText(block), QStringLiteral("user2:  hello there "));
    // No line ends in a break of its own: a conversation is not double-spaced.
    for (QTextBlock b = block; b.isValid(); b = b.next())
        QVERIFY(!b.text().endsWith(QChar::LineSeparator));
    // A second banner is not written.
    m_view->writeBanner(MessageViewBanner());
    QCOMPARE(m_view->document()->blockCount(), bannerBlocks + 3);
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
    for (int i = 0; i < 200; ++i) {
        say(QStringLiteral("line%%%1").arg(i));
        QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
    }
    QVERIFY(m_view->verticalScrollBar()->maximum() > 0);
    QCOMPARE(m_view->horizontalScrollBar()->value(), 0);
}

void TestConversationView::linksAreHandedOnNotFollowed() {
    QSignalSpy links(m_view, &ConversationView::linkActivated);
    say("see%%www.example.org");
    const QString before = m_view->toHtml();
    // Click the middle of the link's text.
    QTextCursor cursor(m_view->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 6);
    const QPoint at = m_view->cursorRect(cursor).center();
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.first().first().toString(), QStringLiteral("http://www.example.org"));
    QVERIFY(m_view->source().isEmpty());
    QCOMPARE(m_view->toHtml(), before);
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
    const QTextBlock block = m_view->document()->lastBlock();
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
    const QList<QTextFragment> parts = fragments(m_view->document()->lastBlock());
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
    const QTextBlock failed = m_view->document()->lastBlock().previous();
    QCOMPARE(readText(failed), QStringLiteral("u:  "));
    const QTextBlock next = m_view->document()->lastBlock();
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
    const QTextCharFormat format = fragments(m_view->document()->lastBlock()).last().charFormat();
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
    for (const QTextFragment& fragment : fragments(m_view->document()->lastBlock())) {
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
    for (const QTextFragment& fragment : fragments(m_view->document()->lastBlock())) {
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
    QCOMPARE(readText(m_view->document()->lastBlock()),
             QString("user2:  a") + QChar::ObjectReplacementCharacter + "b http://x.example/" +
                 QChar::ObjectReplacementCharacter + " \u0001 ");
    // A sender's text holding the placeholder character keeps it, pictures still show.
    say(QString(QChar(0xE000)) + ":)");
    QCOMPARE(readText(m_view->document()->lastBlock()),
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
    QVERIFY(m_view->textCursor().hasSelection());
    // A menu taking the keyboard keeps the selection (Edit > Copy needs it).
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(m_view, &popup);
    QVERIFY(m_view->textCursor().hasSelection());
    other->setFocus(Qt::TabFocusReason);
    QVERIFY(!m_view->textCursor().hasSelection());
}

void TestConversationView::findDialogFindsAndWraps() {
    say("Alpha%%beta");
    say("alpha%%gamma");
    m_view->openFindDialog();
    ConversationFindDialog* dialog = m_view->findDialog();
    QVERIFY(dialog && dialog->isVisible());
    dialog->findChild<QLineEdit*>("txtFind")->setText("alpha");
    QVERIFY(dialog->findNext());
    QCOMPARE(m_view->textCursor().blockNumber(), 0);
    QVERIFY(dialog->findNext());
    QCOMPARE(m_view->textCursor().blockNumber(), 1);
    QVERIFY(dialog->findNext()); // round again from the start
    QCOMPARE(m_view->textCursor().blockNumber(), 0);
    dialog->findChild<QCheckBox*>("chkMatchCase")->setChecked(true);
    QVERIFY(dialog->findNext());
    QCOMPARE(m_view->textCursor().blockNumber(), 1);
    QCOMPARE(m_view->textCursor().selectedText(), QStringLiteral("alpha"));
    QVERIFY(dialog->findNext());
    QCOMPARE(m_view->textCursor().blockNumber(), 1);
    dialog->findChild<QLineEdit*>("txtFind")->setText("delta");
    QVERIFY(!dialog->findNext());
    QCOMPARE(m_view->textCursor().selectedText(), QStringLiteral("alpha"));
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
    QCOMPARE(m_view->document()->blockCount(), 1);
    say("y");
    QCOMPARE(m_view->plainText(), QStringLiteral("user2:  y "));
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
    QVERIFY(view.document()->toPlainText().contains(QChar::ObjectReplacementCharacter));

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
