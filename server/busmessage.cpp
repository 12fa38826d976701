#include "busmessage.h"

namespace {

// Version of the layout: a node that meets another layout drops the payload.
constexpr char Layout = 1;
// No payload of ours comes near it; a longer one is not ours.
constexpr qsizetype MaxFieldBytes = 8 * 1024 * 1024;

void appendLength(QByteArray& out, quint32 length) {
    const char bytes[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    out.append(bytes, 4);
}

} // namespace

BusMessage& BusMessage::add(QByteArrayView field) {
    m_fields.append(field.toByteArray());
    return *this;
}

BusMessage& BusMessage::add(qint64 number) {
    m_fields.append(QByteArray::number(number));
    return *this;
}

qint64 BusMessage::number(int index, qint64 fallback) const {
    bool ok = false;
    const qint64 value = field(index).toLongLong(&ok);
    return ok ? value : fallback;
}

QByteArray BusMessage::encode() const {
    qsizetype size = 2;
    for (const QByteArray& f : m_fields)
        size += 4 + f.size();
    QByteArray out;
    out.reserve(size);
    out.append(Layout);
    out.append(m_kind);
    for (const QByteArray& f : m_fields) {
        appendLength(out, quint32(f.size()));
        out.append(f);
    }
    return out;
}

std::optional<BusMessage> BusMessage::decode(QByteArrayView payload) {
    if (payload.size() < 2 || payload[0] != Layout || payload[1] == 0)
        return std::nullopt;
    BusMessage message(payload[1]);
    qsizetype at = 2;
    while (at < payload.size()) {
        if (payload.size() - at < 4)
            return std::nullopt;
        const auto* b = reinterpret_cast<const unsigned char*>(payload.data() + at);
        const qsizetype length =
            (qsizetype(b[0]) << 24) | (qsizetype(b[1]) << 16) | (qsizetype(b[2]) << 8) | b[3];
        at += 4;
        if (length > MaxFieldBytes || payload.size() - at < length)
            return std::nullopt;
        message.m_fields.append(payload.sliced(at, length).toByteArray());
        at += length;
    }
    return message;
}

QByteArray SubjectToken(QByteArrayView text) {
    return text.toByteArray().toHex();
}
