#pragma once

#include "messaging/messagesink.h"

#include <QPointer>
#include <QTextBrowser>

class ConversationFindDialog;

// The conversation of a PM or conference window. Each finished chat line is appended as its
// own paragraph at the end of the document, so appending never re-lays-out what is already
// there; the paragraph break stands for the line's closing "<br>". The view follows no link
// itself: a clicked link is handed on through linkActivated().
class ConversationView : public QTextBrowser, public MessageSink {
    Q_OBJECT
public:
    explicit ConversationView(QWidget* parent = nullptr);
    ~ConversationView() override;

    // MessageSink: the pieces of one chat line, shown when the line ends.
    void beginLine() override;
    void writePiece(const QString& piece) override;
    void endLine(LineEnd how) override;

    // The document head with the safety banner; written once into a cleared view.
    void writeBanner(const QString& bannerHtml);
    // One finished piece of markup (a notice line) appended as its own paragraph.
    void writeRaw(const QString& html);
    // Empties the conversation.
    void clearConversation();
    // The conversation as the user reads it, line per line, for saving.
    QString plainText() const;

    // While hooked, a context-menu request in the conversation raises editMenuRequested()
    // instead of showing the view's own menu.
    void setContextMenuHooked(bool hooked) { m_menuHooked = hooked; }
    bool contextMenuHooked() const { return m_menuHooked; }

    // The view's find dialog (text, Find Next, match case; the search wraps at the end).
    void openFindDialog();
    ConversationFindDialog* findDialog() const;

    void scrollToEnd();

    // The markup as the view's HTML engine is given it: font size values are read as web
    // browsers read them, up to a fraction ("3.33333333333333", "3,25" -> "3") and within
    // the sizes 1 to 7.
    static QString browserFontSizes(const QString& html);
    // Appends one finished piece of markup as its own paragraph at the end of `doc`, the way
    // the view appends its lines (pictures inserted directly, sizes as browsers read them).
    static void appendParagraph(QTextDocument& doc, const QString& html);

Q_SIGNALS:
    void linkActivated(const QString& target);
    void editMenuRequested(const QPoint& globalPos);

protected:
    // What Copy and dragging take from the conversation: its text without a mark for each
    // picture, and the rich form with the pictures.
    QMimeData* createMimeDataFromSelection() const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void appendParagraph(const QString& html);
    static void insertPictures(QTextDocument& doc, int from, int to, const QStringList& pictures);

    QString m_pendingLine;
    bool m_bannerWritten = false;
    bool m_menuHooked = false;
    QPointer<ConversationFindDialog> m_findDialog;
};
