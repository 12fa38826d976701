/*
 * Shows a growing, read-only conversation in a scrolling view that lays out pieces of lines as
 * they are needed. Written markup passes through m_reader into m_lines; an append marks the end as
 * unknown and starts a timer, and settle() then places the view. Long lines are cut into pieces,
 * each given a small document by layout(). Scrolling, painting and hit testing walk from m_top by
 * extent(), which adds the margins. Before m_top is read, computeEnd() must have run if m_atEnd is
 * set and m_endKnown is not. Places in the text are a line number and an offset.
 */
#include "messaging/conversationview.h"

#include "desktop/desktopservices.h"
#include "desktop/systemclock.h"
#include "messaging/conversationfinddialog.h"
#include "messaging/conversationlinks.h"
#include "messaging/conversationmarkup.h"
#include "messaging/readablecolours.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QToolTip>
#include <QUrl>

#include <algorithm>

namespace {

// The margin of the conversation on every side, as a text document has it.
constexpr int Margin = 4;
// Laid-out pieces kept beyond the visible ones.
constexpr int SparePieces = 16;
// How far one step of the mouse wheel scrolls, in lines of this many pixels.
constexpr int WheelLinePixels = 20;

// One closing "<br>" with the white space around it, at the end of a line's markup.
const QRegularExpression& trailingBreak() {
    // Compiled once, on first use. The "\z" ties the match to the very end, so a single break
    // goes: "Hi<br><br>\r\n" becomes "Hi<br>".
    static const QRegularExpression re(QStringLiteral("\\s*<br>\\s*\\z"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

quint64 pieceKey(int line, int index) {
    return (quint64(quint32(line)) << 32) | quint32(index);
}

// A line's text as the user reads it: breaks as line ends, no-break spaces as spaces, no mark
// for a picture.
void readable(QString& text) {
    QChar* c = text.data();
    QChar* const end = c + text.size();
    for (; c != end; ++c) {
        switch (c->unicode()) {
        case 0xFDD0:
        case 0xFDD1:
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            *c = QLatin1Char('\n');
            break;
        case QChar::Nbsp:
            *c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    // Done after the loop, because a removal shifts the text under `c` and `end`. The replacements
    // above are one character for one and can be made in place.
    text.remove(QChar::ObjectReplacementCharacter);
}

// A small document for one piece of a line. It loads nothing by itself: its pictures are
// drawn by the view (ConversationPictures).
class PieceDocument : public QTextDocument {
public:
    // An undo history would cost memory for edits that nothing here takes back.
    PieceDocument() { setUndoRedoEnabled(false); }

protected:
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

// Appends the runs of a chat line from `from` to `to` at `cursor`.
void insertRuns(QTextCursor& cursor, const ConversationLines& lines,
                const ConversationLines::Line& line, int from, int to) {
    // The offset in the line at which the current run begins; the runs store lengths, not
    // positions.
    int at = 0;
    for (const ConversationLines::Run& run : line.runs) {
        const int start = qMax(at, from);
        const int end = qMin(at + run.length, to);
        at += run.length;
        // The run lies outside the wanted part. With runs of 5, 7 and 4 characters, from 3 and to
        // 10, the first gives 3 to 5, the second 5 to 10, and the third 12 to 10, which is
        // skipped.
        if (start >= end)
            continue;
        QTextCharFormat format = lines.format(run.format);
        // `format` is a copy, so the address set here does not reach the format that other runs
        // share.
        if (!run.href.isEmpty())
            format.setAnchorHref(run.href);
        if (format.isImageFormat()) {
            const QTextImageFormat image = format.toImageFormat();
            // One picture for each character of the run. A picture takes one position in a
            // document, so three of them take three, and a document position plus `from` stays
            // equal to the offset in the line. Hit testing and selection painting count on that.
            for (int k = start; k < end; ++k)
                cursor.insertImage(image);
        } else {
            cursor.insertText(line.text.mid(start, end - start), format);
        }
    }
}

// Whether a chat line's piece laid out at its document's width keeps every line as it is at a
// narrower `width` (the scroll bar that appears, a window made narrower): a left-aligned text
// breaks a line where the next word no longer fits, so when every line still fits, every break
// stays where it is.
bool keepsLinesNarrower(const QTextDocument& doc, int width) {
    // A wider width could let words move up to an earlier row, so it needs a new layout. The
    // comparison is with the width the document was really laid out at, which may be larger than
    // the one last asked for.
    if (width > doc.textWidth() || doc.blockCount() != 1)
        return false;
    const QTextBlock block = doc.firstBlock();
    const QTextLayout* layout = block.layout();
    // In right-to-left text the rows hang on the right edge and would have to move with it, even
    // if no break changed.
    if (!layout || layout->lineCount() == 0 || block.textDirection() != Qt::LeftToRight)
        return false;
    const Qt::Alignment alignment = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    // No alignment set counts as left. Centred, right-aligned and justified rows shift or stretch
    // with the width, so they do not pass.
    if (alignment != 0 && alignment != Qt::AlignLeft && alignment != Qt::AlignLeading)
        return false;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        // x() takes in the indent left for an inline time. A row at x 40 with 150 pixels of text
        // ends at 190: it passes at width 200 and fails at 180.
        if (line.x() + line.naturalTextWidth() > width)
            return false;
    }
    return true;
}

} // namespace

// One laid-out piece of a line. The view holds these by raw pointer in m_layouts and deletes them
// itself, in trimLayouts(), invalidateLayouts(), clearConversation() and the destructor.
struct ConversationView::Layout {
    std::unique_ptr<QTextDocument> doc;
    // The piece covers the line's characters from `from` up to, but not including, `to`.
    // Subtracting `from` turns a line offset into a position in `doc`.
    int from = 0;
    int to = 0;
    // The width this layout was last checked for. The document's own textWidth() can still be
    // larger when keepsLinesNarrower() found nothing to change.
    int width = -1;
    // The document's height alone; the margins and the unread marker's room are added in extent(),
    // as they change without a new layout.
    qreal height = 0;
    // The value of m_layoutUse when the piece was last asked for; a higher one means more recent
    // use.
    quint64 use = 0;
};

QString ConversationView::browserFontSizes(const QString& html) {
    return ConversationMarkup::browserFontSizes(html);
}

void ConversationView::appendParagraph(QTextDocument& doc, const QString& html) {
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::End);
    // A new document already has one block, holding just its end mark (length 1). Writing into it
    // avoids an empty first paragraph. Later paragraphs get a block with default formats, so they
    // do not take on the formatting of the text before them.
    const bool emptyDocument = doc.blockCount() == 1 && doc.firstBlock().length() <= 1;
    if (!emptyDocument)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    ConversationMarkup::importMarkup(cursor, html);
}

ConversationView::ConversationView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_reader(m_lines) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Without tracking, moves with no button held would not arrive, and mouseMoveEvent() could not
    // show the hand over a link.
    viewport()->setMouseTracking(true);
    // The bar counts conversation lines, not pixels, so a step of 1 moves by one line. Movement by
    // pixels goes through scrollByPixels().
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, 0);

    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, &ConversationView::settle);
    m_endTimer.setSingleShot(true);
    m_endTimer.setInterval(EndPlacementDelayMs);
    connect(&m_endTimer, &QTimer::timeout, this, [this] {
        // While the user reads older lines, m_atEnd is false, and computeEnd() then works out the
        // bar's maximum without moving the view.
        computeEnd();
        updateScrollBar();
    });
    // Twenty steps a second while a selection is dragged outside the view.
    m_autoScroll.setInterval(50);
    connect(&m_autoScroll, &QTimer::timeout, this, &ConversationView::autoScrollStep);
}

ConversationView::~ConversationView() {
    qDeleteAll(m_layouts);
}

// --- writing ------------------------------------------------------------------------------

void ConversationView::beginLine() {
    // truncate() keeps the buffer for the next line, where clear() would give it up.
    m_pendingLine.truncate(0);
}

void ConversationView::writePiece(QStringView piece) {
    m_pendingLine += piece;
}

void ConversationView::endLine(LineEnd how) {
    // For any other way of ending, the markup goes to the reader as it was written, with a closing
    // break still in it.
    if (how == LineEnd::Complete) {
        // The closing "<br>" is the end of the line itself.
        static const QString closing = QStringLiteral("\r\n<br>\r\n");
        // The exact ending is tested first, which spares most lines written that way the regular
        // expression: "Hello\r\n<br>\r\n" loses its last 8 characters and leaves "Hello". Other
        // spacing or case falls to trailingBreak().
        if (m_pendingLine.endsWith(closing))
            m_pendingLine.chop(closing.size());
        else
            m_pendingLine.remove(trailingBreak());
    }
    // lineTimeStamp() runs before the reader adds the line, so the m_lines.count() it sees is the
    // number the new line will get. Taking the time after the append would file the label under
    // the wrong line.
    m_reader.append(m_pendingLine, lineTimeStamp());
    m_pendingLine.truncate(0);
    linesAppended();
}

void ConversationView::writeBanner(const QString& bannerHtml) {
    // The banner is written once per conversation; clearConversation() allows it again. It does
    // not call lineTimeStamp(), so a time set with setNextLineTime() waits for the next line
    // written.
    if (m_bannerWritten)
        return;
    m_bannerWritten = true;
    m_reader.appendRich(bannerHtml);
    linesAppended();
}

void ConversationView::writeRaw(const QString& html) {
    // Works on a copy and leaves m_pendingLine alone, so a raw line can be written between
    // beginLine() and endLine() without mixing into the line being put together.
    QString paragraph = html;
    paragraph.remove(trailingBreak());
    m_reader.append(paragraph, lineTimeStamp());
    linesAppended();
}

void ConversationView::linesAppended() {
    // settle() copies this count into m_lastFrameLines, from which scheduleSettle() chooses the
    // pace.
    ++m_appendedSinceShown;
    m_endKnown = false;
    // New text brings the view back to the end, even if the user had scrolled up. No layout
    // happens here; a burst of lines shares one settle().
    m_atEnd = true;
    scheduleSettle(true);
}

void ConversationView::clearConversation() {
    m_pendingLine.clear();
    m_bannerWritten = false;
    m_unreadMarker = -1;
    m_timeLabels.clear();
    m_timesInText.clear();
    m_nextTime = QDateTime();
    m_nextTimeLabel.clear();
    m_nextInlineTime = InlineTime::Painted;
    m_lines.clear();
    m_reader.clear();
    // Layouts, piece starts, time labels and the in-text times are keyed by line number. Numbering
    // starts again at 0, so an entry left behind would be applied to a new line.
    qDeleteAll(m_layouts);
    m_layouts.clear();
    m_pieceStarts.clear();
    m_top = {0, 0};
    m_topOffset = 0;
    m_atEnd = true;
    m_endKnown = false;
    m_anchor = m_cursor = Position();
    scheduleSettle(false);
}

// --- times --------------------------------------------------------------------------------

QDateTime ConversationView::now() const {
    return m_clock ? m_clock->now() : QDateTime::currentDateTime();
}

// Sets the time for the next written line alone; lineTimeStamp() uses it up. An invalid `time` is
// a choice too: the line then has no time, rather than the current one.
void ConversationView::setNextLineTime(const QDateTime& time, const QString& label,
                                       InlineTime inlineTime) {
    m_nextTime = time;
    m_nextTimeLabel = label;
    m_nextInlineTime = inlineTime;
    m_nextTimeSet = true;
}

// Gives the stamp for the line about to be appended and files its label and in-text mark. It has
// side effects and uses up what setNextLineTime() left, so it must be called once per line and
// before the append.
quint32 ConversationView::lineTimeStamp() {
    qint64 seconds = 0;
    if (m_nextTimeSet) {
        const QDateTime time = m_nextTime;
        m_nextTimeSet = false;
        if (!m_nextTimeLabel.isEmpty())
            m_timeLabels.insert(m_lines.count(), m_nextTimeLabel);
        if (m_nextInlineTime == InlineTime::InText)
            m_timesInText.insert(m_lines.count());
        m_nextTime = QDateTime();
        m_nextTimeLabel.clear();
        m_nextInlineTime = InlineTime::Painted;
        // A line without a valid time may still have a label, filed just above, and lineTimeText()
        // will show it. 0 stands for "no time".
        if (!time.isValid())
            return 0;
        seconds = time.toSecsSinceEpoch();
    } else {
        // Seconds since the epoch need no time zone (reading the local time checks the zone
        // file, for every line of a flood).
        seconds = m_clock ? m_clock->secondsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
    }
    // Kept in 32 bits: good until 2106; a clock outside that range times nothing.
    return seconds > 0 && seconds <= qint64(UINT32_MAX) ? quint32(seconds) : 0;
}

QString ConversationView::lineTimeText(int line) const {
    const auto label = m_timeLabels.constFind(line);
    // A label given by the caller wins over the stored time, and is shown even when that time is
    // 0.
    if (label != m_timeLabels.constEnd())
        return *label;
    const QDateTime time = lineTime(line);
    return time.isValid() ? timeText(time, now(), QLocale::system()) : QString();
}

QDateTime ConversationView::lineTime(int line) const {
    if (line < 0 || line >= m_lines.count())
        return QDateTime();
    // 0 is the mark for "no time", so it must not be turned into a date in 1970.
    const quint32 seconds = m_lines.time(line);
    return seconds ? QDateTime::fromSecsSinceEpoch(qint64(seconds)) : QDateTime();
}

QString ConversationView::timeText(const QDateTime& time, const QDateTime& now,
                                   const QLocale& locale) {
    // Both dates are compared in local time. A time from today gives the clock alone; one from
    // yesterday, even if minutes ago across midnight, gets its date in front.
    const QDateTime local = time.toLocalTime();
    const QString clock = SystemClock::timeOfDayText(local.time(), locale);
    if (local.date() == now.toLocalTime().date())
        return clock;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + clock;
}

QString ConversationView::inlineTimeText(int line) const {
    // The line's own text already has the time, so none is painted before it. The tool tip still
    // works, as it asks lineTimeText() directly.
    if (m_timesInText.contains(line))
        return QString();
    const QString text = lineTimeText(line);
    // An empty text stays empty and does not become "[]"; buildPiece() and paintInlineTime() take
    // empty as "no time to show".
    return text.isEmpty() ? text : QLatin1Char('[') + text + QLatin1Char(']');
}

void ConversationView::setInlineTimes(bool on) {
    if (on == m_inlineTimes)
        return;
    m_inlineTimes = on;
    // The lines are laid out again with their times (or without) before them.
    invalidateLayouts();
    scheduleSettle(false);
}

int ConversationView::lineAt(const QPoint& point) {
    if (m_lines.count() == 0 || point.y() < 0)
        return -1;
    // An append only marks the end as unknown, so m_top may still describe the view before it
    // until computeEnd() runs.
    if (m_atEnd && !m_endKnown)
        computeEnd();
    Piece piece = m_top;
    // The first piece begins above the view by the part scrolled off. With m_topOffset 10 and an
    // extent of 30 it covers y from -10 to 20, so y 25 falls in the next piece.
    qreal y = -m_topOffset;
    while (y < viewport()->height()) {
        const qreal e = extent(piece);
        if (point.y() < y + e)
            return piece.line;
        y += e;
        if (!next(piece))
            break;
    }
    // The point is below the last line, or below the view.
    return -1;
}

QString ConversationView::timeTipAt(const QPoint& point) {
    const int line = lineAt(point);
    return line < 0 ? QString() : lineTimeText(line);
}

// --- the unread marker ----------------------------------------------------------------------

QString ConversationView::unreadMarkerText() {
    return tr("New messages");
}

int ConversationView::markerHeight() const {
    // topMargin(), paintMarker()'s caller and unreadMarkerRect() all take the height from here, so
    // the room kept and the marker drawn agree.
    return fontMetrics().height() + 2;
}

void ConversationView::setUnreadMarker(int line) {
    // Any negative number means "no marker". A number past the last line is kept, and the marker
    // appears once that line exists.
    if (line < -1)
        line = -1;
    if (line == m_unreadMarker)
        return;
    m_unreadMarker = line;
    // The marker takes room above its line: the end moves.
    m_endKnown = false;
    // Taking the marker away shortens the content, which could leave an empty strip below the last
    // line. The layouts stay valid, because the marker's room is outside the documents.
    if (!m_atEnd)
        clampToEnd();
    updateScrollBar();
    viewport()->update();
}

QRect ConversationView::unreadMarkerRect() {
    if (m_unreadMarker < 0 || m_unreadMarker >= m_lines.count())
        return QRect();
    const Piece piece{m_unreadMarker, 0};
    bool shown = false;
    const qreal top = pieceTop(piece, &shown);
    // The line's first piece is not in view. When it is, but partly scrolled off, the rectangle
    // may begin above the view.
    if (!shown)
        return QRect();
    // On the first line the page margin comes before the marker, as in topMargin() and
    // paintEvent().
    const qreal above = piece.line == 0 ? Margin : 0;
    return QRectF(0, top + above, viewport()->width(), markerHeight()).toAlignedRect();
}

void ConversationView::paintMarker(QPainter& painter, qreal top, qreal height) {
    const QString text = unreadMarkerText();
    const QColor colour = palette().color(QPalette::Active, QPalette::Highlight);
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text);
    const qreal middle = top + height / 2;
    const qreal width = viewport()->width();
    // Centres the text between two rules. In a view 400 wide, a text of 100 starts at 150, and the
    // rules run from 4 to 146 and from 254 to 396.
    const qreal textLeft = (width - textWidth) / 2;
    painter.save();
    painter.setPen(QPen(colour, 1));
    painter.drawLine(QPointF(Margin, middle), QPointF(textLeft - Margin, middle));
    painter.drawLine(QPointF(textLeft + textWidth + Margin, middle),
                     QPointF(width - Margin, middle));
    painter.setFont(font());
    // drawText() wants the baseline, not the top. With middle 50, height 16 and ascent 12 the
    // text's top is 42 and its baseline 54.
    painter.drawText(QPointF(textLeft, middle - metrics.height() / 2.0 + metrics.ascent()), text);
    painter.restore();
}

