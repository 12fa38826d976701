#pragma once

// Fills a ServerMessage's private field table: the record split itself, kept inline for the
// record stream, which splits every record it hands on.

#include "wire/failure.h"
#include "wire/separatorscan.h"
#include "wire/wirecodec.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class ServerMessageBuilder {
public:
    static ServerMessage split(const QByteArray& bytes, qsizetype offset, qsizetype length,
                               const Wire::SeparatorScan& scan,
                               Wire::TextEncoding encoding = Wire::TextEncoding::Windows1252) {
        Q_ASSERT(offset >= 0 && length >= 0 && offset + length <= bytes.size());
        if (length > std::numeric_limits<qint32>::max())
            throw Failure::overflow(QStringLiteral("record of %1 bytes").arg(length));
        ServerMessage message(bytes, offset);
        message.m_encoding = encoding;
        const char* record = bytes.constData() + offset;
        const qsizetype readable = bytes.size() - offset;
        const char* separator = scan.bytes();
#if defined(__SSE2__)
        if (scan.size() == 5 && separator[0] == ' ' && separator[1] == '/' && separator[3] == '/' &&
            separator[4] == ' ') {
            splitSlashed(message, record, length, readable, separator[2]);
            return message;
        }
#endif
        // The places are gathered in a small local table and handed over eight at a time,
        // which keeps the loop's counters in registers instead of the message's array.
        using Span = ServerMessage::FieldSpan;
        constexpr int Batch = 8;
        Span batch[Batch];
        int batched = 0;
        qsizetype begin = 0;
        const qsizetype separatorSize = scan.size();
        scan.findAll(
            record, length, 0,
            [&](qsizetype at) {
                if (batched == Batch) {
                    message.m_fields.append(batch, Batch);
                    batched = 0;
                }
                batch[batched++] = Span{qint32(begin), qint32(at - begin)};
                begin = at + separatorSize;
            },
            readable);
        if (batched == Batch) {
            message.m_fields.append(batch, Batch);
            batched = 0;
        }
        batch[batched++] = Span{qint32(begin), qint32(length - begin)};
        message.m_fields.append(batch, batched);
        return message;
    }

    static ServerMessage whole(const QByteArray& bytes, qsizetype offset, qsizetype length) {
        if (length > std::numeric_limits<qint32>::max())
            throw Failure::overflow(QStringLiteral("record of %1 bytes").arg(length));
        ServerMessage message(bytes, offset);
        message.m_fields.append({0, qint32(length)});
        return message;
    }

    static ServerMessage fromFields(const QStringList& fields);

private:
#if defined(__SSE2__)
    // The split at " /X/ " (both protocols' field separators), every separator byte known to
    // the loop and kept in registers, and nothing but the places found stored.
    static void splitSlashed(ServerMessage& message, const char* record, qsizetype length,
                             qsizetype readable, char middle) {
        using Span = ServerMessage::FieldSpan;
        constexpr qsizetype Size = 5;
        constexpr int Batch = 16;
        Span batch[Batch];
        int batched = 0;
        qsizetype begin = 0; // of the field being read; also the first place a separator may start
        const auto found = [&](qsizetype at) {
            if (batched == Batch) {
                message.m_fields.append(batch, Batch);
                batched = 0;
            }
            batch[batched++] = Span{qint32(begin), qint32(at - begin)};
            begin = at + Size;
        };
        // The middle byte ("$", ":") is rare outside separators: each sixteen places are
        // compared with it at once, and only its hits are compared whole.
        const __m128i wanted = _mm_set1_epi8(middle);
        const quint32 head = quint32(quint8(' ')) | quint32(quint8('/')) << 8 |
                             quint32(quint8(middle)) << 16 | quint32(quint8('/')) << 24;
        qsizetype at = 2; // the first middle place not looked at yet
        for (; at + 16 <= readable && at + Size - 2 <= length; at += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + at));
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
            while (mask) {
                const qsizetype start = at + __builtin_ctz(mask) - 2;
                mask &= mask - 1;
                if (start + Size > length)
                    break; // the rest lies beyond the record
                quint32 first;
                std::memcpy(&first, record + start, 4);
                if (start >= begin && first == head && record[start + 4] == ' ')
                    found(start);
            }
        }
        at -= 2; // the first start not looked at yet
        for (at = qMax(at, begin); at + Size <= length; ++at) {
            if (record[at] == ' ' && record[at + 1] == '/' && record[at + 2] == middle &&
                record[at + 3] == '/' && record[at + 4] == ' ') {
                found(at);
                at += Size - 1;
            }
        }
        if (batched == Batch) {
            message.m_fields.append(batch, Batch);
            batched = 0;
        }
        batch[batched++] = Span{qint32(begin), qint32(length - begin)};
        message.m_fields.append(batch, batched);
    }
#endif
};
