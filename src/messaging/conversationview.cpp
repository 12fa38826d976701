#include "messaging/conversationview.h"

#include "messaging/conversationfinddialog.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// One closing "<br>" with the white space around it, at the end of a line's markup.
const QRegularExpression& trailingBreak() {
    static const QRegularExpression re(QStringLiteral("\\s*<br>\\s*\\z"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// An absolute size value, with or without a fraction.
const QRegularExpression& absoluteSize() {
    static const QRegularExpression re(QStringLiteral("\\A\\s*(\\d{1,9})(?:[.,]\\d*)?\\s*\\z"));
    return re;
}

bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'-' || c == u'_';
}

// Rewrites the size attribute of one <font ...> tag, given from its name to before its ">".
QString fontTagWithBrowserSize(const QString& tag) {
    QString result;
    qsizetype i = 0;
    const qsizetype n = tag.size();
    while (i < n) {
        if (!isNameChar(tag.at(i))) {
            result += tag.at(i++);
            continue;
        }
        const qsizetype nameStart = i;
        while (i < n && isNameChar(tag.at(i)))
            ++i;
        const QString name = tag.mid(nameStart, i - nameStart);
        result += name;
        qsizetype j = i;
        while (j < n && tag.at(j).isSpace())
            ++j;
        if (j >= n || tag.at(j) != u'=')
            continue;
        ++j;
        while (j < n && tag.at(j).isSpace())
            ++j;
        result += tag.mid(i, j - i);
        i = j;
        if (i >= n)
            break;
        QString value;
        QChar quote;
        if (tag.at(i) == u'"' || tag.at(i) == u'\'') {
            quote = tag.at(i);
            const qsizetype end = tag.indexOf(quote, i + 1);
            const qsizetype stop = end < 0 ? n : end;
            value = tag.mid(i + 1, stop - i - 1);
            i = end < 0 ? n : end + 1;
        } else {
            const qsizetype start = i;
            while (i < n && !tag.at(i).isSpace())
                ++i;
            value = tag.mid(start, i - start);
        }
        if (name.compare(u"size", Qt::CaseInsensitive) == 0) {
            // As a browser reads it: the leading whole number, kept within sizes 1 to 7.
            const QRegularExpressionMatch m = absoluteSize().match(value);
            if (m.hasMatch())
                value = QString::number(qBound(1, m.captured(1).toInt(), 7));
        }
        if (quote.isNull())
            result += value;
        else
            result += quote + value + quote;
    }
    return result;
}

} // namespace

QString ConversationView::browserFontSizes(const QString& html) {
    QString result;
    result.reserve(html.size());
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        const qsizetype open = html.indexOf(u'<', i);
        if (open < 0) {
            result += QStringView(html).mid(i);
            break;
        }
        result += QStringView(html).mid(i, open - i);
        // The tag runs to the first ">" outside quotes.
        qsizetype end = open + 1;
        QChar quote;
        while (end < n) {
            const QChar c = html.at(end);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                break;
            }
            ++end;
        }
        const QStringView tag = QStringView(html).mid(open + 1, end - open - 1);
        const bool font = tag.size() > 4 &&
                          tag.first(4).compare(u"font", Qt::CaseInsensitive) == 0 &&
                          tag.at(4).isSpace();
        result += u'<';
        result += font ? fontTagWithBrowserSize(tag.toString()) : tag.toString();
        if (end < n)
            result += u'>';
        i = end + 1;
    }
    return result;
}

ConversationView::ConversationView(QWidget* parent)
    : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    document()->setUndoRedoEnabled(false);
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { Q_EMIT linkActivated(url.toString(QUrl::FullyEncoded)); });
}

ConversationView::~ConversationView() = default;

void ConversationView::beginLine() {
    m_pendingLine.clear();
}

void ConversationView::writePiece(const QString& piece) {
    m_pendingLine += piece;
}

void ConversationView::endLine(LineEnd how) {
    QString html;
    html.swap(m_pendingLine);
    if (how == LineEnd::Complete)
        html.remove(trailingBreak());
    appendParagraph(html);
    scrollToEnd();
}

void ConversationView::writeBanner(const QString& bannerHtml) {
    if (m_bannerWritten)
        return;
    m_bannerWritten = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertHtml(browserFontSizes(bannerHtml));
    scrollToEnd();
}

void ConversationView::writeRaw(const QString& html) {
    QString paragraph = html;
    paragraph.remove(trailingBreak());
    appendParagraph(paragraph);
    scrollToEnd();
}

void ConversationView::appendParagraph(const QString& html) {
    QTextDocument* doc = document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // The very first paragraph goes into the document's empty first block.
    const bool emptyDocument = doc->blockCount() == 1 && doc->firstBlock().length() <= 1;
    if (!emptyDocument)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertHtml(browserFontSizes(html));
}

void ConversationView::clearConversation() {
    m_pendingLine.clear();
    m_bannerWritten = false;
    document()->clear();
}

QString ConversationView::plainText() const {
    QString text = document()->toPlainText();
    // Pictures (smilies) have no text of their own.
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

void ConversationView::scrollToEnd() {
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ConversationView::openFindDialog() {
    if (!m_findDialog)
        m_findDialog = new ConversationFindDialog(this, this);
    m_findDialog->show();
    m_findDialog->raise();
    m_findDialog->activateWindow();
}

void ConversationView::contextMenuEvent(QContextMenuEvent* event) {
    if (m_menuHooked) {
        event->accept();
        Q_EMIT editMenuRequested(event->globalPos());
        return;
    }
    QTextBrowser::contextMenuEvent(event);
}

void ConversationView::focusOutEvent(QFocusEvent* event) {
    // A menu or another window taking the keyboard is no focus loss within the window: the
    // selection stays for the Edit menu's Copy and for the find dialog.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
        QTextCursor cursor = textCursor();
        if (cursor.hasSelection()) {
            cursor.clearSelection();
            setTextCursor(cursor);
        }
    }
    QTextBrowser::focusOutEvent(event);
}

void ConversationView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Find)) {
        event->accept();
        openFindDialog();
        return;
    }
    QTextBrowser::keyPressEvent(event);
}
