#include "messaging/sendbox.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// The length as the message counts it: one for each character as the user sees it (a
// grapheme cluster: an accented letter written as letter and accent, an emoji with its
// modifiers, a letter outside the first plane), and two for a line break (CR LF).
int messageLength(const QString& plain) {
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, plain);
    int length = 0;
    while (clusters.toNextBoundary() > 0)
        ++length;
    return length + int(plain.count(QLatin1Char('\n')));
}

bool isLineBreak(QChar c) {
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n';
}

} // namespace

SendBox::SendBox(QWidget* parent)
    : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAcceptDrops(true);
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Text, QColor(0, 0, 255));
        colours.setColor(group, QPalette::Base, Qt::white);
    }
    setPalette(colours);
    connect(document(), &QTextDocument::contentsChange, this, &SendBox::keepWithinMaxLength);
}

// Whatever way text came in (typing, input method, paste, drop, the program), what does not
// fit the limit is cut from the end of what was added.
void SendBox::keepWithinMaxLength(int position, int /*charsRemoved*/, int charsAdded) {
    if (m_trimming || charsAdded <= 0)
        return;
    const int excess = messageLength(toPlainText()) - MaxLength;
    if (excess <= 0)
        return;
    QTextCursor added(document());
    added.setPosition(position);
    added.setPosition(qMin(position + charsAdded, document()->characterCount() - 1),
                      QTextCursor::KeepAnchor);
    const QString text = added.selectedText();
    // Whole characters as the user sees them go, from the end of what was added.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    clusters.toEnd();
    int keep = int(text.size());
    int removed = 0;
    while (keep > 0 && removed < excess) {
        const qsizetype start = clusters.toPreviousBoundary();
        if (start < 0)
            break;
        removed += isLineBreak(text.at(start)) ? 2 : 1;
        keep = int(start);
    }
    m_trimming = true;
    QTextCursor cut(document());
    cut.setPosition(position + keep);
    cut.setPosition(position + int(text.size()), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    m_trimming = false;
}

QString SendBox::text() const {
    QString plain = toPlainText();
    plain.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return plain;
}

void SendBox::setText(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(plain);
}

void SendBox::insertAtCaret(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextCursor cursor = textCursor();
    cursor.insertText(plain);
    setTextCursor(cursor);
}

void SendBox::pasteFromClipboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isNull())
        insertAtCaret(text);
    moveCursor(QTextCursor::End);
}

QString SendBox::droppedText(const QString& data) {
    QString text = data;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u' ')
        ++start;
    while (end > start && text.at(end - 1) == u' ')
        --end;
    return text.mid(start, end - start);
}

void SendBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Q_EMIT sendRequested();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        pasteFromClipboard();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SendBox::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SendBox::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SendBox::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    insertAtCaret(droppedText(event->mimeData()->text()));
    setFocus(Qt::OtherFocusReason);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool SendBox::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText();
}

// Paste (keyboard, menu, middle button): plain text only, caret at the end afterwards.
void SendBox::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText())
        return;
    insertAtCaret(source->text());
    moveCursor(QTextCursor::End);
}
