// Windows-1252 both ways, by table: the wire and the INI files carry one byte per character.
// Also the server's conversion between its UTF-8 and the Windows-1252 of plain peers.

#include "wire/wirecodec.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// 0x80..0x9F; the five bytes Windows-1252 leaves undefined map to the C1 control of the same
// value, as the platform's own conversion does, so every byte survives a round trip.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char encodeHigh(char16_t c) {
    for (std::size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == c)
            return char(0x80 + i);
    }
    return '?';
}

} // namespace

namespace Wire {

QByteArray toWire(QStringView text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    char* dst = out.data();
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
            *dst++ = char(c);
        else
            *dst++ = encodeHigh(c);
    }
    return out;
}

QString fromWire(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return QStringLiteral(""); // empty, not null, as every conversion gives
    QString out(bytes.size(), Qt::Uninitialized);
    fromWireInto(bytes, reinterpret_cast<char16_t*>(out.data()));
    return out;
}

bool widenLatin1Into(QByteArrayView bytes, char16_t* dst, qsizetype slack) {
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Sixteen at a time, noting whether any byte lies in 0x80..0x9F.
    bool high = false;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i topBits = _mm_set1_epi8(char(0xE0));
    const __m128i c1 = _mm_set1_epi8(char(0x80));
    __m128i seen = zero;
    // A last chunk that passes the end is taken whole when the slack allows (what it widens
    // beyond the end is the caller's to overwrite); a C1 byte there only costs the check after.
    for (; i < n && i + 16 <= n + slack; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        seen = _mm_or_si128(seen, _mm_cmpeq_epi8(_mm_and_si128(chunk, topBits), c1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(chunk, zero));
    }
    high = _mm_movemask_epi8(seen) != 0;
#endif
    for (; i < n; ++i) {
        dst[i] = src[i];
        high |= (src[i] & 0xE0) == 0x80;
    }
    return !high;
}

void mapHighControls(QByteArrayView bytes, char16_t* dst) {
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        if ((src[k] & 0xE0) == 0x80)
            dst[k] = HighControls[src[k] - 0x80];
    }
}

qsizetype fromWireInto(QByteArrayView bytes, char16_t* dst, qsizetype slack) {
    // Every byte widened as Latin-1; the few that Windows-1252 maps elsewhere put right after.
    if (!widenLatin1Into(bytes, dst, slack))
        mapHighControls(bytes, dst);
    return bytes.size();
}

bool isAscii(QByteArrayView bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

QByteArray utf8FromCp1252(QByteArrayView bytes) {
    if (isAscii(bytes))
        return bytes.toByteArray();
    return fromWire(bytes).toUtf8();
}

QByteArray cp1252FromUtf8(QByteArrayView utf8, bool* lossy) {
    if (lossy)
        *lossy = false;
    if (isAscii(utf8))
        return utf8.toByteArray();
    const QString text = QString::fromUtf8(utf8);
    QByteArray out;
    out.reserve(text.size());
    bool lost = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(char(c));
            continue;
        }
        const char b = encodeHigh(c);
        if (b == '?') {
            lost = true;
            // A character beyond the 16-bit range is one "?", not two.
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                QChar::isLowSurrogate(text.at(i + 1).unicode()))
                ++i;
        }
        out.append(b);
    }
    if (lossy)
        *lossy = lost;
    return out;
}

bool fitsCp1252(QByteArrayView utf8) {
    bool lossy = false;
    cp1252FromUtf8(utf8, &lossy);
    return !lossy;
}

} // namespace Wire
