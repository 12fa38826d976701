#pragma once

// The text of one record's fields, as the dispatcher hands it to the handlers. The first field
// asked for converts the whole record, once, into one text that all its fields share (each
// field followed by a NUL in it, as every QString's text is), and the texts handed out borrow
// from it: reading a field costs neither an allocation nor an atomic operation. The text is
// used again for the next record unless a handler kept one of the fields, so reading record
// after record allocates nothing.

#include "wire/wirecodec.h"

#include <QString>
#include <QVarLengthArray>

#include <array>
#include <utility>

// A field's text borrowed from its record's text: a QString that points into it without
// being one of its owners. It is valid while the RecordText it came from still reads the same
// record and must not outlive that; a handler that keeps the text copies the QString, and the
// copy is an owner like any other (the record's text then stays until the last copy goes, and
// the next record gets a text of its own). A field of a record over RecordText::SharedBytes,
// or an empty one, is a text of its own.
class FieldText {
public:
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;
    ~FieldText() {
        if (m_borrowed)
            m_text.data_ptr().d = nullptr; // not an owner: nothing to give back
    }
    const QString& text() const { return m_text; }
    operator const QString&() const { return m_text; }
    qsizetype size() const { return m_text.size(); }

private:
    friend class RecordText;
    FieldText(QString&& text, bool borrowed)
        : m_text(std::move(text))
        , m_borrowed(borrowed) {}
    QString m_text;
    bool m_borrowed;
};

class RecordText {
public:
    // A record longer than this converts each field on its own, so that a short field kept
    // from a long list does not keep the whole list.
    static constexpr qsizetype SharedBytes = 2048;

    RecordText() = default;
    RecordText(const RecordText&) = delete;
    RecordText& operator=(const RecordText&) = delete;

    // From now on field() reads `record`, which must stay alive and unchanged while it does.
    void read(const ServerMessage& record) {
        m_record = &record;
        m_decoded = false;
    }
    // Field n of the record as text in its encoding; throws Failure::subscriptOutOfRange()
    // when the record lacks it.
    FieldText field(qsizetype n) const {
        if (m_decoded && n >= 0 && n < m_fieldCount) {
            const Span& span = m_fieldSpans[n];
            if (span.length > 0)
                return borrowed(span);
        }
        return firstField(n);
    }

    // Gives up the texts, for an owner that goes away while a handler may still hold fields
    // borrowed from them: the caller keeps them until that handler has returned.
    static constexpr int SizeClasses = 7; // up to 2048 characters
    using Texts = std::array<QString, SizeClasses>;
    Texts takeTexts() {
        m_decoded = false;
        return std::exchange(m_texts, Texts());
    }

private:
    using Span = ServerMessage::FieldSpan; // in the text
    FieldText borrowed(const Span& span) const {
        QString::DataPointer& whole = m_texts[m_sizeClass].data_ptr();
        return FieldText(
            QString(QString::DataPointer(whole.d_ptr(), whole.data() + span.begin, span.length)),
            true);
    }
    FieldText firstField(qsizetype n) const;
    void decode() const;

    const ServerMessage* m_record = nullptr;
    mutable bool m_decoded = false;
    // Texts come in sizes of powers of two, at least 32 characters: one of each size is kept
    // for the next record, so that a text a handler keeps is at most twice the size it needs.
    static constexpr int SmallestSizeBits = 5;
    static_assert(SharedBytes <= (qsizetype(1) << (SmallestSizeBits + SizeClasses - 1)));
    mutable Texts m_texts;
    mutable std::size_t m_sizeClass = 0; // the text of the record being read
    // The fields' places in the text: the record's own when each byte is one character.
    mutable const Span* m_fieldSpans = nullptr;
    mutable qsizetype m_fieldCount = 0;
    mutable QVarLengthArray<Span, 8> m_spans; // otherwise
};
