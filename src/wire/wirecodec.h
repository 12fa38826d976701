#pragma once

// The wire protocol between client and IM server: framing of client commands and server
// records, the separators inside fields, the list layouts, the chat-text rule and the
// Windows-1252 conversion. Pure functions: no socket, no state.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

namespace Wire {

inline const QString RecordSeparator = QStringLiteral(" ## ");
inline const QString CommandFieldSeparator = QStringLiteral(" /:/ ");
inline const QString RecordFieldSeparator = QStringLiteral(" /$/ ");
inline const QString ListEntrySeparator = QStringLiteral(" :%: ");  // +BL and +OM entries
inline const QString BuddyStatusSeparator = QStringLiteral(" %/ "); // inside a +BL entry
inline const QString PartSeparator = QStringLiteral(" :/ "); // +OM parts, +CDet and cmdCI names
inline const QString SearchResultTerminator = QStringLiteral("%"); // after each +SU name
inline const QString SpaceMarker = QStringLiteral("%%");           // a space in a chat text

// Bytes on the wire are Windows-1252. Undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
// the C1 control characters of the same value, so every byte value survives a round trip;
// a character the code page lacks is sent as "?".
QByteArray toWire(QStringView text);
QString fromWire(QByteArrayView bytes);

// kelvo-server keeps text as UTF-8 and speaks Windows-1252 with plain peers.
// Every byte of a plain peer as its character, in UTF-8 (a round trip gives the bytes back).
QByteArray utf8FromCp1252(QByteArrayView bytes);
// UTF-8 text for a plain peer: each character the code page lacks, and each broken sequence,
// becomes one "?"; *lossy tells whether any did.
QByteArray cp1252FromUtf8(QByteArrayView utf8, bool* lossy = nullptr);
// True when a plain peer would see the text without a "?" put in.
bool fitsCp1252(QByteArrayView utf8);
// True when every byte is below 0x80 (the same bytes in both encodings).
bool isAscii(QByteArrayView bytes);
// UTF-8 as text, exactly as QString::fromUtf8 reads it (each broken sequence a replacement
// character), with ASCII widened sixteen bytes at a time. Empty gives empty text, not null.
QString fromUtf8(QByteArrayView bytes);
// The same two conversions into a buffer the caller provides (room for bytes.size()
// characters; neither yields more); they return the number of characters written.
// fromWireInto may read `slack` bytes past the end of `bytes` and write as many characters
// past the end of its text, which it leaves undefined.
qsizetype fromWireInto(QByteArrayView bytes, char16_t* out, qsizetype slack = 0);
// The first step of fromWireInto: every byte widened as Latin-1 (with the same slack); false
// when a byte in 0x80..0x9F may be among them, which Windows-1252 maps elsewhere
// (mapHighControls then puts them right).
bool widenLatin1Into(QByteArrayView bytes, char16_t* out, qsizetype slack = 0);
void mapHighControls(QByteArrayView bytes, char16_t* out);
qsizetype fromUtf8Into(QByteArrayView bytes, char16_t* out);

// How a record's fields are read as text: Windows-1252 in the plain protocol, UTF-8 between
// Kelvo and kelvo-server.
enum class TextEncoding : quint8 { Windows1252, Utf8 };

// " ## " + word + for each field " /:/ " + value. Values go in as they are.
QString buildCommand(QStringView word, const QStringList& fields);
// " ## " + code + for each field " /$/ " + value (what a server writes).
QString buildRecord(QStringView code, const QStringList& fields);

} // namespace Wire

// One server record split into its fields; field 0 is the reply code. It keeps the received
// bytes (shared, not copied), the places of its fields and the encoding they are in; a field
// is converted to text only when it is asked for, so splitting an arrival allocates nothing
// per field. (RecordText reads all of a record's fields into one text, as the dispatcher does.)
class ServerMessage {
public:
    ServerMessage() = default;
    // A record made of ready texts (tests, the server's own records).
    static ServerMessage fromFields(const QStringList& fields);

    qsizetype size() const { return m_fields.size(); }
    // No fields, or one empty field.
    bool isEmpty() const {
        return m_fields.isEmpty() || (m_fields.size() == 1 && m_fields.at(0).length == 0);
    }
    // Field n as text in the record's encoding; throws Failure::subscriptOutOfRange() when
    // the record lacks it.
    QString field(qsizetype n) const;
    // Field n as received bytes; throws like field().
    QByteArrayView fieldBytes(qsizetype n) const {
        if (n < 0 || n >= m_fields.size())
            throwSubscriptOutOfRange();
        const FieldSpan& span = m_fields.data()[n];
        return QByteArrayView(m_bytes.constData() + m_offset + span.begin, span.length);
    }
    QString code() const { return size() > 0 ? field(0) : QString(); }
    QStringList fields() const;
    Wire::TextEncoding encoding() const { return m_encoding; }

private:
    friend class ServerMessageBuilder;
    friend class RecordText;
    ServerMessage(const QByteArray& bytes, qsizetype offset)
        : m_bytes(bytes)
        , m_offset(offset) {}
    [[noreturn]] static void throwSubscriptOutOfRange();
    struct FieldSpan {
        qint32 begin; // from m_offset
        qint32 length;
    };
    QByteArray m_bytes;     // shared with the arrival it came from
    qsizetype m_offset = 0; // where the record starts in m_bytes
    Wire::TextEncoding m_encoding = Wire::TextEncoding::Windows1252;
    // Kept inline for the usual handful of fields: no allocation per field or per record.
    QVarLengthArray<FieldSpan, 8> m_fields;
};