// --- reading ------------------------------------------------------------------------------

QString ConversationView::lineText(int line) const {
    return m_lines.text(line);
}

QString ConversationView::plainText() const {
    QString text;
    for (int i = 0; i < m_lines.count(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += m_lines.text(i);
    }
    // Run over the joined text, so breaks inside a line become line ends too, and one conversation
    // line can give several rows.
    readable(text);
    return text;
}

// Builds the whole conversation as one document, a block or more for each line. Colours are left
// as stored; the change for dark pages happens in buildPiece() alone. The caller owns the result.
std::unique_ptr<QTextDocument> ConversationView::toDocument() const {
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(font());
    QTextCursor cursor(doc.get());
    for (int i = 0; i < m_lines.count(); ++i) {
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        const ConversationLines::Line line = m_lines.line(i);
        if (line.rich)
            ConversationMarkup::importMarkup(cursor, line.html);
        else
            insertRuns(cursor, m_lines, line, 0, int(line.text.size()));
    }
    return doc;
}

QVariant ConversationView::loadResource(int type, const QUrl& name) {
    // Answers for pictures alone, and just for a "file:" address or one without a scheme, read as
    // a path. An address with another scheme, such as "http:", gives an invalid value, so nothing
    // is fetched from the network.
    if (type != QTextDocument::ImageResource)
        return QVariant();
    const QString path = name.isLocalFile()        ? name.toLocalFile()
                         : name.scheme().isEmpty() ? name.path()
                                                   : QString();
    if (path.isEmpty())
        return QVariant();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariant();
    return file.readAll();
}

// --- pieces and their layouts -------------------------------------------------------------

int ConversationView::pieceCount(int line) {
    // Short lines and rich ones are a single piece and get no entry in m_pieceStarts. Rich markup
    // is not cut, since a cut could fall inside its structure.
    if (m_lines.length(line) <= MaxPieceLength || m_lines.isRich(line))
        return 1;
    auto found = m_pieceStarts.find(line);
    if (found == m_pieceStarts.end()) {
        const QString text = m_lines.text(line);
        QList<int> starts{0};
        int at = 0;
        const int n = int(text.size());
        while (n - at > MaxPieceLength) {
            // Takes a full window and looks back through its last quarter for a break. Were the
            // limit 2000, the first window would end at 2000 and the search run from 1999 down to
            // 1500; a space at 1990 makes the next piece start at 1991.
            const int end = at + MaxPieceLength;
            int cut = -1;
            for (int k = end - 1; k >= end - MaxPieceLength / 4; --k) {
                const QChar c = text.at(k);
                if (c == u' ' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
                    // The space or separator stays at the end of the earlier piece, so the pieces
                    // together still hold each character once.
                    cut = k + 1;
                    break;
                }
            }
            // No break was found, so the cut is made at the limit, or one earlier when it would
            // split a surrogate pair and leave half a character in each piece.
            if (cut < 0)
                cut = text.at(end - 1).isHighSurrogate() ? end - 1 : end;
            starts.append(cut);
            at = cut;
        }
        // Kept until clearConversation(). The starts depend on the text alone, so a new font or
        // width does not touch them, but a line's text must not change once it is cut.
        found = m_pieceStarts.insert(line, starts);
    }
    return int(found->size());
}

int ConversationView::pieceStart(int line, int index) {
    if (index == 0)
        return 0;
    // Called to fill m_pieceStarts, which is empty for this line until its pieces have been
    // counted.
    pieceCount(line);
    return m_pieceStarts.value(line).value(index);
}

int ConversationView::pieceEnd(int line, int index) {
    // The end is exclusive: it is where the next piece starts, or the line's length for the last
    // piece.
    if (index + 1 >= pieceCount(line))
        return m_lines.length(line);
    return pieceStart(line, index + 1);
}

ConversationView::Piece ConversationView::pieceAt(Position at) {
    const int count = pieceCount(at.line);
    int index = 0;
    // An offset on a boundary belongs to the later piece. With starts 0 and 1991, offset 1990 is
    // in piece 0 and 1991 in piece 1.
    while (index + 1 < count && pieceStart(at.line, index + 1) <= at.offset)
        ++index;
    return {at.line, index};
}

// Steps to the following piece, across lines. On false `piece` is left as it was, which callers
// that walk to the end rely on.
bool ConversationView::next(Piece& piece) {
    if (piece.index + 1 < pieceCount(piece.line)) {
        ++piece.index;
        return true;
    }
    if (piece.line + 1 < m_lines.count()) {
        piece = {piece.line + 1, 0};
        return true;
    }
    return false;
}

bool ConversationView::previous(Piece& piece) {
    if (piece.index > 0) {
        --piece.index;
        return true;
    }
    // Going back enters the previous line at its last piece, which may mean cutting that line
    // first. As in next(), false leaves `piece` unchanged; scrollByPixels() passes m_top itself.
    if (piece.line > 0) {
        piece.line -= 1;
        piece.index = pieceCount(piece.line) - 1;
        return true;
    }
    return false;
}

bool ConversationView::isLast(Piece piece) {
    return piece.line + 1 >= m_lines.count() && piece.index + 1 >= pieceCount(piece.line);
}

qreal ConversationView::topMargin(Piece piece) const {
    if (piece.index != 0)
        return 0;
    qreal margin = piece.line == 0 ? Margin : 0;
    if (piece.line == m_unreadMarker)
        margin += markerHeight();
    return margin;
}

qreal ConversationView::extent(Piece piece) {
    // Asking for the extent lays the piece out if it has no layout yet, so long walks are costly.
    // The bottom margin is added here and not stored, because the last piece stops being last with
    // the next append.
    return layout(piece).height + topMargin(piece) + (isLast(piece) ? Margin : 0);
}

void ConversationView::buildPiece(QTextDocument& doc, int line, int from, int to) const {
    // One edit: the piece is laid out once, when it is whole, not after every run.
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    const ConversationLines::Line content = m_lines.line(line);
    if (content.rich)
        ConversationMarkup::importMarkup(cursor, content.html);
    else
        insertRuns(cursor, m_lines, content, from, to);
    // Only the piece that starts the line has room for the time. The time is painted and not
    // inserted as text, since extra characters would shift document positions away from line
    // offsets.
    if (m_inlineTimes && from == 0) {
        // Room for the time before the line's first row; the paint writes it there.
        const QString label = inlineTimeText(line);
        if (!label.isEmpty()) {
            QTextBlockFormat indent;
            // The indent applies to the first row of a block; later rows start at the left edge.
            // The trailing space in the measure keeps the text from touching the bracket.
            indent.setTextIndent(fontMetrics().horizontalAdvance(label + QLatin1Char(' ')));
            QTextCursor(doc.firstBlock()).mergeBlockFormat(indent);
        }
    }
    // On a dark page the colours meant for a white one are shown readable; the lines keep
    // theirs (what is copied and saved).
    const QColor page = palette().color(QPalette::Base);
    // Runs once the text is in, as it goes over the finished document, and inside the edit block,
    // so that the recolouring does not cause another layout.
    if (ReadableColours::isDark(page))
        ReadableColours::applyToDocument(doc, page);
    cursor.endEditBlock();
}

ConversationView::Layout& ConversationView::layout(Piece piece) {
    const quint64 key = pieceKey(piece.line, piece.index);
    // A reference into m_layouts, null for a new key. Nothing between here and the return may add
    // or remove entries there. The Layout returned lives until trimLayouts() or an invalidation
    // deletes it.
    Layout*& slot = m_layouts[key];
    // Margins off both sides: a view 400 wide gives 392. A very narrow view gives 0, not a
    // negative width, which QTextDocument would take as "no width set".
    const int width = qMax(0, viewport()->width() - 2 * Margin);
    if (!slot) {
        slot = new Layout;
        slot->from = pieceStart(piece.line, piece.index);
        slot->to = pieceEnd(piece.line, piece.index);
        slot->doc = std::make_unique<PieceDocument>();
        // The font, the margin, the wrapping and the width before the document has a layout
        // (each would lay it out again), then the pictures' handler (which makes the layout)
        // before the text: the text is laid out once, at the width it is shown at.
        QTextDocument& doc = *slot->doc;
        doc.setDefaultFont(font());
        doc.setDocumentMargin(0);
        QTextOption option = doc.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(option);
        doc.setTextWidth(width);
        m_shownPictures.install(doc);
        buildPiece(doc, piece.line, slot->from, slot->to);
        slot->width = width;
        slot->height = slot->doc->size().height();
        ++m_layoutsDone;
    }
    if (slot->width != width) {
        // Noted even when the document is left as it is, so that the check is not repeated at each
        // call for the same width.
        slot->width = width;
        // A rich line (the head, a rule) may fill the width: it is laid out again.
        if (m_lines.isRich(piece.line) || !keepsLinesNarrower(*slot->doc, width)) {
            slot->doc->setTextWidth(width);
            slot->height = slot->doc->size().height();
            ++m_layoutsDone;
        }
    }
    // Marks the piece as the most recently used; trimLayouts() drops those with the lowest
    // numbers.
    slot->use = ++m_layoutUse;
    return *slot;
}

int ConversationView::longestLaidOutPiece() const {
    int longest = 0;
    for (const Layout* layout : m_layouts)
        longest = qMax(longest, layout->to - layout->from);
    return longest;
}

// Keeps the pieces laid out for the last paint and a few more.
void ConversationView::trimLayouts() {
    // Starting at one more than is counted makes the estimate err towards keeping a layout.
    int visible = 1;
    {
        Piece piece = m_top;
        qreal y = -m_topOffset;
        while (m_lines.count() > 0 && y < viewport()->height()) {
            ++visible;
            const auto found = m_layouts.constFind(pieceKey(piece.line, piece.index));
            // Takes the stored height and lays nothing out: a piece without a layout counts as one
            // pixel. Leaving out the margins can only raise the count, so layouts just painted are
            // kept.
            y += found != m_layouts.constEnd() ? (*found)->height : 1;
            if (!next(piece))
                break;
        }
    }
    const int keep = visible + SparePieces;
    // Also keeps the index below within range, since `uses.size() - keep` must be at least 1 for
    // something to drop.
    if (m_layouts.size() <= keep)
        return;
    QList<quint64> uses;
    uses.reserve(m_layouts.size());
    for (const Layout* layout : m_layouts)
        uses.append(layout->use);
    // Finds the smallest use number to keep without a full sort. For uses 9, 3, 7, 1, 5 and keep
    // 3, the item at index 2 is 5, so 1 and 3 are dropped. The numbers are all different, so
    // exactly `keep` layouts remain.
    std::nth_element(uses.begin(), uses.begin() + (uses.size() - keep), uses.end());
    const quint64 oldestKept = uses.at(uses.size() - keep);
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        if ((*it)->use < oldestKept) {
            delete *it;
            it = m_layouts.erase(it);
        } else {
            ++it;
        }
    }
}

