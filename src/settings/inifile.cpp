// The INI reader and writer. The file is handled as bytes: the structure ("[", "]", "=",
// blanks, line ends) is ASCII, which UTF-8 and Windows-1252 write alike and which no byte of a
// UTF-8 sequence can be mistaken for, so it is found on the bytes and only names and values are
// converted to text. A write changes the bytes of one line (or inserts one or two lines) and
// keeps every other byte of the file as it was.

#include "settings/inifile.h"

#include "wire/wirecodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// Longest value a read hands back, in characters; longer values are cut (the old 128-character
// buffer).
constexpr qsizetype MaxReadLength = 127;

// The blanks that surround names and values and are not part of them (^Z, the old end-of-file
// mark, counts as one too).
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

QByteArrayView trimmed(QByteArrayView bytes) {
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isBlank(bytes[begin]))
        ++begin;
    while (end > begin && isBlank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

// One line of the file: its text is [start, end), its line end (LF or CR LF, none on a last
// line without one) is [end, next).
struct Line {
    qsizetype start;
    qsizetype end;
    qsizetype next;
};

// The byte order mark some editors put at the start of a UTF-8 file; it belongs to no line.
constexpr QByteArrayView Utf8Bom("\xEF\xBB\xBF");

QList<Line> splitLines(const QByteArray& bytes) {
    QList<Line> lines;
    qsizetype start = QByteArrayView(bytes).startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0) {
            lines.append({start, bytes.size(), bytes.size()});
            break;
        }
        const qsizetype end = (lf > start && bytes[lf - 1] == '\r') ? lf - 1 : lf;
        lines.append({start, end, lf + 1});
        start = lf + 1;
    }
    return lines;
}

// What a line holds. A section line starts (after blanks) with "[" and has a "]"; its name is
// what stands between them. A key line has an "=": the key before it, the value after it,
// both without surrounding blanks. Anything else (blank lines, comments, stray text) is kept
// and otherwise ignored.
struct ParsedLine {
    enum Kind { Other, Section, Key } kind = Other;
    QByteArrayView name;
    QByteArrayView value;
    qsizetype valueStart = 0; // offset in the file where the value (after blanks) starts
    bool utf8 = true;         // the line's bytes are valid UTF-8 (else Windows-1252)
};

ParsedLine parseLine(const QByteArray& bytes, const Line& line) {
    ParsedLine parsed;
    const QByteArrayView text(bytes.constData() + line.start, line.end - line.start);
    parsed.utf8 = IsValidUtf8(text);
    const QByteArrayView content = trimmed(text);
    if (content.isEmpty())
        return parsed;
    if (content.front() == '[') {
        const qsizetype close = content.indexOf(']');
        if (close > 0) {
            parsed.kind = ParsedLine::Section;
            parsed.name = trimmed(content.sliced(1, close - 1));
            return parsed;
        }
    }
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return parsed;
    parsed.kind = ParsedLine::Key;
    parsed.name = trimmed(text.first(equals));
    qsizetype valueStart = equals + 1;
    while (valueStart < text.size() && isBlank(text[valueStart]))
        ++valueStart;
    parsed.value = trimmed(text.sliced(valueStart));
    parsed.valueStart = line.start + valueStart;
    return parsed;
}

// A name or value of a line as text: UTF-8, or Windows-1252 for a line written in it.
QString textOf(QByteArrayView bytes, bool utf8) {
    if (!utf8)
        return Wire::fromWire(bytes);
    // A U+FEFF that starts a value is part of it, not a byte order mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool sameName(QByteArrayView inFile, bool utf8, const QString& name) {
    return textOf(inFile, utf8).compare(name, Qt::CaseInsensitive) == 0;
}

// The first `count` characters (code points: a pair of surrogates is one character).
QString firstCharacters(const QString& text, qsizetype count) {
    qsizetype end = 0;
    for (qsizetype chars = 0; end < text.size() && chars < count; ++chars)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                text.at(end + 1).isLowSurrogate())
                   ? 2
                   : 1;
    return text.left(end);
}

// Where a section and a key stand in the file. Only the first section of the name counts,
// for reading and writing alike; within it, the first key of the name.
struct Location {
    qsizetype sectionLine = -1; // index of the section's line, -1 when there is none
    qsizetype keyLine = -1;     // index of the key's line, -1 when the section lacks it
    qsizetype lastKeyLine = -1; // the section's last key line (its own line when it has none)
    ParsedLine key;
};

Location locate(const QByteArray& bytes, const QList<Line>& lines, const QString& section,
                const QString& key) {
    Location where;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = parseLine(bytes, lines[i]);
        if (where.sectionLine < 0) {
            if (parsed.kind == ParsedLine::Section && sameName(parsed.name, parsed.utf8, section)) {
                where.sectionLine = i;
                where.lastKeyLine = i;
            }
            continue;
        }
        if (parsed.kind == ParsedLine::Section)
            break;
        if (parsed.kind == ParsedLine::Key) {
            where.lastKeyLine = i;
            if (sameName(parsed.name, parsed.utf8, key)) {
                where.keyLine = i;
                where.key = parsed;
                break;
            }
        }
    }
    return where;
}

