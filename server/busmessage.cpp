#include "busmessage.h"

#include <cstring>

namespace {

// Version of the layout: a node that meets another layout drops the payload.
constexpr char Layout = 1;
// No payload of ours comes near it; a longer one is not ours.
constexpr qsizetype MaxFieldBytes = 8 * 1024 * 1024;

} // namespace

BusMessage::BusMessage(char kind) {
    m_bytes.reserve(256);
    m_bytes.append(Layout);
    m_bytes.append(kind);
}

BusMessage& BusMessage::add(QByteArrayView field) {
    // Written in place: a PM's fields are appended to the bytes reserved at the start.
    const qsizetype at = m_bytes.size();
    const quint32 n = quint32(field.size());
    m_bytes.resize(at + 4 + field.size());
    char* out = m_bytes.data() + at;
    out[0] = char(n >> 24);
    out[1] = char(n >> 16);
    out[2] = char(n >> 8);
    out[3] = char(n);
    if (!field.isEmpty())
        std::memcpy(out + 4, field.data(), std::size_t(field.size()));
    m_fields.append({at + 4, field.size()});
    return *this;
}

BusMessage& BusMessage::add(qint64 number) {
    // In decimal, without a byte array of its own.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    quint64 magnitude = number < 0 ? 0 - quint64(number) : quint64(number);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (number < 0)
        *--p = '-';
    return add(QByteArrayView(p, end - p));
}

QByteArrayView BusMessage::view(int index) const {
    if (index < 0 || index >= size())
        return {};
    const auto [offset, length] = m_fields[index];
    return QByteArrayView(m_bytes.constData() + offset, length);
}

qint64 BusMessage::number(int index, qint64 fallback) const {
    bool ok = false;
    const qint64 value = view(index).toLongLong(&ok);
    return ok ? value : fallback;
}

std::optional<BusMessage> BusMessage::decode(QByteArrayView payload) {
    if (payload.size() < 2 || payload[0] != Layout || payload[1] == 0)
        return std::nullopt;
    BusMessage message;
    message.m_bytes = QByteArray::fromRawData(payload.data(), payload.size());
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
        message.m_fields.append({at, length});
        at += length;
    }
    return message;
}

QByteArray SubjectToken(QByteArrayView text) {
    return text.toByteArray().toHex();
}
