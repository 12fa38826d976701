#pragma once

// Finding a separator (" ## ", " /$/ ", " /:/ " ...) in received bytes, fast.
//
// The protocol's texts are full of spaces (every separator has two), so the scan does not look
// for the first byte of a separator but for its rarest one: the first byte that is neither a
// space nor "/" ("#", "$", ":"). memchr jumps to each candidate and a short comparison around
// it decides. Occurrences are found left to right and never overlap, exactly as a plain
// split at every separator would cut.

#include <QByteArrayView>
#include <QtGlobal>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class ServerMessage;
class QByteArray;

namespace Wire {

class SeparatorScan {
public:
    explicit SeparatorScan(QByteArrayView separator)
        : m_size(separator.size()) {
        Q_ASSERT(m_size > 0 && m_size <= qsizetype(sizeof(m_bytes)));
        std::memcpy(m_bytes, separator.data(), std::size_t(m_size));
        std::memcpy(&m_head, m_bytes, 4);
        m_anchor = 0;
        for (qsizetype i = 0; i < m_size; ++i) {
            if (m_bytes[i] != ' ' && m_bytes[i] != '/') {
                m_anchor = i;
                break;
            }
        }
#if defined(__SSE2__)
        m_wanted = _mm_set1_epi8(m_bytes[m_anchor]);
#endif
    }

    qsizetype size() const {
        return m_size;
    }

    // The start of the first separator that begins at or after `from` and ends within
    // `length`, or -1.
    qsizetype find(const char* data, qsizetype length, qsizetype from) const {
        const char anchorByte = m_bytes[m_anchor];
        const qsizetype lastAnchor = length - m_size + m_anchor; // inclusive
        qsizetype at = from + m_anchor;
        while (at <= lastAnchor) {
            const void* hit = std::memchr(data + at, anchorByte, std::size_t(lastAnchor - at + 1));
            if (!hit)
                return -1;
            at = static_cast<const char*>(hit) - data;
            const qsizetype start = at - m_anchor;
            if (matches(data + start))
                return start;
            ++at;
        }
        return -1;
    }

    // Calls found(start) for every separator that begins at or after `from` and ends within
    // `length`, left to right. Made for many separators close together (the fields of a
    // record, the records of an arrival): sixteen bytes are looked at in one step instead of
    // one library call per separator. `readable` bytes from `data` on may be read (at least
    // `length`), so that a short record inside a larger buffer needs no byte-wise tail.
    template <class Found>
    void findAll(const char* data, qsizetype length, qsizetype from, Found&& found,
                 qsizetype readable = 0) const {
        const qsizetype lastAnchor = length - m_size + m_anchor; // inclusive
        qsizetype next = from + m_anchor;                        // the first anchor still wanted
        qsizetype at = next;
#if defined(__SSE2__)
        readable = qMax(readable, length);
        for (; at + 16 <= readable && at <= lastAnchor; at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, m_wanted)));
            while (mask) {
                const qsizetype candidate = at + __builtin_ctz(mask);
                mask &= mask - 1;
                if (candidate > lastAnchor)
                    return;
                if (candidate < next)
                    continue;
                const qsizetype start = candidate - m_anchor;
                if (matches(data + start)) {
                    found(start);
                    next = start + m_size + m_anchor;
                }
            }
        }
#else
        Q_UNUSED(readable);
#endif
        const char anchorByte = m_bytes[m_anchor];
        for (; at <= lastAnchor; ++at) {
            if (data[at] != anchorByte || at < next)
                continue;
            const qsizetype start = at - m_anchor;
            if (matches(data + start)) {
                found(start);
                next = start + m_size + m_anchor;
            }
        }
    }

    // The first place at which a separator could still begin once more bytes follow
    // `length` bytes that hold none: the last size - 1 bytes may be its beginning.
    qsizetype resumeFrom(qsizetype from, qsizetype length) const {
        return qMax(from, length - m_size + 1);
    }

private:
    bool matches(const char* at) const {
        if (m_size >= 4) {
            quint32 head;
            std::memcpy(&head, at, 4);
            if (head != m_head)
                return false;
            if (m_size == 4)
                return true;
            if (at[4] != m_bytes[4])
                return false;
            for (qsizetype i = 5; i < m_size; ++i) {
                if (at[i] != m_bytes[i])
                    return false;
            }
            return true;
        }
        for (qsizetype i = 0; i < m_size; ++i) {
            if (at[i] != m_bytes[i])
                return false;
        }
        return true;
    }

    char m_bytes[16] = {};
    quint32 m_head = 0; // the first four bytes
#if defined(__SSE2__)
    __m128i m_wanted; // the anchor byte in every lane
#endif
    qsizetype m_size = 0;
    qsizetype m_anchor = 0;
};

// Splits one record at every field separator found by `fieldSeparator` (a scan made once and
// used for many records).
ServerMessage splitRecord(const QByteArray& bytes, qsizetype offset, qsizetype length,
                          const SeparatorScan& fieldSeparator);

} // namespace Wire
