#pragma once

// The markup of a conversation as the view's HTML engine is given it, and the small tag reading
// that the view's own line reader shares with it. Internal to the conversation view.

#include <QString>
#include <QStringView>

#include <functional>

class QTextCursor;

namespace ConversationMarkup {

// Font size values as web browsers read them: up to a fraction ("3.33333333333333", "3,25" ->
// "3") and within the sizes 1 to 7.
QString browserFontSizes(const QString& html);

// Inserts one piece of markup at `cursor` through the HTML engine, pictures inserted directly
// (each picture the engine imports gets a frame object of its own, which makes every later
// insertion scan the whole document; a picture inserted directly has none). Each picture keeps
// the link it stands in.
void importMarkup(QTextCursor& cursor, const QString& html);

// The tag name part of a tag's text ("font" of "font color=..."), as the HTML engine reads it.
bool isTag(QStringView tag, QStringView name);

// One attribute of a tag, as it stands in the tag's text.
struct Attribute {
    QStringView name;
    QStringView value; // without its quotes
    QChar quote;       // '"', '\'' or none
};

// Goes through the attributes of one tag (given from its name to before its ">"), lets `visit`
// change each value, and returns the tag with the changed values.
QString rewriteAttributes(const QString& tag,
                          const std::function<void(const Attribute&, QString& value)>& visit);

// An attribute value with the character references of its own making resolved ("&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;" and numeric ones): the smilie folder address is written
// with them.
QString decodeReferences(const QString& value);

// The end of the tag that starts at `open` ("<"): the first ">" outside quotes, or the end.
qsizetype tagEnd(QStringView html, qsizetype open);

} // namespace ConversationMarkup
