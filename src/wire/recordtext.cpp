// A record's fields read into one text that they borrow from.

#include "wire/recordtext.h"

#include <QtAlgorithms>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// True when no byte is above 0x7F (UTF-8 and Windows-1252 read such bytes alike).
bool allAscii(const char* data, qsizetype length) {
    qsizetype i = 0;
#if defined(__SSE2__)
    __m128i seen = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16)
        seen = _mm_or_si128(seen, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    if (_mm_movemask_epi8(seen) != 0)
        return false;
#endif
    unsigned char any = 0;
    for (; i < length; ++i)
        any |= static_cast<unsigned char>(data[i]);
    return any < 0x80;
}

} // namespace

// The first field asked for since read(), a field of a long record, an empty field, and the
// failure of a field the record lacks.
FieldText RecordText::firstField(qsizetype n) const {
    Q_ASSERT(m_record);
    const ServerMessage& record = *m_record;
    const QByteArrayView bytes = record.fieldBytes(n);
    if (bytes.isEmpty())
        return FieldText(QStringLiteral(""), false); // empty, not null, as every conversion gives
    const ServerMessage::FieldSpan& last = record.m_fields.data()[record.m_fields.size() - 1];
    if (qsizetype(last.begin) + last.length > SharedBytes)
        return FieldText(record.field(n), false);
    if (!m_decoded)
        decode();
    const Span& span = m_fieldSpans[n];
    if (span.length == 0) // UTF-8 of nothing but a byte order mark
        return FieldText(QStringLiteral(""), false);
    return borrowed(span);
}

void RecordText::decode() const {
    const ServerMessage& record = *m_record;
    const ServerMessage::FieldSpan& last = record.m_fields.data()[record.m_fields.size() - 1];
    const qsizetype length = qsizetype(last.begin) + last.length; // at least 1
    const char* bytes = record.m_bytes.constData() + record.m_offset;

    // The text of this size is used again unless a handler still holds a field of it.
    m_sizeClass = std::size_t(
        qMax(0, 64 - int(qCountLeadingZeroBits(quint64(length - 1))) - SmallestSizeBits));
    QString& text = m_texts[m_sizeClass];
    if (text.data_ptr().isShared())
        text = QString(qsizetype(1) << (m_sizeClass + SmallestSizeBits), Qt::Uninitialized);
    QString::DataPointer& data = text.data_ptr();
    char16_t* out = data.data();

    const qsizetype fields = record.m_fields.size();
    m_fieldCount = fields;
    if (record.m_encoding == Wire::TextEncoding::Windows1252 || allAscii(bytes, length)) {
        // One character per byte: the record widened in one go, separators and all (whole
        // chunks as far as both the bytes and the text allow), and the first character of each
        // separator made the NUL after the field before it.
        const qsizetype slack =
            qMin(record.m_bytes.size() - record.m_offset, data.constAllocatedCapacity()) - length;
        const QByteArrayView whole(bytes, length);
        if (!Wire::widenLatin1Into(whole, out, slack) &&
            record.m_encoding == Wire::TextEncoding::Windows1252)
            Wire::mapHighControls(whole, out);
        const Span* spans = record.m_fields.data();
        for (qsizetype i = 0; i < fields; ++i)
            out[spans[i].begin + spans[i].length] = 0; // the last one ends the text
        m_fieldSpans = spans;
        data.size = length;
    } else {
        // Each field read on its own, as QString::fromUtf8 reads it (a sequence cut at the
        // field's end, a byte order mark at its beginning), one after the other.
        m_spans.resize(fields);
        Span* spans = m_spans.data();
        qsizetype at = 0;
        for (qsizetype i = 0; i < fields; ++i) {
            const ServerMessage::FieldSpan& field = record.m_fields.data()[i];
            const qsizetype written =
                Wire::fromUtf8Into(QByteArrayView(bytes + field.begin, field.length), out + at);
            spans[i] = Span{qint32(at), qint32(written)};
            at += written;
            out[at++] = 0;
        }
        data.size = at - 1;
        m_fieldSpans = spans;
    }
    m_decoded = true;
}
