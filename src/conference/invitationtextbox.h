#pragma once

// The invitation text box of the Invite Users dialog: several lines, at most a given number
// of characters (a line break counting as CR LF, two characters). Enter types nothing: the
// line breaks are those of the text the dialog starts with.

#include <QPlainTextEdit>

class InvitationTextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit InvitationTextBox(int maxLength, QWidget* parent = nullptr);

    // The text with its line breaks as CR LF.
    QString text() const;
    void setText(const QString& text);
    int maxLength() const { return m_maxLength; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void keepWithinMaxLength(int position, int charsRemoved, int charsAdded);

    int m_maxLength;
    bool m_trimming = false;
};
