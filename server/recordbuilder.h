#pragma once

// Server records as wire bytes: " ## " + code + for each field " /$/ " + value, built straight
// from the bytes of the fields (which are already on the wire's code page), with the codec's
// separators. It gives the same bytes as Wire::toWire(Wire::buildRecord(...)) without turning
// every relayed message into text and back.

#include "wire/wirecodec.h"

#include <QByteArray>
#include <QByteArrayView>

#include <initializer_list>

namespace RecordBuilder {

inline const QByteArray& recordSeparator() {
    static const QByteArray bytes = Wire::toWire(Wire::RecordSeparator);
    return bytes;
}

inline const QByteArray& fieldSeparator() {
    static const QByteArray bytes = Wire::toWire(Wire::RecordFieldSeparator);
    return bytes;
}

inline QByteArray build(QByteArrayView code, std::initializer_list<QByteArrayView> fields) {
    const QByteArray& rs = recordSeparator();
    const QByteArray& fs = fieldSeparator();
    qsizetype size = rs.size() + code.size();
    for (QByteArrayView f : fields)
        size += fs.size() + f.size();
    QByteArray out;
    out.reserve(size);
    out.append(rs).append(code.data(), code.size());
    for (QByteArrayView f : fields)
        out.append(fs).append(f.data(), f.size());
    return out;
}

} // namespace RecordBuilder
