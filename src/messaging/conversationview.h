#pragma once

#include "messaging/conversationlinereader.h"
#include "messaging/conversationlines.h"
#include "messaging/conversationpictures.h"
#include "messaging/messagesink.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTextDocument>
#include <QTimer>

#include <memory>

class Clock;
class ConversationFindDialog;
class QLocale;
class QMimeData;
class QPainter;
class QTextCursor;

// The conversation of a PM, conference or offline-messages window. It keeps every line
// compactly (its text and runs of shared formats, see ConversationLines) and lays out only the
// lines it shows, each as its own small document, so that appending a line costs the same
// however long the conversation is, and a resize lays out at most what is visible. Lines that
// arrive together (one slice of the server's records) are shown together, at most once a frame.
// The view follows no link itself: a clicked link is handed on through linkActivated(), and
// only web, FTP and mail addresses, in a form that is safe to open.
//
// Positions in the conversation are a line and a place in its text, the text as the paragraph
// shows it (a picture is one character, U+FFFC; a line break within a line is U+2028).
//
// Every line keeps the time it was shown at: the tip over a line shows it, and with inline
// times on it stands before the line. An unread marker, a rule above the first line the user
// has not seen, stands between lines; neither the times nor the marker are part of the text
// (copy, find, saving).
class ConversationView : public QAbstractScrollArea, public MessageSink {
    Q_OBJECT
public:
    // A line longer than this is laid out in pieces of at most this many characters, broken at
    // a space where there is one near the end: a single unbroken word of a megabyte costs no
    // more to show than its visible pieces.
    static constexpr int MaxPieceLength = 2000;
    // Lines that arrive one after the other are shown at most this often.
    static constexpr int AppendFrameMs = 20;
    // In a flood (a frame showed at least FloodFrameLines new lines) the next frame waits this
    // long instead: the lines are unreadable at that pace anyway, and each frame lays out and
    // paints a whole view of new lines.
    static constexpr int FloodFrameMs = 50;
    static constexpr int FloodFrameLines = 10;
    // Scrolled back and resized, the view places the end of the conversation on its scroll bar
    // this long after the last resize (a resize lays out only the lines in view).
    static constexpr int EndPlacementDelayMs = 150;

    struct Position {
        int line = 0;
        int offset = 0;
        friend bool operator==(Position a, Position b) {
            return a.line == b.line && a.offset == b.offset;
        }
        friend bool operator!=(Position a, Position b) { return !(a == b); }
        friend bool operator<(Position a, Position b) {
            return a.line < b.line || (a.line == b.line && a.offset < b.offset);
        }
    };

    explicit ConversationView(QWidget* parent = nullptr);
    ~ConversationView() override;

    // MessageSink: the pieces of one chat line, shown when the line ends.
    void beginLine() override;
    void writePiece(QStringView piece) override;
    void endLine(LineEnd how) override;

    // The document head with the safety banner; written once into a cleared view.
    void writeBanner(const QString& bannerHtml);
    // One finished piece of markup (a notice line) appended as its own line.
    void writeRaw(const QString& html);
    // Empties the conversation (and drops the unread marker).
    void clearConversation();

    // The clock that times the lines written from now on (none: the machine's clock).
    void setClock(const Clock* clock) { m_clock = clock; }
    // How a line's time shows with inline times on: painted before the line, or not at all for
    // a line that writes its time into its own text (an earlier line with its date).
    enum class InlineTime { Painted, InText };
    // The next line written is timed `time` instead of now (a line kept from before), and
    // when `label` is given its tip and inline time show that text instead (a time that came
    // as text, such as an offline message's time sent, shown as it came). An invalid time with
    // a label: a line whose time is known only as that text.
    void setNextLineTime(const QDateTime& time, const QString& label = QString(),
                         InlineTime inlineTime = InlineTime::Painted);
    // When the line was shown (or the time it was given); invalid for a line without a time
    // (the document head, a line timed by a label alone).
    QDateTime lineTime(int line) const;
    // The line's time as its tip shows it: its label, or its time (see timeText); empty when
    // it has neither.
    QString lineTimeText(int line) const;
    // A line's time as the tip and the inline times show it: the time of day, with the date
    // before it when the line is not of `now`'s day.
    static QString timeText(const QDateTime& time, const QDateTime& now, const QLocale& locale);
    // The tip over a viewport point: the time of the line there; empty where there is none.
    QString timeTipAt(const QPoint& point);

