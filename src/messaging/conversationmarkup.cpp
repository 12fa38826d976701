/*
 * Rewrites chat markup before Qt's HTML engine reads it, and puts pictures into the document in a
 * separate step. The markup is copied tag by tag: absolute font sizes become whole numbers from 1
 * to 7, and on import a picture tag becomes one placeholder character while its address goes into
 * a list. Once the engine has inserted the text, the placeholders are found in document order and
 * swapped for images. Address and placeholder are matched by order alone, so both must be added
 * together.
 */
#include "messaging/conversationmarkup.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

namespace ConversationMarkup {

namespace {

// An absolute size value, with or without a fraction.
const QRegularExpression& absoluteSize() {
    // Nine digits at most keep the captured number within an int. A signed size such as "+2" or
    // one with a unit does not match and stays as written.
    static const QRegularExpression re(QStringLiteral("\\A\\s*(\\d{1,9})(?:[.,]\\d*)?\\s*\\z"));
    return re;
}

bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'-' || c == u'_';
}

// Stands in the markup for a picture until the paragraph is in the document.
constexpr QChar PicturePlaceholder(0xE000);

void sizeAsBrowsersRead(const Attribute& attribute, QString& value) {
    if (attribute.name.compare(u"size", Qt::CaseInsensitive) != 0)
        return;
    // As a browser reads it: the leading whole number, within sizes 1 to 7.
    const QRegularExpressionMatch m = absoluteSize().match(value);
    // "12,5" captures 12 and becomes 7; "0" becomes 1.
    if (m.hasMatch())
        value = QString::number(qBound(1, m.captured(1).toInt(), 7));
}

// The markup as the HTML engine is given it (see browserFontSizes). With `pictures`, every
// <img> tag is also taken out and replaced by a placeholder, its address kept in `pictures`.
QString prepareMarkup(const QString& html, QStringList* pictures) {
    // A placeholder already in the text could not be told from one added here, so the picture tags
    // are then left for the engine.
    if (pictures && html.contains(PicturePlaceholder))
        pictures = nullptr; // the text itself holds the placeholder: import as it is
    QString result;
    result.reserve(html.size());
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        const qsizetype open = html.indexOf(u'<', i);
        if (open < 0) {
            result += QStringView(html).mid(i);
            break;
        }
        result += QStringView(html).mid(i, open - i);
        // Without a closing ">" this is the size of the markup: the tag then takes in all the
        // rest, and the loop ends.
        const qsizetype end = tagEnd(html, open);
        const QString tag = html.mid(open + 1, end - open - 1);
        i = end + 1;
        if (isTag(tag, u"font")) {
            result += u'<';
            result += rewriteAttributes(tag, sizeAsBrowsersRead);
        } else if (pictures && isTag(tag, u"img")) {
            QString source;
            // Called only to walk the attributes; the rewritten tag is thrown away. If src is
            // repeated, the last one counts.
            rewriteAttributes(tag, [&](const Attribute& attribute, QString& value) {
                if (attribute.name.compare(u"src", Qt::CaseInsensitive) == 0)
                    source = decodeReferences(value);
            });
            // Added even when no src was found, so that the addresses keep step with the
            // placeholders.
            pictures->append(source);
            result += PicturePlaceholder;
            continue;
        } else {
            result += u'<';
            result += tag;
        }
        if (end < n)
            result += u'>';
    }
    return result;
}

// Puts each picture where its placeholder stands, with the placeholder's link (a smilie inside
// a link stays part of it).
void insertPictures(QTextDocument& doc, int from, int to, const QStringList& pictures) {
    struct Place {
        int position;
        QTextCharFormat format;
    };
    // All places are collected before the first edit, since replacing text changes the blocks and
    // fragments being walked.
    QList<Place> places;
    for (QTextBlock block = doc.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString text = fragment.text();
            // Neighbouring placeholders of the same format share one fragment, so a fragment can
            // hold several.
            for (qsizetype i = text.indexOf(PicturePlaceholder); i >= 0;
                 i = text.indexOf(PicturePlaceholder, i + 1)) {
                places.append({fragment.position() + int(i), fragment.charFormat()});
            }
        }
    }
    QTextCursor cursor(&doc);
    // One change for the whole line: the paragraph is laid out once, not once per picture.
    cursor.beginEditBlock();
    for (qsizetype n = 0; n < places.size() && n < pictures.size(); ++n) {
        const Place& place = places.at(n);
        QTextImageFormat image;
        image.setName(pictures.at(n));
        if (place.format.isAnchor()) {
            image.setAnchor(true);
            image.setAnchorHref(place.format.anchorHref());
        }
        image.setVerticalAlignment(place.format.verticalAlignment());
        cursor.setPosition(place.position);
        // One placeholder is replaced by one image character, so the positions collected for later
        // pictures still hold.
        cursor.setPosition(place.position + 1, QTextCursor::KeepAnchor);
        cursor.insertImage(image);
    }
    cursor.endEditBlock();
}

} // namespace

