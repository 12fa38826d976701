#pragma once

// How a conversation window shows lines kept from before (the last lines of a conversation
// when its window opens, the message a reply answers): each with its date and time, dimmed,
// then a separator between them and the live conversation. The same pieces as a live chat
// line, so smilies and links show as they did; only the colour and the time in front differ.

#include "messaging/conversationhistory.h"

#include <QString>

class MessageSink;
struct MarkupOptions;

namespace EarlierLines {

// The colour of every earlier line: the name, the text and the time.
inline const QString DimColour = QStringLiteral("#8C8C8C");
// How many lines a PM window shows of its conversation when it opens.
inline constexpr int ShownAtOpen = 20;

// The date and time in front of an earlier line, in the user's short format.
QString timeText(const QDateTime& time);

// Writes `line` into `sink` in `colour` (DimColour in a conversation window), its time in
// front (or `timeLabel` when given: a text the line came with, such as an offline message's
// time sent). Throws Failure for a size that is not a number, as a live line does.
void write(const KeptLine& line, MessageSink& sink, const MarkupOptions& options,
           const QString& colour, const QString& timeLabel = QString());

// The separator under the earlier lines: a dimmed rule.
QString separatorHtml();

} // namespace EarlierLines
