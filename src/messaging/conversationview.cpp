#include "messaging/conversationview.h"

#include "messaging/conversationfinddialog.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextImageFormat>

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

// Goes through the attributes of one tag (given from its name to before its ">"), lets
// `visit` change each value, and returns the tag with the changed values.
template <class Visit>
QString rewriteAttributes(const QString& tag, Visit visit) {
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
        visit(name, value);
        if (quote.isNull())
            result += value;
        else
            result += quote + value + quote;
    }
    return result;
}

bool isTag(QStringView tag, QStringView name) {
    return tag.size() > name.size() &&
           tag.first(name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
           (tag.at(name.size()).isSpace() || tag.at(name.size()) == u'/');
}

// An attribute value with its character references resolved.
QString decodeReferences(const QString& value) {
    if (!value.contains(u'&'))
        return value;
    QString result;
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype semicolon = value.at(i) == u'&' ? value.indexOf(u';', i) : -1;
        if (semicolon < 0 || semicolon - i > 10) {
            result += value.at(i++);
            continue;
        }
        const QString name = value.mid(i + 1, semicolon - i - 1);
        QString decoded;
        if (name == u"amp")
            decoded = QStringLiteral("&");
        else if (name == u"lt")
            decoded = QStringLiteral("<");
        else if (name == u"gt")
            decoded = QStringLiteral(">");
        else if (name == u"quot")
            decoded = QStringLiteral("\"");
        else if (name == u"apos")
            decoded = QStringLiteral("'");
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x", Qt::CaseInsensitive)
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF)
                decoded = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        }
        if (decoded.isNull()) {
            result += value.at(i++);
            continue;
        }
        result += decoded;
        i = semicolon + 1;
    }
    return result;
}

// Stands in the markup for a picture until the paragraph is in the document.
constexpr QChar PicturePlaceholder(0xE000);

// The markup as the view's HTML engine is given it (see browserFontSizes). With `pictures`,
// every <img> tag is also taken out and replaced by a placeholder, its address kept in
// `pictures`: the engine gives each imported picture a frame object of its own, which makes
// every later insertion scan the whole document; a picture inserted directly has none.
QString prepareMarkup(const QString& html, QStringList* pictures) {
    if (pictures && html.contains(PicturePlaceholder))
        pictures = nullptr; // the text itself holds the placeholder: import as it is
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
        const QString tag = html.mid(open + 1, end - open - 1);
        i = end + 1;
        if (isTag(tag, u"font")) {
            result += u'<';
            result += rewriteAttributes(tag, [](const QString& name, QString& value) {
                if (name.compare(u"size", Qt::CaseInsensitive) != 0)
                    return;
                // As a browser reads it: the leading whole number, within sizes 1 to 7.
                const QRegularExpressionMatch m = absoluteSize().match(value);
                if (m.hasMatch())
                    value = QString::number(qBound(1, m.captured(1).toInt(), 7));
            });
        } else if (pictures && isTag(tag, u"img")) {
            QString source;
            rewriteAttributes(tag, [&](const QString& name, QString& value) {
                if (name.compare(u"src", Qt::CaseInsensitive) == 0)
                    source = decodeReferences(value);
            });
            pictures->append(source);
            result += PicturePlaceholder;
            continue;
        } else {
            result += u'<';
            result += tag;
        }
        if (end < n)
            result += u'>';
    }
    return result;
}

} // namespace

QString ConversationView::browserFontSizes(const QString& html) {
    return prepareMarkup(html, nullptr);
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
    appendParagraph(*document(), html);
}

void ConversationView::appendParagraph(QTextDocument& doc, const QString& html) {
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::End);
    // The very first paragraph goes into the document's empty first block.
    const bool emptyDocument = doc.blockCount() == 1 && doc.firstBlock().length() <= 1;
    if (!emptyDocument)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    QStringList pictures;
    const int start = cursor.position();
    cursor.insertHtml(prepareMarkup(html, &pictures));
    if (!pictures.isEmpty())
        insertPictures(doc, start, cursor.position(), pictures);
}

// Puts each picture where its placeholder stands, with the placeholder's link (a smilie
// inside a link stays part of it).
void ConversationView::insertPictures(QTextDocument& doc, int from, int to,
                                      const QStringList& pictures) {
    struct Place {
        int position;
        QTextCharFormat format;
    };
    QList<Place> places;
    for (QTextBlock block = doc.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString text = fragment.text();
            for (qsizetype i = text.indexOf(PicturePlaceholder); i >= 0;
                 i = text.indexOf(PicturePlaceholder, i + 1)) {
                places.append({fragment.position() + int(i), fragment.charFormat()});
            }
        }
    }
    QTextCursor cursor(&doc);
    // One change for the whole line: a shown view lays the paragraph out once, not once per
    // picture (10,000 pictures in a line would otherwise take minutes).
    cursor.beginEditBlock();
    for (qsizetype n = 0; n < places.size() && n < pictures.size(); ++n) {
        const Place& place = places.at(n);
        QTextImageFormat image;
        image.setName(pictures.at(n));
        if (place.format.isAnchor()) {
            image.setAnchor(true);
            image.setAnchorHref(place.format.anchorHref());
        }
        image.setVerticalAlignment(place.format.verticalAlignment());
        cursor.setPosition(place.position);
        cursor.setPosition(place.position + 1, QTextCursor::KeepAnchor);
        cursor.insertImage(image);
    }
    cursor.endEditBlock();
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

QMimeData* ConversationView::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    const QTextDocumentFragment selection = textCursor().selection();
    QString text = selection.toPlainText();
    // Pictures (smilies) have no text of their own.
    text.remove(QChar::ObjectReplacementCharacter);
    data->setText(text);
    data->setHtml(selection.toHtml());
    return data;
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

ConversationFindDialog* ConversationView::findDialog() const {
    return m_findDialog;
}
