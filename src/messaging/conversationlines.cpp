#include "messaging/conversationlines.h"

#include <cstring>

namespace {

constexpr qsizetype BlockBytes = 64 * 1024;
// A line larger than this gets a block of its own, so that no block is left mostly empty.
constexpr qsizetype OwnBlockBytes = BlockBytes / 4;
// Formats are compared with the table before one is added, up to this many (a hostile server
// can send a new font with every line; then the table just grows with the lines).
constexpr int DedupedFormats = 256;

// The kind of a line, and how its text is kept: UTF-8, or UTF-16 for text that UTF-8 cannot
// hold unchanged (a lone surrogate, which a character reference can produce).
enum Kind : char { ChatLine = 0, RichLine = 1, Utf16Text = 2 };

QByteArray encode(QStringView text, char& kind) {
    if (text.isValidUtf16())
        return text.toUtf8();
    kind = char(kind | Utf16Text);
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QString decode(const char* at, qsizetype bytes, char kind) {
    if (kind & Utf16Text)
        return QString(reinterpret_cast<const QChar*>(at), bytes / 2);
    return QString::fromUtf8(at, bytes);
}

// Unsigned numbers in 7-bit groups, low group first.
void putNumber(QByteArray& out, quint64 value) {
    do {
        char byte = char(value & 0x7F);
        value >>= 7;
        if (value)
            byte = char(byte | 0x80);
        out.append(byte);
    } while (value);
}

// The time follows the kind byte as four bytes, low byte first: a fixed place, so that reading
// it needs no decoding of the rest.
constexpr qsizetype TimeBytes = 4;

void putTime(QByteArray& out, quint32 time) {
    for (int i = 0; i < TimeBytes; ++i)
        out.append(char((time >> (8 * i)) & 0xFF));
}

quint64 takeNumber(const char*& at) {
    quint64 value = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(*at++);
        value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return value;
        shift += 7;
    }
}

} // namespace

ConversationLines::ConversationLines() = default;
ConversationLines::~ConversationLines() = default;

void ConversationLines::clear() {
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_blocks.clear();
    m_blockSizes.clear();
    m_free = nullptr;
    m_freeBytes = 0;
    m_formats.clear();
}

char* ConversationLines::allocate(qsizetype bytes) {
    if (bytes > OwnBlockBytes) {
        m_blocks.push_back(std::make_unique<char[]>(size_t(bytes)));
        m_blockSizes.push_back(bytes);
        return m_blocks.back().get();
    }
    if (bytes > m_freeBytes) {
        m_blocks.push_back(std::make_unique<char[]>(size_t(BlockBytes)));
        m_blockSizes.push_back(BlockBytes);
        m_free = m_blocks.back().get();
        m_freeBytes = BlockBytes;
    }
    char* at = m_free;
    m_free += bytes;
    m_freeBytes -= bytes;
    return at;
}

// A chat line: kind, time, text length (UTF-16), text bytes, run count, the runs (format,
// length, address bytes, address), the text.
void ConversationLines::appendLine(QStringView text, const QList<Run>& runs, quint32 time) {
    char kind = ChatLine;
    const QByteArray utf8 = encode(text, kind);
    QByteArray head;
    head.append(kind);
    putTime(head, time);
    putNumber(head, quint64(text.size()));
    putNumber(head, quint64(utf8.size()));
    putNumber(head, quint64(runs.size()));
    for (const Run& run : runs) {
        putNumber(head, quint64(run.format));
        putNumber(head, quint64(run.length));
        const QByteArray href = run.href.toUtf8();
        putNumber(head, quint64(href.size()));
        head.append(href);
    }
    char* at = allocate(head.size() + utf8.size());
    std::memcpy(at, head.constData(), size_t(head.size()));
    std::memcpy(at + head.size(), utf8.constData(), size_t(utf8.size()));
    m_lines.push_back(at);
}

// A rich line: kind, time, text length (UTF-16), text bytes, markup bytes, the text, the
// markup.
void ConversationLines::appendRich(const QString& html, const QString& text, quint32 time) {
    char kind = RichLine;
    const QByteArray utf8 = encode(text, kind);
    const QByteArray markup = html.toUtf8();
    QByteArray head;
    head.append(kind);
    putTime(head, time);
    putNumber(head, quint64(text.size()));
    putNumber(head, quint64(utf8.size()));
    putNumber(head, quint64(markup.size()));
    char* at = allocate(head.size() + utf8.size() + markup.size());
    std::memcpy(at, head.constData(), size_t(head.size()));
    std::memcpy(at + head.size(), utf8.constData(), size_t(utf8.size()));
    std::memcpy(at + head.size() + utf8.size(), markup.constData(), size_t(markup.size()));
    m_lines.push_back(at);
}

bool ConversationLines::isRich(int index) const {
    return m_lines.at(size_t(index))[0] & RichLine;
}

quint32 ConversationLines::time(int index) const {
    const auto* at = reinterpret_cast<const unsigned char*>(m_lines.at(size_t(index)) + 1);
    quint32 time = 0;
    for (int i = 0; i < TimeBytes; ++i)
        time |= quint32(at[i]) << (8 * i);
    return time;
}

int ConversationLines::length(int index) const {
    const char* at = m_lines.at(size_t(index)) + 1 + TimeBytes;
    return int(takeNumber(at));
}

QString ConversationLines::text(int index) const {
    const char* at = m_lines.at(size_t(index));
    const char kind = *at++;
    at += TimeBytes;
    takeNumber(at); // UTF-16 length
    const qsizetype bytes = qsizetype(takeNumber(at));
    if (kind & RichLine) {
        takeNumber(at); // markup bytes
        return decode(at, bytes, kind);
    }
    const quint64 runs = takeNumber(at);
    for (quint64 r = 0; r < runs; ++r) {
        takeNumber(at);
        takeNumber(at);
        at += takeNumber(at);
    }
    return decode(at, bytes, kind);
}

ConversationLines::Line ConversationLines::line(int index) const {
    Line line;
    line.time = time(index);
    const char* at = m_lines.at(size_t(index));
    const char kind = *at++;
    at += TimeBytes;
    line.rich = kind & RichLine;
    takeNumber(at); // UTF-16 length
    const qsizetype bytes = qsizetype(takeNumber(at));
    if (line.rich) {
        const qsizetype markup = qsizetype(takeNumber(at));
        line.text = decode(at, bytes, kind);
        line.html = QString::fromUtf8(at + bytes, markup);
        return line;
    }
    const quint64 runs = takeNumber(at);
    line.runs.reserve(qsizetype(runs));
    for (quint64 r = 0; r < runs; ++r) {
        Run run;
        run.format = int(takeNumber(at));
        run.length = int(takeNumber(at));
        const qsizetype href = qsizetype(takeNumber(at));
        if (href > 0)
            run.href = QString::fromUtf8(at, href);
        at += href;
        line.runs.append(run);
    }
    line.text = decode(at, bytes, kind);
    return line;
}

int ConversationLines::addFormat(const QTextCharFormat& format) {
    const int compared = qMin(formatCount(), DedupedFormats);
    for (int id = 0; id < compared; ++id) {
        if (m_formats[size_t(id)] == format)
            return id;
    }
    m_formats.push_back(format);
    return formatCount() - 1;
}

qsizetype ConversationLines::bytesReserved() const {
    qsizetype total = qsizetype(m_lines.size() * sizeof(const char*));
    for (const qsizetype size : m_blockSizes)
        total += size;
    return total;
}