// For changes that alter how text looks or measures. References from layout() are dead after this.
// Piece starts stay, as they depend on the text alone.
void ConversationView::invalidateLayouts() {
    qDeleteAll(m_layouts);
    m_layouts.clear();
    m_endKnown = false;
}

// --- scrolling ----------------------------------------------------------------------------

// The end: the last piece at the bottom, or everything from the top when it is shorter.
void ConversationView::computeEnd() {
    m_endKnown = true;
    if (m_lines.count() == 0) {
        m_endTopLine = 0;
        if (m_atEnd) {
            m_top = {0, 0};
            m_topOffset = 0;
        }
        return;
    }
    Piece piece{m_lines.count() - 1, pieceCount(m_lines.count() - 1) - 1};
    qreal remaining = viewport()->height();
    Piece top{0, 0};
    qreal offset = 0;
    for (;;) {
        // Walks up from the last piece until the view is full. With a view of 100 and extents 40,
        // 30 and 50 from the bottom, 100 falls to 60, then 30; the third piece covers that, and
        // its first 20 pixels are scrolled off.
        const qreal e = extent(piece);
        if (e >= remaining) {
            top = piece;
            offset = e - remaining;
            break;
        }
        remaining -= e;
        // The start was reached with room to spare: `top` and `offset` keep their first values,
        // and everything is shown from the top.
        if (!previous(piece))
            break;
    }
    m_endTopLine = top.line + (offset > 0 || top.index > 0 ? 1 : 0);
    // Otherwise the user is reading elsewhere; the end is then worked out for the bar, and the
    // view stays where it is.
    if (m_atEnd) {
        m_top = top;
        m_topOffset = offset;
    }
}

