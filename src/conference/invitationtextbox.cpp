/*
 * Holds its text with plain line feeds and hands it out with CR LF, keeping the CR LF length
 * within a limit by trimming after each change to the document.
 */
#include "conference/invitationtextbox.h"

#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Each line feed counts twice: "ab", a break and "cd" make 6.
int textLength(const QString& plain) {
    return int(plain.size() + plain.count(QLatin1Char('\n')));
}

// The document stores separators where toPlainText() gives line feeds, so characterAt() needs this
// wider test.
bool isLineBreak(QChar c) {
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n';
}

} // namespace

InvitationTextBox::InvitationTextBox(int maxLength, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_maxLength(maxLength) {
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(document(), &QTextDocument::contentsChange, this,
            &InvitationTextBox::keepWithinMaxLength);
}

QString InvitationTextBox::text() const {
    QString plain = toPlainText();
    plain.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return plain;
}

void InvitationTextBox::setText(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(plain);
}

void InvitationTextBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepted, so the key does not travel on to the dialog.
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Whatever way text came in, what does not fit is cut from the end of what was added.
void InvitationTextBox::keepWithinMaxLength(int position, int /*charsRemoved*/, int charsAdded) {
    if (m_trimming || charsAdded <= 0)
        return;
    const int excess = textLength(toPlainText()) - m_maxLength;
    if (excess <= 0)
        return;
    // The document's final separator is no place to cut, and the reported count can include it.
    const int end = qMin(position + charsAdded, document()->characterCount() - 1);
    int start = end;
    int removed = 0;
    // With a limit of 10, pasting 5 characters at position 3 of 8 gives an excess of 3: positions
    // 5 to 8 go, and the old text behind stays.
    while (start > position && removed < excess) {
        --start;
        removed += isLineBreak(document()->characterAt(start)) ? 2 : 1;
    }
    // The cut changes the document and calls this method again; the flag makes that call return.
    m_trimming = true;
    QTextCursor cut(document());
    cut.setPosition(start);
    cut.setPosition(end, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    m_trimming = false;
}
