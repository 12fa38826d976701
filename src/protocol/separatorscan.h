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

namespace Wire {

class SeparatorScan {
public:
    explicit SeparatorScan(QByteArrayView separator)
        : m_size(separator.size()) {
        Q_ASSERT(m_size > 0 && m_size <= qsizetype(sizeof(m_bytes)));
        std::memcpy(m_bytes, separator.data(), std::size_t(m_size));
        m_anchor = 0;
        for (qsizetype i = 0; i < m_size; ++i) {
            if (m_bytes[i] != ' ' && m_bytes[i] != '/') {
                m_anchor = i;
                break;
            }
        }
    }

    qsizetype size() const { return m_size; }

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

    // The first place at which a separator could still begin once more bytes follow
    // `length` bytes that hold none: the last size - 1 bytes may be its beginning.
    qsizetype resumeFrom(qsizetype from, qsizetype length) const {
        return qMax(from, length - m_size + 1);
    }

private:
    bool matches(const char* at) const {
        for (qsizetype i = 0; i < m_size; ++i) {
            if (at[i] != m_bytes[i])
                return false;
        }
        return true;
    }

    char m_bytes[16] = {};
    qsizetype m_size = 0;
    qsizetype m_anchor = 0;
};

} // namespace Wire