void ConversationView::clampToEnd() {
    if (m_atEnd || m_lines.count() == 0)
        return;
    // Whether the pieces from the top fill the view.
    Piece piece = m_top;
    // Adds up what lies from the top of the view downwards. If it does not reach the bottom, the
    // view has gone past the end and is put back there.
    qreal filled = -m_topOffset;
    const qreal height = viewport()->height();
    for (;;) {
        filled += extent(piece);
        if (filled >= height)
            return;
        if (!next(piece))
            break;
    }
    m_atEnd = true;
    computeEnd();
}

void ConversationView::scrollByPixels(qreal dy) {
    if (m_lines.count() == 0 || dy == 0)
        return;
    if (m_atEnd && !m_endKnown)
        computeEnd();
    if (dy < 0) {
        // Already at the very top. Returning before m_atEnd is cleared lets a conversation shorter
        // than the view go on counting as at its end.
        if (m_top.line == 0 && m_top.index == 0 && m_topOffset <= 0)
            return;
        m_atEnd = false;
        m_topOffset += dy;
        // A negative offset means the view's top lies in an earlier piece. From offset 5, a step
        // of -30 gives -25; a previous piece of extent 40 makes it 15.
        while (m_topOffset < 0) {
            if (!previous(m_top)) {
                m_topOffset = 0;
                break;
            }
            m_topOffset += extent(m_top);
        }
    } else {
        if (m_atEnd)
            return;
        m_topOffset += dy;
        for (;;) {
            const qreal e = extent(m_top);
            if (m_topOffset < e)
                break;
            // Moves on while the offset covers the whole top piece: 70 with extents 40 and 50
            // becomes 30 in the second. On the last piece the offset stops at its full extent, and
            // clampToEnd() then brings the view back.
            Piece following = m_top;
            if (!next(following)) {
                m_topOffset = e;
                break;
            }
            m_topOffset -= e;
            m_top = following;
        }
        clampToEnd();
    }
    updateScrollBar();
    viewport()->update();
}

