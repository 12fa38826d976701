/*
 * Turns a byte range of a buffer into a message whose field spans count from the record's start,
 * not from the buffer's. split() cuts at each separator the scan finds and whole() keeps the range
 * as one field, while fromFields() goes the other way and joins texts into new bytes.
 */
#pragma once

// Fills a ServerMessage's private field table: the record split itself, kept inline for the
// record stream, which splits every record it hands on.

#include "wire/failure.h"
#include "wire/separatorscan.h"
#include "wire/wirecodec.h"

#include <limits>

class ServerMessageBuilder {
public:
    static ServerMessage split(const QByteArray& bytes, qsizetype offset, qsizetype length,
                               const Wire::SeparatorScan& scan,
                               Wire::TextEncoding encoding = Wire::TextEncoding::Windows1252) {
        Q_ASSERT(offset >= 0 && length >= 0 && offset + length <= bytes.size());
        // Spans hold 32-bit positions, so a longer record is refused before a cast below could cut
        // a value off.
        if (length > std::numeric_limits<qint32>::max())
            throw Failure::overflow(QStringLiteral("record of %1 bytes").arg(length));
        ServerMessage message(bytes, offset);
        message.m_encoding = encoding;
        const char* record = bytes.constData() + offset;
        qsizetype begin = 0;
        scan.findAll(
            record, length, 0,
            [&](qsizetype at) {
                // For "AB /$/ C" the separator is found at 2: the span {0, 2} is stored, begin
                // becomes 7, and the append after the scan adds {7, 1}.
                message.m_fields.append({qint32(begin), qint32(at - begin)});
                begin = at + scan.size();
            },
            bytes.size() - offset);
        message.m_fields.append({qint32(begin), qint32(length - begin)});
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
};