namespace Wire {

// Splits one record's bytes (without its leading separator) at every field separator
// (" /$/ " in server records, " /:/ " in client commands). The record shares `bytes`.
ServerMessage splitRecord(const QByteArray& bytes, qsizetype offset, qsizetype length,
                          QByteArrayView fieldSeparator);
ServerMessage splitRecord(const QByteArray& record, QByteArrayView fieldSeparator);
// Splits a whole arrival at every record separator, drops the bytes before the first one
// and splits each record into its fields.
QList<ServerMessage> splitArrival(const QByteArray& bytes, QByteArrayView fieldSeparator = " /$/ ");
// The body of one frame of the extended protocol as a record: split at " /$/ ", its fields in
// UTF-8. The record shares `body`; the body is `length` bytes from `offset` of `bytes`.
ServerMessage splitFrameBody(const QByteArray& bytes, qsizetype offset, qsizetype length);
ServerMessage splitFrameBody(const QByteArray& body);

} // namespace Wire

// The client commands, one builder each, fields in the protocol's order.
namespace Command {
QString LI(const QString& user, const QString& password, const QString& version);
QString RA(const QString& user, const QString& password, const QString& version);
QString PM(const QString& own, const QString& to, const QString& chatText, const QString& font,
           const QString& size, const QString& style);
QString CM(const QString& own, const QString& room, const QString& chatText, const QString& font,
           const QString& size, const QString& style);
QString CO(const QString& own, const QString& room);
QString CE(const QString& own, const QString& room);
QString CI(const QString& own, const QString& inviteeList, const QString& room,
           const QString& text);
QString AB(const QString& own, const QString& buddy);
QString DB(const QString& own, const QString& buddy);
QString SU(const QString& searchText);
} // namespace Command

// Chat text: the typed message with every "%%" turned into a space, runs of spaces reduced to
// one, then every space written as "%%" ("hi  there %% you" -> "hi%%there%%you").
QString ChatTextFromTyped(const QString& typed);
// The invitation text of cmdCI: every space as "%%", nothing reduced, line breaks kept.
QString InvitationTextFromTyped(const QString& typed);
// "%%" back to spaces (the invitation text of +CI, the offline list's message column).
QString SpacesFromChatText(const QString& chatText);

// True when every character, upper-cased, is one of A-Z, 0-9, "_" and "-". Empty is valid.
bool IsValidName(QStringView text);

// The "+SO" conversions. A number: optional blanks, optional sign, digits, an optional
// fraction (rounded half to even). Out of the signed 16-bit range throws Failure::overflow;
// not a number throws Failure::typeMismatch. A truth value: "True"/"False" in any letter case,
// or a number (0 false, any other true); anything else throws Failure::typeMismatch.
qint16 ToInt16(QStringView text);
bool ToBoolean(QStringView text);

// List layouts.

// "+BL": entries separated by " :%: " from the first; each status + " %/ " + name.
struct BuddyListEntry {
    QString status; // "n" online, "f" offline; anything else is skipped by the handler
    QString name;
    bool wellFormed; // false when the entry has no " %/ " (the handler's failure)
};
QList<BuddyListEntry> ParseBuddyList(QStringView list);
QString BuildBuddyList(const QList<QPair<bool, QString>>& onlineAndNames);

// "+OM": entries separated by " :%: ", the text before the first separator ignored; each
// text + " :/ " + sender + " :/ " + time; further parts are ignored.
struct OfflineMessageEntry {
    QString text;
    QString sender;
    QString timeSent;
    bool wellFormed; // false when the entry has fewer than three parts
};
QList<OfflineMessageEntry> ParseOfflineMessages(QStringView list);
QString BuildOfflineMessages(const QList<OfflineMessageEntry>& messages);

// "+CDet" members and the cmdCI invitee list: each name preceded by " :/ "; the text before
// the first separator is ignored.
QStringList ParseNameList(QStringView list);
QString BuildNameList(const QStringList& names);

// "+SU": each name followed by "%"; the piece after the last "%" is dropped.
QStringList ParseSearchResults(QStringView list);
QString BuildSearchResults(const QStringList& names);