void ConversationView::updateScrollBar() {
    // Where the end is takes laying out the last lines: at the end they are in view; elsewhere
    // (a resize while the user reads older lines) that waits until the view is left alone.
    if (!m_endKnown) {
        if (m_atEnd)
            computeEnd();
        else
            m_endTimer.start();
    }
    QScrollBar* bar = verticalScrollBar();
    // Setting the range and value makes the bar call scrollContentsBy(), which would move m_top to
    // the start of a line and lose the pixel offset. The flag turns those calls away.
    m_updatingScrollBar = true;
    // With the end still unknown, the maximum stays at least one above the top line. Otherwise the
    // value could equal the maximum, which scrollContentsBy() reads as "at the end".
    bar->setRange(0, m_endKnown ? m_endTopLine : qMax(m_endTopLine, m_top.line + 1));
    bar->setPageStep(qMax(1, viewport()->height() / qMax(1, fontMetrics().lineSpacing())));
    bar->setValue(m_atEnd ? m_endTopLine : qMin(m_top.line, m_endTopLine));
    m_updatingScrollBar = false;
}

void ConversationView::scrollContentsBy(int, int) {
    if (m_updatingScrollBar)
        return;
    const int value = verticalScrollBar()->value();
    // The maximum stands for the end itself, not for a line at the top. Any lower value puts the
    // start of that line at the top of the view.
    if (value >= verticalScrollBar()->maximum()) {
        m_atEnd = true;
        computeEnd();
    } else {
        m_atEnd = false;
        m_top = {value, 0};
        m_topOffset = 0;
        clampToEnd();
    }
    viewport()->update();
}

void ConversationView::scrollToEnd() {
    // The move happens in settle(), on the next pass of the event loop, so m_top is still the old
    // one when this returns.
    m_atEnd = true;
    scheduleSettle(false);
}

// Where the top of `piece` is in the view, when it is within a view's height of it.
qreal ConversationView::pieceTop(Piece piece, bool* shown) {
    *shown = false;
    if (m_lines.count() == 0)
        return 0;
    // Brings m_top up to date as a side effect; ensureVisible() compares with m_top after this
    // call.
    if (m_atEnd && !m_endKnown)
        computeEnd();
    Piece at = m_top;
    qreal y = -m_topOffset;
    const qreal height = viewport()->height();
    while (y < height) {
        if (at.line == piece.line && at.index == piece.index) {
            *shown = true;
            return y;
        }
        y += extent(at);
        if (!next(at))
            break;
    }
    // The 0 means nothing here; callers must look at `shown`.
    return 0;
}

void ConversationView::ensureVisible(Position at) {
    if (m_lines.count() == 0)
        return;
    const Piece piece = pieceAt(at);
    Layout& l = layout(piece);
    QTextCursor cursor(l.doc.get());
    // characterCount() includes the closing block mark, so one less is the last place a cursor can
    // stand. Offsets outside the piece are brought to its edges.
    cursor.setPosition(qBound(0, at.offset - l.from, l.doc->characterCount() - 1));
    const QTextBlock block = cursor.block();
    const QTextLayout* text = block.layout();
    const QTextLine line =
        text ? text->lineForTextPosition(cursor.position() - block.position()) : QTextLine();
    const qreal blockTop = l.doc->documentLayout()->blockBoundingRect(block).top();
    // The row's top measured from the top of the piece, so that it can be used as m_topOffset
    // directly.
    const qreal lineTop = topMargin(piece) + blockTop + (line.isValid() ? line.y() : 0);
    const qreal lineHeight = line.isValid() ? line.height() : l.height;
    bool shown = false;
    const qreal top = pieceTop(piece, &shown);
    const qreal height = viewport()->height();
    // The row is already wholly in view, so the view does not jump.
    if (shown && top + lineTop >= 0 && top + lineTop + lineHeight <= height)
        return;
    const bool beforeTop =
        piece.line < m_top.line || (piece.line == m_top.line && piece.index < m_top.index);
    // Decides the edge the row comes to: the top if it lies above the view, otherwise the bottom,
    // which keeps the movement small.
    const bool above = beforeTop || (shown && top + lineTop < 0);
    m_atEnd = false;
    if (above) {
        m_top = piece;
        m_topOffset = lineTop;
    } else {
        // The line at the bottom of the view.
        m_top = piece;
        // Puts the row's lower edge at the bottom of the view. With lineTop 60, a row of 20 and a
        // view of 100 this is -20, and a previous piece of extent 50 turns it into 30.
        m_topOffset = lineTop + lineHeight - height;
        while (m_topOffset < 0) {
            if (!previous(m_top)) {
                m_topOffset = 0;
                break;
            }
            m_topOffset += extent(m_top);
        }
    }
    // A row near the end brought to the top may leave empty room below the last line.
    clampToEnd();
    updateScrollBar();
    viewport()->update();
}

// --- settling: the view follows what was written ------------------------------------------

void ConversationView::scheduleSettle(bool appended) {
    int wait = 0;
    // Appends are spaced a frame apart, counted from the last settle(). Were the frame 50 ms, an
    // append 20 ms after it would wait 30, and one 80 ms after it would not wait. Other changes
    // settle at once.
    if (appended && m_lastAppendShown.isValid()) {
        const int frame = m_lastFrameLines >= FloodFrameLines ? FloodFrameMs : AppendFrameMs;
        wait = qMax<qint64>(0, frame - m_lastAppendShown.elapsed());
    }
    // A timer that is due sooner stays, so a stream of appends cannot keep pushing the update
    // back. One due later is replaced.
    if (m_settleTimer.isActive() && m_settleTimer.remainingTime() <= wait)
        return;
    m_settlePending = true;
    m_settleTimer.start(wait);
}

void ConversationView::settle() {
    m_settleTimer.stop();
    m_settlePending = false;
    // A width the layouts were not placed for changes the heights, and with them the end.
    if (m_layoutWidth != viewport()->width()) {
        m_layoutWidth = viewport()->width();
        m_endKnown = false;
    }
    computeEnd();
    updateScrollBar();
    viewport()->update();
    // The next append counts its wait from here, and the number of lines in this frame chooses how
    // long that frame is.
    m_lastAppendShown.start();
    m_lastFrameLines = m_appendedSinceShown;
    m_appendedSinceShown = 0;
}

