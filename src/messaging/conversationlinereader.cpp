#include "messaging/conversationlinereader.h"

#include "messaging/conversationmarkup.h"

#include <QSet>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

namespace {

// The caches stay small whatever a server sends: past these sizes they start again.
constexpr qsizetype MaxCachedSignatures = 4096;
constexpr qsizetype MaxCachedEntities = 4096;

// Separates the references of one lookup in the engine; no single reference can produce it.
const QString EntitySeparator = QStringLiteral("\x01\x02");

bool isWhiteSpace(QChar c) {
    return c.isSpace() && c != QChar::Nbsp && c != QChar::ParagraphSeparator;
}

// A name the engine could take as a character reference: named ones are letters and digits,
// numeric ones "#" and digits (or "x" and hexadecimal digits) with perhaps a sign.
bool mayBeReference(QStringView name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || u == u'#' || u == u'+' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

// The references every line holds, without a lookup.
QString commonReference(QStringView name) {
    if (name == u"nbsp")
        return QString(QChar::Nbsp);
    if (name == u"lt")
        return QStringLiteral("<");
    if (name == u"gt")
        return QStringLiteral(">");
    if (name == u"amp")
        return QStringLiteral("&");
    if (name == u"quot")
        return QStringLiteral("\"");
    return QString();
}

// The tag's name as the engine reads it: up to white space, "/", ">", "<" or "=".
QStringView tagName(QStringView tag) {
    qsizetype end = 0;
    while (end < tag.size()) {
        const QChar c = tag.at(end);
        if (c.isSpace() || c == u'/' || c == u'>' || c == u'<' || c == u'=')
            break;
        ++end;
    }
    return tag.first(end);
}

// The format the engine gives a character inside these open tags, font sizes as browsers read
// them. It depends on the tags alone, so every view shares the answers: a window that opens
// asks the engine only for tags no window has shown yet.
QTextCharFormat engineFormat(const QString& signature) {
    static QHash<QString, QTextCharFormat> known;
    const auto found = known.constFind(signature);
    if (found != known.constEnd())
        return *found;
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertHtml(ConversationMarkup::browserFontSizes(signature) + QLatin1Char('x'));
    QTextCursor at(&document);
    at.setPosition(1);
    if (known.size() >= MaxCachedSignatures)
        known.clear();
    return *known.insert(signature, at.charFormat());
}

} // namespace

ConversationLineReader::ConversationLineReader(ConversationLines& lines)
    : m_lines(lines) {}

void ConversationLineReader::clear() {
    m_formatsBySignature.clear();
    m_pictureFormats.clear();
}

void ConversationLineReader::append(QStringView html, quint32 time) {
    if (read(html, m_text, m_runs)) {
        m_lines.appendLine(m_text, m_runs, time);
        return;
    }
    appendRich(html.toString(), time);
}

void ConversationLineReader::appendRich(const QString& html, quint32 time) {
    QTextDocument document;
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    ConversationMarkup::importMarkup(cursor, html);
    m_lines.appendRich(html, document.toRawText(), time);
}

bool ConversationLineReader::read(QStringView html, QString& text,
                                  QList<ConversationLines::Run>& runs) {
    m_text.truncate(0);
    m_runs.resize(0);
    m_open.clear();
    m_signature.clear();
    m_format = -1;
    m_runCurrent = false;
    m_space = Space::Drop;
    if (html.contains(u'&'))
        learnEntities(html);

    bool ok = true;
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n && ok) {
        const QChar c = html.at(i);
        if (c == u'<') {
            const qsizetype end = ConversationMarkup::tagEnd(html, i);
            if (end >= n) {
                ok = false; // a tag the markup does not finish
                break;
            }
            const QStringView tag = html.mid(i + 1, end - i - 1);
            if (tag.startsWith(u'/'))
                closeTag(tag.mid(1));
            else
                ok = openTag(tag);
            i = end + 1;
        } else if (c == u'&') {
            QStringView name;
            const qsizetype end = entityEnd(html, i, &name);
            const QString resolved = end > i ? resolveEntity(name) : QString();
            if (resolved.isNull()) {
                emitCharacter(c);
                ++i;
            } else {
                for (const QChar r : resolved)
                    emitCharacter(r);
                i = end;
            }
        } else {
            emitCharacter(c);
            ++i;
        }
    }
    if (&text != &m_text) {
        text = m_text;
        runs = m_runs;
    }
    return ok;
}

