// Feeds random bytes, cut into arrivals at random places, through the frame decoder and checks
// it against a plain reading of the whole input:
//  - the decoder yields exactly the frames of that reading, in order, whatever the cuts, with
//    each frame over the skip limit reported as skipped and the first one over the close limit
//    reported once, after which nothing more comes;
//  - the bodies framed again give back the bytes they were read from;
//  - the bytes held never exceed one frame in progress.
// Input: one byte of options (the limits), four bytes of seed for the cuts, then the bytes.

#include "wire/framecodec.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

struct Expected {
    FrameDecoder::Kind kind;
    QByteArray body;
    quint32 length;
};

// The whole input read at once, by the definition of a frame.
QList<Expected> reference(const QByteArray& bytes, FrameDecoder::Limits limits) {
    QList<Expected> items;
    qsizetype at = 0;
    while (bytes.size() - at >= Wire::FrameHeaderBytes) {
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
        const quint32 length =
            quint32(h[0]) << 24 | quint32(h[1]) << 16 | quint32(h[2]) << 8 | quint32(h[3]);
        at += Wire::FrameHeaderBytes;
        if (length == 0) {
            items.append({FrameDecoder::Kind::KeepAlive, {}, 0});
            continue;
        }
        if (length > limits.closeAbove) {
            items.append({FrameDecoder::Kind::TooLarge, {}, length});
            break;
        }
        if (quint64(bytes.size() - at) < length)
            break;
        if (length > limits.skipAbove)
            items.append({FrameDecoder::Kind::Skipped, {}, length});
        else
            items.append({FrameDecoder::Kind::Body, bytes.mid(at, length), length});
        at += length;
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t options = 0;
    uint32_t seed = 0;
    if (size >= 5) {
        options = data[0];
        seed = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
               uint32_t(data[4]) << 24;
        data += 5;
        size -= 5;
    }
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // Small limits reach the skip and close paths with short inputs; 0xF means none.
    const quint32 skipNibble = options & 0xF, closeNibble = options >> 4;
    FrameDecoder::Limits limits;
    if (skipNibble != 0xF)
        limits.skipAbove = skipNibble * 3;
    if (closeNibble != 0xF)
        limits.closeAbove = closeNibble * 7;

    uint32_t state = seed | 1u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    static const qsizetype sizes[] = {1, 2, 3, 5, 16, 64, 1024};

    FrameDecoder decoder(limits);
    QList<FrameDecoder::Item> got;
    qsizetype at = 0;
    while (at < input.size()) {
        const qsizetype most = sizes[next() % (sizeof(sizes) / sizeof(sizes[0]))];
        const qsizetype length = qMin(input.size() - at, qsizetype(1 + next() % most));
        decoder.feed(QByteArrayView(input).sliced(at, length));
        at += length;
        check(decoder.pendingBytes() <=
                  Wire::FrameHeaderBytes + qMin(limits.skipAbove, limits.closeAbove),
              "no more held than one frame within the limits");
        while (decoder.hasItem())
            got.append(decoder.takeItem());
    }

    const QList<Expected> expected = reference(input, limits);
    check(got.size() == expected.size(), "as many items as the plain reading");
    QByteArray reframed;
    for (qsizetype i = 0; i < got.size(); ++i) {
        check(got[i].kind == expected[i].kind, "item kind");
        check(got[i].length == expected[i].length, "item length");
        check(got[i].body == expected[i].body, "item body");
        if (got[i].kind == FrameDecoder::Kind::Body || got[i].kind == FrameDecoder::Kind::KeepAlive)
            Wire::appendFrame(reframed, got[i].body);
    }
    const bool failed = !got.isEmpty() && got.last().kind == FrameDecoder::Kind::TooLarge;
    check(decoder.failed() == failed, "failed exactly after a frame too large");
    bool skipped = false;
    for (const auto& item : got)
        skipped |= item.kind == FrameDecoder::Kind::Skipped;
    if (!skipped && !failed)
        check(input.startsWith(reframed), "bodies framed again give the input back");
    return 0;
}
