#pragma once

// How a conversation window shows lines kept from before (the last lines of a conversation
// when its window opens, the message a reply answers): each with its date and time, dimmed,
// then a separator between them and the live conversation. The same pieces as a live chat
// line, so smilies and links show as they did; only the colour and the time in front differ.

#include "messaging/conversationhistory.h"

#include <QDate>
#include <QLocale>
#include <QString>

class MessageSink;
struct MarkupOptions;

namespace EarlierLines {

// The colour of every earlier line: the name, the text and the time.
inline const QString DimColour = QStringLiteral("#8C8C8C");
// How many lines a PM window shows of its conversation when it opens.
inline constexpr int ShownAtOpen = 20;

// The dates and times in front of earlier lines, in the user's short format, for the lines
// shown together (a window's earlier lines, a page of the history window): the local time's
// offset is looked up once an hour of lines, and each day's date is written once.
class TimeTexts {
public:
    TimeTexts();
    QString operator()(const QDateTime& time);

private:
    QLocale m_locale;
    QString m_timeFormat;
    qint64 m_hour;   // of the lines whose offset is known, in hours since 1970 UTC
    int m_offset;    // from UTC, in seconds; constant within that hour
    bool m_changing; // the offset changes within that hour: each line looks its own up
    QDate m_date;
    QString m_dateText;
};

// The date and time in front of an earlier line, in the user's short format.
QString timeText(const QDateTime& time);

// Writes `line` into `sink` in `colour` (DimColour in a conversation window), `timePiece` in
// front (its time as TimeTexts writes it, or a text the line came with, such as an offline
// message's time sent). Throws Failure for a size that is not a number, as a live line does.
void write(const KeptLine& line, MessageSink& sink, const MarkupOptions& options,
           const QString& colour, const QString& timePiece);

// The separator under the earlier lines: a dimmed rule.
QString separatorHtml();

} // namespace EarlierLines