// --- painting -----------------------------------------------------------------------------

void ConversationView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    if (m_lines.count() == 0)
        return;
    // A paint can come before the settle timer; m_top must be right for the lines there are now.
    if (m_atEnd && !m_endKnown)
        computeEnd();
    const QRect exposed = event->rect();
    const Position start = selectionStart();
    const Position end = selectionEnd();
    const bool selection = hasSelection();
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QStyleOption option;
    option.initFrom(this);
    const bool fullWidth =
        style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &option, this);

    Piece piece = m_top;
    qreal y = -m_topOffset;
    while (y < viewport()->height()) {
        // Needed even for pieces above the exposed part, since it moves `y` on. It also marks the
        // pieces in view as recently used, which keeps them through trimLayouts().
        const qreal e = extent(piece);
        if (y + e >= exposed.top()) {
            Layout& l = layout(piece);
            const qreal top = y + topMargin(piece);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette = palette();
            context.cursorPosition = -1;
            // In the document's own coordinates, because the painter is moved by the same Margin
            // and `top` before drawing.
            context.clip = QRectF(exposed).translated(-Margin, -top);
            if (selection && start.line <= piece.line && piece.line <= end.line) {
                const int from = piece.line == start.line ? start.offset : 0;
                // On lines before the last selected one the whole piece is covered; the extra 1 is
                // cut off by the limit to docEnd.
                const int to = piece.line == end.line ? end.offset : l.to + 1;
                const int docEnd = l.doc->characterCount() - 1;
                // Cuts the line's selection down to this piece. For a piece from 1991 to 3980 and
                // a selection from 1980 to 2100, `a` is -11 raised to 0 and `b` is 109. A piece
                // the selection misses gives a equal to b and gets no highlight.
                const int a = qBound(0, from - l.from, docEnd);
                const int b = qBound(0, to - l.from, docEnd);
                if (a < b) {
                    QAbstractTextDocumentLayout::Selection s;
                    s.cursor = QTextCursor(l.doc.get());
                    s.cursor.setPosition(a);
                    s.cursor.setPosition(b, QTextCursor::KeepAnchor);
                    s.format.setBackground(palette().brush(group, QPalette::Highlight));
                    s.format.setForeground(palette().brush(group, QPalette::HighlightedText));
                    if (fullWidth)
                        s.format.setProperty(QTextFormat::FullWidthSelection, true);
                    context.selections.append(s);
                }
            }
            // Drawn before the painter is moved, as its place is given in the view's coordinates.
            if (piece.line == m_unreadMarker && piece.index == 0)
                paintMarker(painter, y + (piece.line == 0 ? Margin : 0), markerHeight());
            painter.save();
            painter.translate(Margin, top);
            painter.setClipRect(context.clip);
            l.doc->documentLayout()->draw(&painter, context);
            if (m_inlineTimes && piece.index == 0)
                paintInlineTime(painter, *l.doc, piece.line);
            painter.restore();
        }
        y += e;
        if (!next(piece))
            break;
    }
    // Last, because it deletes layouts, and the loop above holds references to them.
    trimLayouts();
}

void ConversationView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
}

bool ConversationView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // Over a line: its time.
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = timeTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            // Ignored so that the event is not taken as answered when there is no time to show.
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, viewport());
        }
        return true;
    }
    if (event->type() == QEvent::Resize) {
        // The text is laid out again for the new width: only the pieces in view, now.
        m_layoutWidth = viewport()->width();
        // The heights change with the width, while m_top stays, so a reader keeps the same piece
        // at the top. At the end, updateScrollBar() places the view anew; elsewhere it leaves the
        // end to m_endTimer.
        m_endKnown = false;
        if (!m_atEnd)
            clampToEnd();
        updateScrollBar();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ConversationView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Layouts hold the font they were built with, so a new one needs new documents and not just a
    // repaint.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        invalidateLayouts();
        scheduleSettle(false);
    } else if (event->type() == QEvent::PaletteChange) {
        // A page that turns dark or light shows the lines in other colours.
        invalidateLayouts();
        scheduleSettle(false);
        viewport()->update();
    }
}

// The time before the first row of a line, on that row's baseline, in the view's own font.
void ConversationView::paintInlineTime(QPainter& painter, const QTextDocument& doc, int line) {
    const QString label = inlineTimeText(line);
    const QTextBlock block = doc.firstBlock();
    const QTextLayout* layout = block.layout();
    if (label.isEmpty() || !layout || layout->lineCount() == 0)
        return;
    // The text goes at x 0, into the indent buildPiece() left in the first row. Both take it from
    // inlineTimeText(), so its width and the room kept match.
    const QTextLine first = layout->lineAt(0);
    const qreal top = doc.documentLayout()->blockBoundingRect(block).top() + first.y();
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(QPointF(0, top + first.ascent()), label);
}

// --- hit testing and selection ------------------------------------------------------------

bool ConversationView::hit(const QPoint& point, Position* at, QString* href, bool exact) {
    // Cleared first, so the caller gets an empty address on each path that finds no link.
    if (href)
        href->clear();
    if (m_lines.count() == 0) {
        *at = Position();
        return false;
    }
    if (m_atEnd && !m_endKnown)
        computeEnd();
    Piece piece = m_top;
    qreal y = -m_topOffset;
    for (;;) {
        const qreal e = extent(piece);
        Piece following = piece;
        const bool more = next(following);
        // The last piece also takes points below the text, and a point above the view goes to the
        // top piece. A drag outside the text therefore still gets a position; false comes back
        // just for an empty conversation.
        if (point.y() < y + e || !more) {
            Layout& l = layout(piece);
            const QPointF local(point.x() - Margin, point.y() - y - topMargin(piece));
            QAbstractTextDocumentLayout* documentLayout = l.doc->documentLayout();
            // The fuzzy test gives the nearest character. The link below is looked up at the exact
            // point, so empty space beside a link does not count as the link.
            int position = documentLayout->hitTest(local, Qt::FuzzyHit);
            if (position < 0)
                position = 0;
            *at = {piece.line, qMin(l.from + position, l.to)};
            if (href && exact)
                *href = documentLayout->anchorAt(local);
            return true;
        }
        y += e;
        piece = following;
    }
}

void ConversationView::setSelection(Position anchor, Position cursor) {
    // Callers may pass numbers outside the text: the line is limited first, as the range of the
    // offset depends on it.
    const auto clamp = [this](Position p) {
        if (m_lines.count() == 0)
            return Position();
        p.line = qBound(0, p.line, m_lines.count() - 1);
        p.offset = qBound(0, p.offset, m_lines.length(p.line));
        return p;
    };
    m_anchor = clamp(anchor);
    m_cursor = clamp(cursor);
    // Follows the moving end of the selection; the anchor may stay out of view.
    if (m_lines.count() > 0)
        ensureVisible(m_cursor);
    viewport()->update();
}

void ConversationView::selectAll() {
    if (m_lines.count() == 0)
        return;
    m_anchor = Position();
    m_cursor = {m_lines.count() - 1, m_lines.length(m_lines.count() - 1)};
    viewport()->update();
}

void ConversationView::clearSelection() {
    if (!hasSelection())
        return;
    // The selection closes at its moving end, from which a later Shift+click or find goes on.
    m_anchor = m_cursor;
    viewport()->update();
}

