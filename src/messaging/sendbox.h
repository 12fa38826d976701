#pragma once

#include <QPlainTextEdit>

// The send box of a conversation window: several lines, at most 250 characters as the user sees
// them (grapheme clusters; a line break counts as CR LF), blue text on white. Enter never inserts a
// line break: it asks for the message to be sent. Dropped text is joined into one line and inserted
// at the caret; pasted text leaves the caret at the end of the whole text.
class SendBox : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int MaxLength = 250;

    explicit SendBox(QWidget* parent = nullptr);

    // The text with its line breaks as CR LF.
    QString text() const;
    void setText(const QString& text);
    // Replaces the selection with `text` (as much of it as fits) and leaves the caret after it.
    void insertAtCaret(const QString& text);
    // The clipboard's text replaces the selection; the caret goes to the end of the text.
    void pasteFromClipboard();

    // What a drop inserts: CR LF (and this platform's lone line ends) as spaces, without
    // leading or trailing spaces.
    static QString droppedText(const QString& data);

Q_SIGNALS:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void keepWithinMaxLength(int position, int charsRemoved, int charsAdded);

    bool m_trimming = false;
};
