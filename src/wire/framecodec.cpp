/*
 * Frames bodies behind a length header and cuts a byte stream back into frames. feed() and
 * feedShared() both run feedFrom(), a state machine that queues its results in m_items for
 * takeItem(). Between calls a cut header waits in m_header and a cut body in m_body, and
 * headerComplete() picks the state that follows a header. Once Failed, the decoder ignores input
 * until reset().
 */
#include "wire/framecodec.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace Wire {

void appendFrame(QByteArray& out, QByteArrayView body) {
    Q_ASSERT(quint64(body.size()) <= MaxFrameBody);
    const auto length = quint32(body.size());
    // Most significant byte first: a body of 300 bytes gets the header 0, 0, 1, 44.
    const char header[FrameHeaderBytes] = {char(length >> 24), char(length >> 16),
                                           char(length >> 8), char(length)};
    // Grows by doubling, so that frames appended one by one to a buffer cost no reallocation
    // each.
    const qsizetype needed = out.size() + FrameHeaderBytes + body.size();
    if (out.capacity() < needed)
        out.reserve(qMax(needed, 2 * out.capacity()));
    out.append(header, FrameHeaderBytes);
    out.append(body.data(), body.size());
}

QByteArray encodeFrame(QByteArrayView body) {
    QByteArray out;
    appendFrame(out, body);
    return out;
}

QByteArray keepAliveFrame() {
    return QByteArray(FrameHeaderBytes, '\0');
}

} // namespace Wire

namespace {
constexpr quint32 InitialBodyReserve = 64 * 1024;
} // namespace

FrameDecoder::FrameDecoder(Limits limits)
    : m_limits(limits) {}

void FrameDecoder::feed(QByteArrayView bytes) {
    feedFrom(bytes, nullptr);
}

void FrameDecoder::feedShared(const QByteArray& arrival) {
    feedFrom(arrival, &arrival);
}

// `shared` is null or the very array that `bytes` views, since body offsets are measured from its
// start.
void FrameDecoder::feedFrom(QByteArrayView bytes, const QByteArray* shared) {
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        switch (m_state) {
        case State::Failed:
            return;
        case State::Header: {
            // The usual case: whole frames one after the other in the arrival, each taken
            // in place from a shared arrival, otherwise with one exactly sized copy.
            while (m_headerBytes == 0 && left >= Wire::FrameHeaderBytes) {
                const auto* h = reinterpret_cast<const unsigned char*>(at);
                const quint32 length =
                    quint32(h[0]) << 24 | quint32(h[1]) << 16 | quint32(h[2]) << 8 | quint32(h[3]);
                // Keep-alives, frames over a limit and frames not wholly here leave this loop with
                // the header unread; the code below then collects it and headerComplete() decides.
                if (length == 0 || length > m_limits.skipAbove || length > m_limits.closeAbove ||
                    qsizetype(length) > left - Wire::FrameHeaderBytes)
                    break;
                // The item holds a reference to the arrival, which therefore stays in memory until
                // its last item is gone. After a first frame with a 10-byte body, the second body
                // has offset 18.
                if (shared)
                    m_items.push_back({Kind::Body, *shared, length,
                                       at + Wire::FrameHeaderBytes - shared->constData()});
                else
                    m_items.push_back(
                        {Kind::Body, QByteArray(at + Wire::FrameHeaderBytes, length), length});
                at += Wire::FrameHeaderBytes + length;
                left -= Wire::FrameHeaderBytes + length;
            }
            if (left == 0)
                break;
            const qsizetype take =
                std::min<qsizetype>(left, Wire::FrameHeaderBytes - m_headerBytes);
            std::copy(at, at + take, m_header + m_headerBytes);
            m_headerBytes += int(take);
            at += take;
            left -= take;
            if (m_headerBytes == Wire::FrameHeaderBytes)
                headerComplete();
            break;
        }
        case State::Body: {
            // Takes no more than this frame still lacks; bytes of the next frame stay for another
            // round of the outer loop.
            const qsizetype take = std::min<qsizetype>(left, m_remaining);
            m_body.append(at, take);
            at += take;
            left -= take;
            m_remaining -= quint32(take);
            if (m_remaining == 0) {
                m_items.push_back({Kind::Body, std::exchange(m_body, QByteArray()), m_length});
                m_state = State::Header;
            }
            break;
        }
        case State::Skip: {
            const qsizetype take = std::min<qsizetype>(left, m_remaining);
            at += take;
            left -= take;
            m_remaining -= quint32(take);
            // Reported only when the last byte has passed, so the item keeps its place in the
            // order of the frames.
            if (m_remaining == 0) {
                m_items.push_back({Kind::Skipped, QByteArray(), m_length});
                m_state = State::Header;
            }
            break;
        }
        }
    }
}

// Clears the header count first, so that on each way out the next header starts at byte 0.
void FrameDecoder::headerComplete() {
    m_headerBytes = 0;
    m_length = quint32(m_header[0]) << 24 | quint32(m_header[1]) << 16 | quint32(m_header[2]) << 8 |
               quint32(m_header[3]);
    if (m_length == 0) {
        m_items.push_back({Kind::KeepAlive, QByteArray(), 0});
        return;
    }
    // Tested before skipAbove: a length over both limits fails the stream instead of being
    // skipped.
    if (m_length > m_limits.closeAbove) {
        m_items.push_back({Kind::TooLarge, QByteArray(), m_length});
        m_state = State::Failed;
        return;
    }
    m_remaining = m_length;
    if (m_length > m_limits.skipAbove) {
        m_state = State::Skip;
        return;
    }
    // Room for the body up front, but never more than a modest amount on the word of a header
    // alone: a peer announcing a large frame has to send it before it costs memory.
    m_body.reserve(qsizetype(std::min<quint32>(m_length, InitialBodyReserve)));
    m_state = State::Body;
}

FrameDecoder::Item FrameDecoder::takeItem() {
    Q_ASSERT(!m_items.empty());
    Item item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

// In Body the header count is already back at 0, so the four header bytes are added here: 10 body
// bytes in give 14.
qsizetype FrameDecoder::pendingBytes() const {
    switch (m_state) {
    case State::Header:
        return m_headerBytes;
    case State::Body:
        return Wire::FrameHeaderBytes + m_body.size();
    case State::Skip:
    case State::Failed:
        return 0;
    }
    return 0;
}

// Drops queued items not yet taken as well; the limits stay.
void FrameDecoder::reset() {
    m_state = State::Header;
    m_headerBytes = 0;
    m_length = 0;
    m_remaining = 0;
    m_body = QByteArray();
    m_items.clear();
}