    // Each line's time in brackets before it (off: the conversation as designed).
    void setInlineTimes(bool on);
    bool inlineTimes() const { return m_inlineTimes; }

    // The marker above `line` (the first unread one); -1: none. Only one marker: setting it
    // moves it.
    void setUnreadMarker(int line);
    int unreadMarker() const { return m_unreadMarker; }
    // Where the marker is drawn, in viewport coordinates; empty when it is not in view.
    QRect unreadMarkerRect();
    static QString unreadMarkerText();
    // The conversation as the user reads it, line per line, for saving.
    QString plainText() const;

    // The lines: their number, and the text of one as its paragraph shows it.
    int lineCount() const { return m_lines.count(); }
    QString lineText(int line) const;
    // The conversation as a text document, one paragraph per line, formats and pictures as
    // shown (the rich form of a copy, and a way to read back what is shown).
    std::unique_ptr<QTextDocument> toDocument() const;

    // Selection, as the user makes it with the mouse or the keyboard.
    bool hasSelection() const { return m_anchor != m_cursor; }
    Position selectionStart() const { return qMin(m_anchor, m_cursor); }
    Position selectionEnd() const { return qMax(m_anchor, m_cursor); }
    // From `anchor` to `cursor`; the cursor's place is scrolled into view.
    void setSelection(Position anchor, Position cursor);
    // The selected text with U+2029 between lines (as QTextCursor::selectedText gives it).
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    // Puts the selection on the clipboard: its text without a mark for each picture, and the
    // rich form with the pictures.
    void copy();

    // Selects the next place after the selection (or before it, backwards) where `text` is
    // found within a line, and scrolls it into view; false (selection unchanged) when there is
    // none.
    bool find(const QString& text, QTextDocument::FindFlags flags = {});

    // Where the character at `at` is shown, in viewport coordinates; empty when the line is
    // not in view.
    QRect characterRect(Position at);
    // The link address at a viewport point, or empty.
    QString anchorAt(const QPoint& point);

    // While hooked, a context-menu request in the conversation raises editMenuRequested()
    // instead of showing the view's own menu.
    void setContextMenuHooked(bool hooked) { m_menuHooked = hooked; }
    bool contextMenuHooked() const { return m_menuHooked; }

    // The view's find dialog (text, Find Next, match case; the search wraps at the end).
    void openFindDialog();
    ConversationFindDialog* findDialog() const;

    void scrollToEnd();
    // True while the last line is in view and new lines keep it there.
    bool isAtEnd() const { return m_atEnd; }

    // A picture of the conversation (the smilie pictures beside the program): the file's
    // bytes, as a browser loads them. Null for anything that is not a local file.
    QVariant loadResource(int type, const QUrl& name);

    // The markup as the HTML engine is given it: font size values as browsers read them.
    static QString browserFontSizes(const QString& html);
    // Appends one finished piece of markup as its own paragraph at the end of `doc` through
    // the HTML engine (pictures inserted directly, sizes as browsers read them): how the view
    // shows a rich line.
    static void appendParagraph(QTextDocument& doc, const QString& html);