QString ConversationView::selectedText() const {
    if (!hasSelection())
        return QString();
    const Position start = selectionStart();
    const Position end = selectionEnd();
    QString text;
    for (int line = start.line; line <= end.line; ++line) {
        const QString content = m_lines.text(line);
        const int from = line == start.line ? start.offset : 0;
        const int to = line == end.line ? end.offset : int(content.size());
        // Lines are parted by a paragraph separator, as QTextCursor::selectedText() does it.
        // selectionMimeData() turns these into line ends.
        if (line > start.line)
            text += QChar::ParagraphSeparator;
        text += QStringView(content).mid(from, qMax(0, to - from));
    }
    return text;
}

// Builds plain and rich text of the selection. The caller has to hand the object on, as the
// clipboard and QDrag both take ownership.
QMimeData* ConversationView::selectionMimeData() const {
    auto* data = new QMimeData;
    QString text = selectedText();
    readable(text);
    data->setText(text);
    // The rich form: the selected part of each line, as the conversation shows it.
    QTextDocument doc;
    doc.setUndoRedoEnabled(false);
    doc.setDefaultFont(font());
    QTextCursor cursor(&doc);
    const Position start = selectionStart();
    const Position end = selectionEnd();
    for (int i = start.line; i <= end.line; ++i) {
        if (i > start.line)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        const ConversationLines::Line line = m_lines.line(i);
        const int from = i == start.line ? start.offset : 0;
        const int to = i == end.line ? end.offset : int(line.text.size());
        // Offsets count characters of the shown text, not of the markup, so the line is imported
        // whole and the selected part is then taken from the document.
        if (line.rich) {
            QTextDocument whole;
            QTextCursor all(&whole);
            ConversationMarkup::importMarkup(all, line.html);
            all.setPosition(qBound(0, from, whole.characterCount() - 1));
            all.setPosition(qBound(0, to, whole.characterCount() - 1), QTextCursor::KeepAnchor);
            cursor.insertFragment(all.selection());
        } else {
            insertRuns(cursor, m_lines, line, from, to);
        }
    }
    data->setHtml(QTextDocumentFragment(&doc).toHtml());
    return data;
}

void ConversationView::copy() {
    if (!hasSelection())
        return;
    QGuiApplication::clipboard()->setMimeData(selectionMimeData());
}

void ConversationView::extendSelection(const QPoint& point) {
    Position at;
    if (!hit(point, &at, nullptr, false))
        return;
    if (at != m_cursor) {
        m_cursor = at;
        viewport()->update();
    }
}

void ConversationView::selectWord(Position at) {
    const QString text = m_lines.text(at.line);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    int start = at.offset;
    int end = at.offset;
    finder.setPosition(at.offset);
    // In "one two", offset 5 is inside "two" and gives 4 to 7; offset 4 is its start and gives the
    // same. Offset 3 ends "one" and goes to the other branch, which looks back and gives 0 to 3.
    if (!finder.isAtBoundary() || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
            start = int(finder.toPreviousBoundary());
        // toPreviousBoundary() moved the finder, so it is set back before looking forward.
        finder.setPosition(at.offset);
        end = int(finder.toNextBoundary());
    } else {
        start = int(finder.toPreviousBoundary());
    }
    // The finder answers -1 when there is no further boundary; the line's edge takes its place.
    if (start < 0)
        start = 0;
    if (end < 0)
        end = int(text.size());
    m_anchor = {at.line, start};
    m_cursor = {at.line, end};
    viewport()->update();
}

void ConversationView::selectLine(Position at) {
    m_anchor = {at.line, 0};
    m_cursor = {at.line, m_lines.length(at.line)};
    viewport()->update();
}

void ConversationView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    Position at;
    QString href;
    if (!hit(point, &at, &href, true))
        return;
    m_pressPoint = point;
    m_pressedHref = href;
    // A third click soon after a double-click selects the whole line.
    if (m_doubleClicked.isValid() &&
        m_doubleClicked.elapsed() < QApplication::doubleClickInterval() &&
        (point - m_doubleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // Used up, so that a fourth quick click starts afresh instead of selecting the line again.
        m_doubleClicked.invalidate();
        m_pressedHref.clear();
        selectLine(at);
        m_selecting = false;
        return;
    }
    const Position start = selectionStart();
    const Position end = selectionEnd();
    // A press inside the selection changes nothing yet, because it may begin a drag of the
    // selected text. The move or the release decides.
    m_pressOnSelection =
        hasSelection() && !(at < start) && at < end && !(event->modifiers() & Qt::ShiftModifier);
    if (m_pressOnSelection)
        return;
    // With Shift the anchor stays and the selection stretches to the click.
    if (event->modifiers() & Qt::ShiftModifier) {
        m_cursor = at;
    } else {
        m_anchor = at;
        m_cursor = at;
    }
    m_selecting = true;
    viewport()->update();
}