// Where a character reference that starts at `amp` ends, as the engine reads one: up to nine
// characters, no white space, ending in ";" or at the end of the markup. `amp` itself when
// there is none.
qsizetype ConversationLineReader::entityEnd(QStringView html, qsizetype amp,
                                            QStringView* name) const {
    const qsizetype start = amp + 1;
    qsizetype at = start;
    while (at < html.size()) {
        const QChar c = html.at(at++);
        if (c.isSpace() || at - start > 9)
            return amp;
        if (c == u';') {
            *name = html.mid(start, at - 1 - start);
            return name->isEmpty() ? amp : at;
        }
    }
    *name = html.mid(start);
    return name->isEmpty() ? amp : at;
}

QString ConversationLineReader::resolveEntity(QStringView name) {
    const QString common = commonReference(name);
    if (!common.isNull())
        return common;
    if (!mayBeReference(name))
        return QString();
    return m_entities.value(name.toString());
}

// Looks the references of the line that are not known yet up in the engine, all in one go.
void ConversationLineReader::learnEntities(QStringView html) {
    QStringList names;
    QSet<QString> seen;
    for (qsizetype at = html.indexOf(u'&'); at >= 0; at = html.indexOf(u'&', at + 1)) {
        QStringView name;
        if (entityEnd(html, at, &name) == at || !mayBeReference(name) ||
            !commonReference(name).isNull())
            continue;
        const QString key = name.toString();
        if (m_entities.contains(key) || seen.contains(key))
            continue;
        seen.insert(key);
        names.append(key);
    }
    if (names.isEmpty())
        return;
    if (m_entities.size() + names.size() > MaxCachedEntities)
        m_entities.clear();
    QString probe = EntitySeparator;
    for (const QString& name : names)
        probe += u'&' + name + u';' + EntitySeparator;
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertHtml(probe);
    const QStringList results = document.toRawText().split(EntitySeparator);
    for (qsizetype k = 0; k < names.size(); ++k) {
        const QString& name = names.at(k);
        const QString result = results.value(k + 1);
        const bool literal = result == u'&' + name + u';';
        m_entities.insert(name, literal || result.isEmpty() ? QString() : result);
    }
}

QString ConversationLineReader::decodeValue(QStringView raw, QChar quote) {
    // The engine resolves references in double-quoted and unquoted values, not in single-quoted.
    if (quote == u'\'' || !raw.contains(u'&'))
        return raw.toString();
    QString value;
    qsizetype i = 0;
    while (i < raw.size()) {
        if (raw.at(i) == u'&') {
            QStringView name;
            const qsizetype end = entityEnd(raw, i, &name);
            const QString resolved = end > i ? resolveEntity(name) : QString();
            if (!resolved.isNull()) {
                value += resolved;
                i = end;
                continue;
            }
        }
        value += raw.at(i++);
    }
    return value;
}

bool ConversationLineReader::openTag(QStringView tag) {
    const QStringView name = tagName(tag);
    const QStringView rest = tag.mid(name.size()).trimmed();
    if (rest.endsWith(u'/'))
        return false; // an element closed at once: the engine's business
    const auto is = [&](QStringView element) {
        return name.compare(element, Qt::CaseInsensitive) == 0;
    };
    if (is(u"br")) {
        if (!rest.isEmpty())
            return false;
        if (m_format < 0 || !m_runCurrent) {
            startRun(textFormat(), m_formatHref);
            m_runCurrent = true;
        }
        m_text += QChar::LineSeparator;
        ++m_runs.last().length;
        m_space = Space::Drop;
        return true;
    }
    if (is(u"img")) {
        QString source;
        ConversationMarkup::rewriteAttributes(
            tag.toString(), [&](const ConversationMarkup::Attribute& attribute, QString& value) {
                if (attribute.name.compare(u"src", Qt::CaseInsensitive) == 0)
                    source = ConversationMarkup::decodeReferences(value);
            });
        emitPicture(source);
        return true;
    }
    Open open{Element::B, m_signature.size(), QString()};
    m_signature += QLatin1Char('<');
    if (is(u"b") || is(u"i") || is(u"u") || is(u"font")) {
        open.element = is(u"b")   ? Element::B
                       : is(u"i") ? Element::I
                       : is(u"u") ? Element::U
                                  : Element::Font;
        m_signature += tag;
    } else if (is(u"a")) {
        open.element = Element::A;
        // The format of a link does not depend on its address, only on whether it has one:
        // the address stands in the run.
        m_signature += ConversationMarkup::rewriteAttributes(
            tag.toString(), [&](const ConversationMarkup::Attribute& attribute, QString& value) {
                if (attribute.name.compare(u"href", Qt::CaseInsensitive) != 0)
                    return;
                open.href = decodeValue(attribute.value, attribute.quote);
                if (!value.isEmpty())
                    value = QStringLiteral("h");
            });
    } else {
        m_signature.truncate(open.signatureLength);
        return false;
    }
    m_signature += QLatin1Char('>');
    m_open.append(open);
    m_format = -1;
    return true;
}