    // How many pieces of lines are laid out at the moment (the visible ones and a few more),
    // and the longest of them, in characters.
    int laidOutPieces() const { return int(m_layouts.size()); }
    int longestLaidOutPiece() const;
    // How many times a piece has been laid out (built, or laid out again for a new width).
    qint64 layoutsDone() const { return m_layoutsDone; }
    // Bytes held for the lines themselves.
    qsizetype lineBytes() const { return m_lines.bytesReserved(); }

Q_SIGNALS:
    void linkActivated(const QString& target);
    void editMenuRequested(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // One laid-out piece of a line.
    struct Piece {
        int line;
        int index; // of the piece in its line
    };
    struct Layout;

    void appendMarkup(const QString& html);
    quint32 lineTimeStamp();
    QDateTime now() const;
    QString inlineTimeText(int line) const;
    int markerHeight() const;
    void paintMarker(QPainter& painter, qreal top, qreal height);
    void paintInlineTime(QPainter& painter, const QTextDocument& doc, int line);
    // The line under a viewport point; -1 when the point is beyond the lines.
    int lineAt(const QPoint& point);
    void linesAppended();
    void settle();
    void scheduleSettle(bool appended);
    void invalidateLayouts();

    // Pieces and their layouts.
    int pieceCount(int line);
    int pieceStart(int line, int index);
    int pieceEnd(int line, int index);
    Piece pieceAt(Position at);
    Layout& layout(Piece piece);
    qreal extent(Piece piece);
    qreal topMargin(Piece piece) const;
    bool next(Piece& piece);
    bool previous(Piece& piece);
    bool isLast(Piece piece);
    void trimLayouts();
    void buildPiece(QTextDocument& doc, int line, int from, int to) const;

    // Scrolling.
    void computeEnd();
    void scrollByPixels(qreal dy);
    void clampToEnd();
    void updateScrollBar();
    void ensureVisible(Position at);
    qreal pieceTop(Piece piece, bool* shown);

    // Hit testing and selection.
    bool hit(const QPoint& point, Position* at, QString* href, bool exact);
    void extendSelection(const QPoint& point);
    void selectWord(Position at);
    void selectLine(Position at);
    QMimeData* selectionMimeData() const;
    void showOwnContextMenu(const QPoint& pos, const QPoint& globalPos);
    void autoScrollStep();

    ConversationLines m_lines;
    ConversationLineReader m_reader;
    ConversationPictures m_shownPictures; // draws the pictures of the pieces shown
    QString m_pendingLine;
    bool m_bannerWritten = false;
    bool m_menuHooked = false;
    const Clock* m_clock = nullptr;
    bool m_inlineTimes = false;
    // The lines timed by a text rather than a time, by line; few (earlier lines, a preview).
    QHash<int, QString> m_timeLabels;
    // The lines whose text holds their time: no inline time is painted before them.
    QSet<int> m_timesInText;
    QDateTime m_nextTime;
    QString m_nextTimeLabel;
    InlineTime m_nextInlineTime = InlineTime::Painted;
    bool m_nextTimeSet = false;
    int m_unreadMarker = -1;
    QPointer<ConversationFindDialog> m_findDialog;

    // The start of each piece of the lines longer than MaxPieceLength.
    QHash<int, QList<int>> m_pieceStarts;
    QHash<quint64, Layout*> m_layouts;
    quint64 m_layoutUse = 0;
    qint64 m_layoutsDone = 0;
    int m_layoutWidth = -1;

    // The piece at the top of the view and how far it is scrolled out at the top.
    Piece m_top{0, 0};
    qreal m_topOffset = 0;
    bool m_atEnd = true;
    int m_endTopLine = 0;
    bool m_endKnown = false;
    bool m_updatingScrollBar = false;

    QTimer m_settleTimer;
    QTimer m_endTimer;
    QElapsedTimer m_lastAppendShown;
    int m_appendedSinceShown = 0; // lines appended since the last frame
    int m_lastFrameLines = 0;     // new lines the last frame showed
    bool m_settlePending = false;

    // Selection from m_anchor to m_cursor; the press that may start one.
    Position m_anchor;
    Position m_cursor;
    bool m_selecting = false;
    bool m_pressOnSelection = false;
    QPoint m_pressPoint;
    QString m_pressedHref;
    QTimer m_autoScroll;
    QPoint m_lastMouse;
    QElapsedTimer m_doubleClicked;
    QPoint m_doubleClickPoint;
};