void ConversationView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    m_lastMouse = point;
    if (!(event->buttons() & Qt::LeftButton)) {
        // With no button held, the move only sets the pointer's shape.
        viewport()->setCursor(anchorAt(point).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
        return;
    }
    if (m_pressOnSelection) {
        if ((point - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        // Reset before exec(), which runs its own event loop and usually takes the release, so
        // mouseReleaseEvent() cannot be counted on to do it.
        m_pressOnSelection = false;
        m_pressedHref.clear();
        auto* drag = new QDrag(this);
        drag->setMimeData(selectionMimeData());
        drag->exec(Qt::CopyAction);
        return;
    }
    if (!m_selecting)
        return;
    // Once the mouse has moved this far it is a selection and no click, even if it returns to the
    // link.
    if ((point - m_pressPoint).manhattanLength() >= QApplication::startDragDistance())
        m_pressedHref.clear();
    if (point.y() < 0 || point.y() > viewport()->height()) {
        // Starting a running timer would begin its interval again, and steady mouse movement could
        // then hold the scrolling up.
        if (!m_autoScroll.isActive())
            m_autoScroll.start();
    } else {
        m_autoScroll.stop();
    }
    extendSelection(point);
}

void ConversationView::autoScrollStep() {
    if (!m_selecting) {
        m_autoScroll.stop();
        return;
    }
    const int height = viewport()->height();
    // The step grows with the distance: 15 pixels above the view scrolls up 15 pixels each time,
    // and the view's edge itself gives at least 1.
    if (m_lastMouse.y() < 0)
        scrollByPixels(qMin(-1, m_lastMouse.y()));
    else if (m_lastMouse.y() > height)
        scrollByPixels(qMax(1, m_lastMouse.y() - height));
    else
        m_autoScroll.stop();
    // The mouse may be still while the text moves under it, so the selection is extended here too,
    // with y held inside the view.
    extendSelection(QPoint(m_lastMouse.x(), qBound(0, m_lastMouse.y(), height)));
}

void ConversationView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_autoScroll.stop();
    const QPoint point = event->position().toPoint();
    if (m_pressOnSelection) {
        // A click inside the selection without a drag puts the caret there.
        m_pressOnSelection = false;
        Position at;
        if (hit(point, &at, nullptr, false)) {
            m_anchor = m_cursor = at;
            viewport()->update();
        }
    }
    m_selecting = false;
    const QString pressed = m_pressedHref;
    m_pressedHref.clear();
    // A link is followed if press and release hit the same address and nothing was selected in
    // between. An empty answer from SafeConversationLink() emits nothing.
    if (!pressed.isEmpty() && !hasSelection() && anchorAt(point) == pressed) {
        const QString target = SafeConversationLink(pressed);
        if (!target.isEmpty())
            Q_EMIT linkActivated(target);
        return;
    }
    // On platforms with a selection clipboard, such as X11, selecting with the mouse is enough for
    // a middle-click paste.
    if (hasSelection() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setMimeData(selectionMimeData(), QClipboard::Selection);
}

void ConversationView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    Position at;
    if (!hit(event->position().toPoint(), &at, nullptr, false))
        return;
    m_pressedHref.clear();
    m_selecting = false;
    // Starts the time within which mousePressEvent() takes another click as the third.
    m_doubleClicked.start();
    m_doubleClickPoint = event->position().toPoint();
    selectWord(at);
}

QString ConversationView::anchorAt(const QPoint& point) {
    Position at;
    QString href;
    hit(point, &at, &href, true);
    return href;
}

QRect ConversationView::characterRect(Position at) {
    if (m_lines.count() == 0 || at.line < 0 || at.line >= m_lines.count())
        return QRect();
    const Piece piece = pieceAt(at);
    bool shown = false;
    const qreal top = pieceTop(piece, &shown);
    if (!shown)
        return QRect();
    Layout& l = layout(piece);
    QTextCursor cursor(l.doc.get());
    cursor.setPosition(qBound(0, at.offset - l.from, l.doc->characterCount() - 1));
    const QTextBlock block = cursor.block();
    const QTextLayout* text = block.layout();
    if (!text)
        return QRect();
    const int inBlock = cursor.position() - block.position();
    const QTextLine line = text->lineForTextPosition(inBlock);
    if (!line.isValid())
        return QRect();
    const QRectF blockRect = l.doc->documentLayout()->blockBoundingRect(block);
    const qreal x = line.cursorToX(inBlock) + blockRect.left();
    // The left edge of the next character gives this one's width. At the end of the block, or
    // where the next character does not lie to the right, the width falls back to 1 pixel.
    const qreal nextX = line.cursorToX(qMin(inBlock + 1, block.length() - 1)) + blockRect.left();
    const qreal y = top + topMargin(piece) + blockRect.top() + line.y();
    return QRectF(Margin + x, y, qMax<qreal>(1, nextX - x), line.height()).toAlignedRect();
}

bool ConversationView::find(const QString& text, QTextDocument::FindFlags flags) {
    if (text.isEmpty() || m_lines.count() == 0)
        return false;
    const Qt::CaseSensitivity cs =
        flags & QTextDocument::FindCaseSensitively ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const bool backward = flags & QTextDocument::FindBackward;
    // A word ends at any character that is not a letter or digit, or at the line's edge: "art" is
    // not found in "part", but is found in "art_1".
    const auto wholeWord = [&](const QString& line, int at) {
        if (!(flags & QTextDocument::FindWholeWords))
            return true;
        const int after = at + int(text.size());
        return (at == 0 || !line.at(at - 1).isLetterOrNumber()) &&
               (after >= line.size() || !line.at(after).isLetterOrNumber());
    };
    // Starting beyond the current match makes a repeated search move on, as a match becomes the
    // selection.
    Position from = backward ? selectionStart() : selectionEnd();
    if (backward) {
        // The caret stands between characters: a backward search starts before it.
        if (from.offset > 0) {
            // lastIndexOf() also accepts a match that starts right at the offset, so from a match
            // at 10 the search must go on from 9 or it would find the same one.
            --from.offset;
        } else if (from.line > 0) {
            --from.line;
            from.offset = m_lines.length(from.line);
        } else {
            return false;
        }
    }
    for (int line = from.line; line >= 0 && line < m_lines.count(); line += backward ? -1 : 1) {
        QString content = m_lines.text(line);
        // One character for one, so the offsets found here fit the line's own text.
        content.replace(QChar::Nbsp, QLatin1Char(' '));
        int offset = line == from.line ? from.offset : backward ? int(content.size()) : 0;
        // The lower bound matters going backward: after a rejected match at 0 the offset is -1,
        // which lastIndexOf() would read as "from the last character" and search forever.
        while (offset >= 0 && offset <= content.size()) {
            const int found = int(backward ? content.lastIndexOf(text, offset, cs)
                                           : content.indexOf(text, offset, cs));
            if (found < 0)
                break;
            if (wholeWord(content, found)) {
                setSelection({line, found}, {line, found + int(text.size())});
                return true;
            }
            offset = backward ? found - 1 : found + 1;
        }
    }
    // The search does not go round to the other end, and a text that spans two lines is not found.
    return false;
}

// --- input --------------------------------------------------------------------------------

void ConversationView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // Left to the parent, with the view unmoved.
        event->ignore();
        return;
    }
    // A turn away from the user is positive and must scroll up, hence the minus. One notch is 120:
    // with 3 lines to a step it gives -60 pixels. Devices that report pixels are followed exactly.
    qreal dy = 0;
    if (!event->pixelDelta().isNull())
        dy = -event->pixelDelta().y();
    else
        dy = -event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * WheelLinePixels;
    scrollByPixels(dy);
    event->accept();
}

void ConversationView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Find)) {
        event->accept();
        openFindDialog();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        event->accept();
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        event->accept();
        selectAll();
        return;
    }
    const qreal line = fontMetrics().lineSpacing();
    // One row less than the view, so that a row stays in sight as a guide; a view lower than that
    // still moves by one row.
    const qreal page = qMax<qreal>(line, viewport()->height() - line);
    switch (event->key()) {
    case Qt::Key_Up:
        scrollByPixels(-line);
        break;
    case Qt::Key_Down:
        scrollByPixels(line);
        break;
    case Qt::Key_PageUp:
        scrollByPixels(-page);
        break;
    case Qt::Key_PageDown:
        scrollByPixels(page);
        break;
    case Qt::Key_Home:
        m_atEnd = false;
        m_top = {0, 0};
        m_topOffset = 0;
        // When the whole conversation fits the view, this sets m_atEnd again.
        clampToEnd();
        updateScrollBar();
        viewport()->update();
        break;
    case Qt::Key_End:
        m_atEnd = true;
        computeEnd();
        updateScrollBar();
        viewport()->update();
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ConversationView::openFindDialog() {
    // Made on first use and kept, so reopening shows the same dialog.
    if (!m_findDialog)
        m_findDialog = new ConversationFindDialog(this, this);
    m_findDialog->show();
    m_findDialog->raise();
    m_findDialog->activateWindow();
}

ConversationFindDialog* ConversationView::findDialog() const {
    return m_findDialog;
}

void ConversationView::contextMenuEvent(QContextMenuEvent* event) {
    // With the hook set, the owner shows a menu on the signal and the view's own is left out.
    if (m_menuHooked) {
        event->accept();
        Q_EMIT editMenuRequested(event->globalPos());
        return;
    }
    event->accept();
    showOwnContextMenu(event->pos(), event->globalPos());
}

// The view's own menu: Copy Link Location over a link, Copy and Select All.
void ConversationView::showOwnContextMenu(const QPoint& pos, const QPoint& globalPos) {
    QMenu menu(this);
    const QString href = anchorAt(pos);
    if (!href.isEmpty()) {
        QAction* link = menu.addAction(tr("Copy &Link Location"));
        link->setObjectName(QStringLiteral("link-copy"));
        // The address is captured by value, since the action may run when the mouse is no longer
        // over the link.
        connect(link, &QAction::triggered, this,
                [href] { QGuiApplication::clipboard()->setText(href); });
    }
    QAction* copyItem = menu.addAction(tr("&Copy"), this, &ConversationView::copy);
    copyItem->setObjectName(QStringLiteral("edit-copy"));
    copyItem->setShortcut(QKeySequence::Copy);
    copyItem->setEnabled(hasSelection());
    menu.addSeparator();
    QAction* all = menu.addAction(tr("Select All"), this, &ConversationView::selectAll);
    all->setObjectName(QStringLiteral("select-all"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(m_lines.count() > 0);
    // exec() returns once the menu is closed, so the menu can live on the stack.
    menu.exec(globalPos);
}

void ConversationView::focusOutEvent(QFocusEvent* event) {
    // A menu or another window taking the keyboard is no focus loss within the window: the
    // selection stays for the Edit menu's Copy and for the find dialog.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        clearSelection();
    // The highlight has other colours with and without the focus, so a selection that stays must
    // be drawn again.
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void ConversationView::focusInEvent(QFocusEvent* event) {
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}
