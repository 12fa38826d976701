// UTF-8 fields of the extended protocol as text. Nearly every field is ASCII: it is widened
// sixteen bytes at a time into the text's own buffer, and only from the first chunk that holds
// a byte above 0x7F on does the full UTF-8 decoder go on, in the same buffer (UTF-8 never
// yields more characters than it has bytes).

#include "wire/wirecodec.h"

#include <QStringDecoder>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Wire {

QString fromUtf8(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return QStringLiteral(""); // empty, not null, as every conversion gives
    QString out(bytes.size(), Qt::Uninitialized);
    out.truncate(fromUtf8Into(bytes, reinterpret_cast<char16_t*>(out.data())));
    return out;
}

qsizetype fromUtf8Into(QByteArrayView bytes, char16_t* dst) {
    const qsizetype n = bytes.size();
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        if (_mm_movemask_epi8(chunk) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(chunk, zero));
    }
#endif
    for (; i < n && src[i] < 0x80; ++i)
        dst[i] = src[i];
    if (i == n)
        return n;
    // Everything before i is ASCII, so i begins a sequence. As QString::fromUtf8 reads it, a
    // byte order mark is dropped at the very beginning and a character anywhere else.
    QStringDecoder decoder(QStringDecoder::Utf8, i == 0
                                                     ? QStringDecoder::Flag::Stateless
                                                     : QStringDecoder::Flag::Stateless |
                                                           QStringDecoder::Flag::ConvertInitialBom);
    QChar* end = decoder.appendToBuffer(reinterpret_cast<QChar*>(dst + i), bytes.sliced(i));
    return end - reinterpret_cast<QChar*>(dst);
}

} // namespace Wire
