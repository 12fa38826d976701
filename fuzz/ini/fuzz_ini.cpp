// Fuzzes the INI reader and writer on arbitrary file contents. Each input becomes the file;
// a few keys are read, one key is written and read back. Checked:
//  - a value that was written reads back (without its surrounding blanks, at most 127
//    characters, a character beyond the first plane counted once); a write the writer refuses
//    leaves the file as it was;
//  - a value that can be stored under a plain name is never refused;
//  - a write changes at most one line of the old file (or only inserts), every other byte
//    stays, and every other key reads as before.
//
// Layout of an input: byte 0 picks the section and key, whether the value is stretched past
// the read limit, and whether the value's bytes are read as UTF-8 or as Windows-1252; byte 1 is
// the length of the value that follows; the rest is the file (any bytes: UTF-8, Windows-1252,
// or neither).

#include "settings/inifile.h"
#include "wire/wirecodec.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using Name = QPair<QString, QString>;

const QList<Name>& plainNames() {
    static const QList<Name> names = {
        {"Settings", "NewPM"},       {"sounds", "ENTER"},       {"Font", "Name"},
        {"Login Options", "L-User"}, {"FormPos", "frmPM-Left"}, {"S", "K"},
    };
    return names;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz_ini: %s\n", what);
    std::abort();
}

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\v' || u == '\f' || u == 0x1a || u == '\r' || u == '\n';
}

QString withoutSurroundingBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool storable(const QString& value) {
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) &&
           IniLineText(value.toUtf8()) == value;
}

// The first `count` characters, a surrogate pair counted as one.
QString firstCharacters(const QString& text, qsizetype count) {
    qsizetype end = 0;
    for (qsizetype chars = 0; end < text.size() && chars < count; ++chars)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                text.at(end + 1).isLowSurrogate())
                   ? 2
                   : 1;
    return text.left(end);
}

// The line of `file` that holds byte `at`, as text by the files' rule.
QString lineTextAt(const QByteArray& file, qsizetype at) {
    const qsizetype start = file.lastIndexOf('\n', at) + 1;
    qsizetype end = file.indexOf('\n', at);
    if (end < 0)
        end = file.size();
    return IniLineText(QByteArrayView(file).sliced(start, end - start));
}

// The first bracketed name of the file and the key of the line after it: names that the
// file itself holds, so that reads and writes meet its own sections.
Name namesFromFile(const QByteArray& file) {
    const qsizetype open = file.indexOf('[');
    if (open < 0)
        return {"S", "K"};
    const qsizetype close = file.indexOf(']', open);
    if (close < 0)
        return {"S", "K"};
    // Cut from the lines as text: the structure characters are ASCII, the same in both
    // readings of a line.
    const QString header = lineTextAt(file, open);
    const qsizetype textOpen = header.indexOf(QLatin1Char('['));
    const qsizetype textClose = header.indexOf(QLatin1Char(']'), textOpen);
    if (textOpen < 0 || textClose < 0)
        return {"S", "K"};
    const QString section = header.mid(textOpen + 1, textClose - textOpen - 1).trimmed();
    QString key = QStringLiteral("K");
    const qsizetype lineEnd = file.indexOf('\n', close);
    if (lineEnd >= 0 && lineEnd + 1 < file.size()) {
        const QString next = lineTextAt(file, lineEnd + 1);
        const qsizetype equals = next.indexOf(QLatin1Char('='));
        if (equals > 0)
            key = next.left(equals).trimmed();
    }
    return {section, key};
}

bool sameName(const Name& a, const Name& b) {
    return a.first.compare(b.first, Qt::CaseInsensitive) == 0 &&
           a.second.compare(b.second, Qt::CaseInsensitive) == 0;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read the file back");
    return file.readAll();
}

// The part of `before` that a write replaced lies within one line.
bool changedAtMostOneLine(const QByteArray& before, const QByteArray& after) {
    const qsizetype limit = qMin(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < limit && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < limit - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QByteArray replaced = before.mid(prefix, before.size() - prefix - suffix);
    return !replaced.contains('\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    const QString path = dir.filePath(QStringLiteral("Parloq.ini"));

    const unsigned char selector = size > 0 ? data[0] : 0;
    const std::size_t valueLength = size > 1 ? qMin<std::size_t>(data[1], size - 2) : 0;
    const std::size_t fileStart = qMin<std::size_t>(size, 2 + valueLength);
    const char* bytes = reinterpret_cast<const char*>(data);
    const QByteArray before(bytes + fileStart, qsizetype(size - fileStart));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(before) != before.size())
            fail("cannot write the input file");
    }

    const Name target =
        (selector & 7) < plainNames().size() ? plainNames()[selector & 7] : namesFromFile(before);
    const bool plainTarget = (selector & 7) < plainNames().size();
    const QByteArrayView valueBytes(bytes + 2, qsizetype(valueLength));
    QString value = !valueLength        ? QString()
                    : (selector & 0x40) ? QString::fromUtf8(valueBytes)
                                        : Wire::fromWire(valueBytes);
    if ((selector & 0x80) && !value.isEmpty()) {
        while (value.size() < 200)
            value += value;
    }

    const QString absent = QStringLiteral("\x01absent");
    QList<QString> others;
    for (const Name& name : plainNames())
        others.append(ReadINI(name.first, name.second, absent, path));

    const bool written = WriteINI(target.first, target.second, value, path);
    const QByteArray after = readBytes(path);

    if (plainTarget && written != storable(value))
        fail(written ? "stored a value that cannot be read back" : "refused a storable value");
    if (!written) {
        if (after != before)
            fail("a refused write changed the file");
        return 0;
    }
    const QString expected = firstCharacters(withoutSurroundingBlanks(value), 127);
    if (ReadINI(target.first, target.second, absent, path) != expected)
        fail("the written value does not read back");
    if (!changedAtMostOneLine(before, after))
        fail("the write changed more than one line");
    for (qsizetype i = 0; i < plainNames().size(); ++i) {
        const Name& name = plainNames()[i];
        if (sameName(name, target))
            continue;
        if (ReadINI(name.first, name.second, absent, path) != others[i])
            fail("the write changed another key");
    }
    return 0;
}
