#pragma once

// What the nodes of a cluster say to each other: a kind and a list of byte fields, each field
// preceded by its length, so that no text a client sent (separators, newlines, NUL) can change
// where a field ends. A payload that does not decode is dropped whole.
//
// A message is kept in its encoded form: adding a field appends to it, and a decoded message
// notes where each field lies in the payload it came in (no copy), so that relaying a PM
// copies its text once each way. The places of the first fields are kept inside the message:
// a PM costs no allocation but its bytes when built, and none when decoded.
//
// Bus subjects never carry user or room names. They carry node names, and those only as
// SubjectToken(): hexadecimal, so that '.', '*', '>' and spaces in a name cannot reach the
// subject syntax.

#include <QByteArray>
#include <QByteArrayView>
#include <QVarLengthArray>

#include <optional>
#include <utility>

class BusMessage {
public:
    BusMessage() = default;
    explicit BusMessage(char kind);

    char kind() const { return m_bytes.size() > 1 ? m_bytes[1] : 0; }
    BusMessage& add(QByteArrayView field);
    BusMessage& add(qint64 number);
    int size() const { return int(m_fields.size()); }
    // The field, empty when there is none: a copy, and a view valid while the message lives
    // (and, for a decoded message, while its payload does).
    QByteArray field(int index) const { return view(index).toByteArray(); }
    QByteArrayView view(int index) const;
    // The field as a number; `fallback` when it is missing or not a number.
    qint64 number(int index, qint64 fallback = 0) const;

    const QByteArray& encode() const { return m_bytes; }
    // The message refers to `payload`'s bytes: it is valid while they are.
    static std::optional<BusMessage> decode(QByteArrayView payload);

private:
    QByteArray m_bytes;
    QVarLengthArray<std::pair<qsizetype, qsizetype>, 12> m_fields; // offset and length
};

// A text as a token of a bus subject: its bytes in lower-case hexadecimal.
QByteArray SubjectToken(QByteArrayView text);