bool readAll(const QString& fileName, QByteArray& bytes) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

bool isBlankChar(QChar c) {
    return c.unicode() < 0x80 && isBlank(char(c.unicode()));
}

bool hasSurroundingBlanks(const QString& text) {
    return !text.isEmpty() && (isBlankChar(text.front()) || isBlankChar(text.back()));
}

// Every text converts to UTF-8 and back, except one with a lone half of a surrogate pair
// (which nobody can type).
bool fitsUtf8(const QString& text) {
    return textOf(text.toUtf8(), true) == text;
}

// A name and value can be written only when a later read finds exactly them again: no line
// breaks, nothing UTF-8 cannot hold, names that are not empty and carry no blanks around them,
// no "]" in a section name, no "=" in a key and no key that looks like a section.
bool canStore(const QString& section, const QString& key, const QString& value) {
    if (section.isEmpty() || key.isEmpty())
        return false;
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    if (hasSurroundingBlanks(section) || hasSurroundingBlanks(key))
        return false;
    if (section.contains(QLatin1Char(']')) || key.contains(QLatin1Char('=')) ||
        key.startsWith(QLatin1Char('[')))
        return false;
    return fitsUtf8(section) && fitsUtf8(key) && fitsUtf8(value);
}

// New lines follow the line ends the file already uses; a new file gets CR LF.
QByteArray lineEndOf(const QByteArray& bytes) {
    const qsizetype lf = bytes.indexOf('\n');
    if (lf == 0 || (lf > 0 && bytes[lf - 1] != '\r'))
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r\n");
}

QByteArray withValue(const QByteArray& bytes, const QString& section, const QString& key,
                     const QString& value) {
    const QList<Line> lines = splitLines(bytes);
    const Location where = locate(bytes, lines, section, key);
    const QByteArray eol = lineEndOf(bytes);
    const QByteArray encodedValue = value.toUtf8();

    if (where.keyLine >= 0) {
        if (textOf(where.key.value, where.key.utf8) == value)
            return bytes; // the file already holds this value
        // Replace the old value; the key as written in the file, the blanks around "=" and
        // the line end stay. A line of an older file in Windows-1252 becomes UTF-8 as a
        // whole, so that it reads back as one text.
        const Line& line = lines[where.keyLine];
        QByteArray out = bytes.left(line.start);
        const QByteArrayView prefix =
            QByteArrayView(bytes).sliced(line.start, where.key.valueStart - line.start);
        if (where.key.utf8)
            out += prefix;
        else
            out += Wire::fromWire(prefix).toUtf8();
        out += encodedValue;
        out += QByteArrayView(bytes).sliced(line.end);
        return out;
    }

    const QByteArray keyLine = key.toUtf8() + '=' + encodedValue + eol;
    if (where.sectionLine >= 0) {
        const Line& after = lines[where.lastKeyLine];
        QByteArray out = bytes.left(after.next);
        if (after.next == after.end) // the file's last line had no line end
            out += eol;
        out += keyLine;
        out += QByteArrayView(bytes).sliced(after.next);
        return out;
    }

    QByteArray out = bytes;
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += eol;
    out += '[' + section.toUtf8() + ']' + eol;
    out += keyLine;
    return out;
}

// A file or folder that carries no write permission at all is read-only for every user (the
// administrator included, who could otherwise write through it).
bool isReadOnly(const QFileInfo& info) {
    constexpr QFile::Permissions anyWrite =
        QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return !info.isWritable() || !(info.permissions() & anyWrite);
}

} // namespace

QString ReadINI(const QString& section, const QString& key, const QString& defaultValue,
                const QString& fileName) {
    QByteArray bytes;
    if (!readAll(fileName, bytes))
        return defaultValue;
    const QList<Line> lines = splitLines(bytes);
    const Location where = locate(bytes, lines, section, key);
    if (where.keyLine < 0)
        return defaultValue;
    return firstCharacters(textOf(where.key.value, where.key.utf8), MaxReadLength);
}

bool IsValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

QString IniLineText(QByteArrayView line) {
    return textOf(line, IsValidUtf8(line));
}

bool WriteINI(const QString& section, const QString& key, const QString& value,
              const QString& fileName) {
    if (!canStore(section, key, value))
        return false;

    const QFileInfo info(fileName);
    QByteArray bytes;
    if (info.exists()) {
        // A file that is there but cannot be read is left alone rather than replaced by one
        // that holds only this value.
        if (!info.isFile() || !readAll(fileName, bytes))
            return false;
    }
    const QByteArray updated = withValue(bytes, section, key, value);
    if (info.exists() && updated == bytes)
        return true; // nothing to change

    if ((info.exists() && isReadOnly(info)) || isReadOnly(QFileInfo(info.absolutePath())))
        return false;

    // The new contents go to a temporary file beside the old one, which replaces it only once
    // it is complete: a failed write leaves the old file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(updated) != updated.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
