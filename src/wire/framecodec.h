#pragma once

// The framing of the extended protocol between Kelvo and kelvo-server: every record and every
// command is one frame, a 4-byte big-endian length followed by that many bytes of body. A frame
// of length 0 is a keep-alive. The decoder takes arrivals cut anywhere and yields each frame the
// moment its last byte is in, so nothing waits for a quiet time.

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <limits>

namespace Wire {

inline constexpr qsizetype FrameHeaderBytes = 4;
inline constexpr quint32 MaxFrameBody = std::numeric_limits<quint32>::max();

// The frame of one body. Throws nothing; a body longer than MaxFrameBody cannot be framed and
// is the caller's fault (asserted).
QByteArray encodeFrame(QByteArrayView body);
// Appends the frame of `body` to `out` (one allocation for many frames).
void appendFrame(QByteArray& out, QByteArrayView body);
// A keep-alive: a frame with no body.
QByteArray keepAliveFrame();

} // namespace Wire

class FrameDecoder {
public:
    struct Limits {
        // A frame whose body is longer than this is read past without being kept, and reported:
        // the stream stays in step.
        quint32 skipAbove = Wire::MaxFrameBody;
        // A frame announcing a body longer than this ends the stream: it is reported, and every
        // byte fed afterwards is ignored (the owner closes the connection).
        quint32 closeAbove = Wire::MaxFrameBody;
    };

    enum class Kind {
        Body,      // a complete frame; body holds its bytes
        KeepAlive, // a frame of length 0
        Skipped,   // a frame over skipAbove was passed over; length is its announced size
        TooLarge,  // a frame announced more than closeAbove; the stream has failed
    };
    struct Item {
        Kind kind;
        QByteArray body;
        quint32 length; // the announced body length
        // Where the body starts in `body`: 0, except for the items of feedShared(), whose
        // bodies stay in the arrival they came in.
        qsizetype offset = 0;
        // The frame's body bytes, whichever way it was fed.
        QByteArrayView bytes() const {
            return kind == Kind::Body ? QByteArrayView(body).sliced(offset, length)
                                      : QByteArrayView();
        }
    };

    explicit FrameDecoder(Limits limits);
    FrameDecoder()
        : FrameDecoder(Limits{}) {}

    // Takes an arrival, any piece of the stream; every frame it completes is queued in order.
    void feed(QByteArrayView bytes);
    // The same for a received buffer: each frame that lies whole in it is queued without a
    // copy, its item's body sharing the buffer (read it with Item::bytes()).
    void feedShared(const QByteArray& arrival);

    bool hasItem() const { return !m_items.empty(); }
    Item takeItem(); // the oldest queued item; only while hasItem()

    // True once a frame announced more than closeAbove.
    bool failed() const { return m_state == State::Failed; }
    // True when no frame is begun and nothing is queued: the decoder may be let go and a new
    // one started when data comes again.
    bool isIdle() const {
        return m_state == State::Header && m_headerBytes == 0 && m_items.empty();
    }
    // Bytes of the frame in progress that have arrived (header and body), not counting queued
    // items or skipped bytes.
    qsizetype pendingBytes() const;
    // Forgets everything (a new connection starts a new stream).
    void reset();

private:
    enum class State { Header, Body, Skip, Failed };

    void feedFrom(QByteArrayView bytes, const QByteArray* shared);
    void headerComplete();

    Limits m_limits;
    State m_state = State::Header;
    unsigned char m_header[Wire::FrameHeaderBytes] = {};
    int m_headerBytes = 0;
    quint32 m_length = 0;    // announced length of the frame in progress
    quint32 m_remaining = 0; // Body and Skip: bytes of it still to come
    QByteArray m_body;
    std::deque<Item> m_items;
};