void ConversationLineReader::closeTag(QStringView tag) {
    const QStringView name = tagName(tag.trimmed());
    const auto is = [&](QStringView element) {
        return name.compare(element, Qt::CaseInsensitive) == 0;
    };
    Element element;
    if (is(u"b"))
        element = Element::B;
    else if (is(u"i"))
        element = Element::I;
    else if (is(u"u"))
        element = Element::U;
    else if (is(u"font"))
        element = Element::Font;
    else if (is(u"a"))
        element = Element::A;
    else
        return; // nothing of another name is ever open
    for (qsizetype k = m_open.size() - 1; k >= 0; --k) {
        if (m_open.at(k).element != element)
            continue;
        m_signature.truncate(m_open.at(k).signatureLength);
        m_open.resize(k);
        m_format = -1;
        return;
    }
    // A closing tag with nothing open of its name changes nothing.
}

int ConversationLineReader::textFormat() {
    if (m_format >= 0)
        return m_format;
    const auto cached = m_formatsBySignature.constFind(m_signature);
    if (cached != m_formatsBySignature.constEnd()) {
        m_format = *cached;
    } else {
        if (m_formatsBySignature.size() >= MaxCachedSignatures)
            m_formatsBySignature.clear();
        m_format = m_lines.addFormat(engineFormat(m_signature));
        m_formatsBySignature.insert(m_signature, m_format);
    }
    // The innermost link's address, when the text is a link with an address.
    const QTextCharFormat& format = m_lines.format(m_format);
    m_formatHref.clear();
    if (format.isAnchor() && format.hasProperty(QTextFormat::AnchorHref)) {
        for (qsizetype k = m_open.size() - 1; k >= 0; --k) {
            if (m_open.at(k).element == Element::A) {
                m_formatHref = m_open.at(k).href;
                break;
            }
        }
    }
    m_runCurrent = false;
    return m_format;
}

void ConversationLineReader::startRun(int format, const QString& href) {
    if (!m_runs.isEmpty()) {
        const ConversationLines::Run& last = m_runs.constLast();
        if (last.format == format && last.href == href)
            return;
    }
    m_runs.append(ConversationLines::Run{format, 0, href});
}

void ConversationLineReader::emitCharacter(QChar c) {
    if (isWhiteSpace(c)) {
        if (m_space == Space::Drop)
            return;
        c = QLatin1Char(' ');
        m_space = Space::Drop;
    } else {
        // A paragraph break starts a new paragraph, where white space is dropped.
        m_space = c == QChar::ParagraphSeparator ? Space::Drop : Space::Keep;
    }
    if (m_format < 0 || !m_runCurrent) {
        startRun(textFormat(), m_formatHref);
        m_runCurrent = true;
    }
    m_text += c;
    ++m_runs.last().length;
}

// A picture in the place of its tag, with only its name, the link it stands in and the text's
// vertical alignment: the HTML engine's own picture import would give it a frame object.
void ConversationLineReader::emitPicture(const QString& source) {
    const QTextCharFormat around = m_lines.format(textFormat());
    const bool link = around.isAnchor();
    const bool address = link && around.hasProperty(QTextFormat::AnchorHref);
    const QString key = source + QLatin1Char('\n') +
                        (address ? u'h'
                         : link  ? u'a'
                                 : u'-') +
                        QString::number(int(around.verticalAlignment()));
    int format = m_pictureFormats.value(key, -1);
    if (format < 0) {
        QTextImageFormat image;
        image.setName(source);
        if (link) {
            image.setAnchor(true);
            if (address)
                image.setAnchorHref(QStringLiteral("h"));
        }
        image.setVerticalAlignment(around.verticalAlignment());
        format = m_lines.addFormat(image);
        m_pictureFormats.insert(key, format);
    }
    m_space = Space::Keep;
    startRun(format, m_formatHref);
    m_runCurrent = false;
    m_text += QChar::ObjectReplacementCharacter;
    ++m_runs.last().length;
}
