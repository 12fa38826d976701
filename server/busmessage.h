#pragma once

// What the nodes of a cluster say to each other: a kind and a list of byte fields, each field
// preceded by its length, so that no text a client sent (separators, newlines, NUL) can change
// where a field ends. A payload that does not decode is dropped whole.
//
// Bus subjects never carry user or room names. They carry node names, and those only as
// SubjectToken(): hexadecimal, so that '.', '*', '>' and spaces in a name cannot reach the
// subject syntax.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

class BusMessage {
public:
    BusMessage() = default;
    explicit BusMessage(char kind)
        : m_kind(kind) {}

    char kind() const { return m_kind; }
    BusMessage& add(QByteArrayView field);
    BusMessage& add(qint64 number);
    int size() const { return int(m_fields.size()); }
    // The field, empty when there is none.
    QByteArray field(int index) const { return m_fields.value(index); }
    // The field as a number; `fallback` when it is missing or not a number.
    qint64 number(int index, qint64 fallback = 0) const;

    QByteArray encode() const;
    static std::optional<BusMessage> decode(QByteArrayView payload);

private:
    char m_kind = 0;
    QList<QByteArray> m_fields;
};

// A text as a token of a bus subject: its bytes in lower-case hexadecimal.
QByteArray SubjectToken(QByteArrayView text);