// Gives the index of the ">" that ends the tag, or the size of the markup if there is none. A ">"
// inside quotes is passed over: for <a title="x>y"> the result is 14, not 11.
qsizetype tagEnd(QStringView html, qsizetype open) {
    const qsizetype n = html.size();
    qsizetype end = open + 1;
    QChar quote;
    while (end < n) {
        const QChar c = html.at(end);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            break;
        }
        ++end;
    }
    return end;
}

// The name must be followed by white space or a slash, so "fontx", a closing "/font" and a bare
// "font" do not match.
bool isTag(QStringView tag, QStringView name) {
    return tag.size() > name.size() &&
           tag.first(name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
           (tag.at(name.size()).isSpace() || tag.at(name.size()) == u'/');
}

// Copies the tag and lets `visit` change each value in place. The tag's own name has no "=" after
// it and is copied like an attribute without a value. With sizeAsBrowsersRead, font size="12"
// comes out as font size="7".
QString rewriteAttributes(const QString& tag,
                          const std::function<void(const Attribute&, QString& value)>& visit) {
    QString result;
    qsizetype i = 0;
    const qsizetype n = tag.size();
    while (i < n) {
        if (!isNameChar(tag.at(i))) {
            result += tag.at(i++);
            continue;
        }
        const qsizetype nameStart = i;
        while (i < n && isNameChar(tag.at(i)))
            ++i;
        const QStringView name = QStringView(tag).mid(nameStart, i - nameStart);
        result += name;
        qsizetype j = i;
        while (j < n && tag.at(j).isSpace())
            ++j;
        // The index still stands right after the name, so white space skipped in the search for
        // "=" is copied by the next rounds.
        if (j >= n || tag.at(j) != u'=')
            continue;
        ++j;
        while (j < n && tag.at(j).isSpace())
            ++j;
        result += QStringView(tag).mid(i, j - i);
        i = j;
        if (i >= n)
            break;
        QStringView raw;
        QChar quote;
        if (tag.at(i) == u'"' || tag.at(i) == u'\'') {
            quote = tag.at(i);
            const qsizetype end = tag.indexOf(quote, i + 1);
            // A value whose quote is never closed runs to the end of the tag, and gets a closing
            // quote when written back.
            const qsizetype stop = end < 0 ? n : end;
            raw = QStringView(tag).mid(i + 1, stop - i - 1);
            i = end < 0 ? n : end + 1;
        } else {
            const qsizetype start = i;
            while (i < n && !tag.at(i).isSpace())
                ++i;
            raw = QStringView(tag).mid(start, i - start);
        }
        QString value = raw.toString();
        visit(Attribute{name, raw, quote}, value);
        if (quote.isNull())
            result += value;
        else
            result += quote + value + quote;
    }
    return result;
}

// Reads the text once, without decoding its own output: "&amp;lt;" gives "&lt;", not "<".
QString decodeReferences(const QString& value) {
    if (!value.contains(u'&'))
        return value;
    QString result;
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype semicolon = value.at(i) == u'&' ? value.indexOf(u';', i) : -1;
        if (semicolon < 0 || semicolon - i > 10) {
            result += value.at(i++);
            continue;
        }
        const QString name = value.mid(i + 1, semicolon - i - 1);
        QString decoded;
        if (name == u"amp")
            decoded = QStringLiteral("&");
        else if (name == u"lt")
            decoded = QStringLiteral("<");
        else if (name == u"gt")
            decoded = QStringLiteral(">");
        else if (name == u"quot")
            decoded = QStringLiteral("\"");
        else if (name == u"apos")
            decoded = QStringLiteral("'");
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x", Qt::CaseInsensitive)
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF)
                decoded = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        }
        // Not a known reference: only the "&" is copied and reading goes on right after it, so in
        // "&x&amp;" the second reference is still resolved.
        if (decoded.isNull()) {
            result += value.at(i++);
            continue;
        }
        result += decoded;
        i = semicolon + 1;
    }
    return result;
}

QString browserFontSizes(const QString& html) {
    return prepareMarkup(html, nullptr);
}

void importMarkup(QTextCursor& cursor, const QString& html) {
    QStringList pictures;
    // Taken before the insertion moves the cursor; the two positions then bound the search for
    // placeholders.
    const int start = cursor.position();
    cursor.insertHtml(prepareMarkup(html, &pictures));
    if (!pictures.isEmpty())
        insertPictures(*cursor.document(), start, cursor.position(), pictures);
}

} // namespace ConversationMarkup
