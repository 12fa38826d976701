// Framing of commands and records, the record split, the list layouts, the chat-text rule and
// the "+SO" conversions.

#include "wire/wirecodec.h"

#include "wire/failure.h"
#include "wire/separatorscan.h"
#include "wire/servermessagebuilder.h"

#include <cstring>
#include <utility>

// Each span is taken from the growing buffer just before its field goes in, so it counts encoded
// bytes, not characters. A field that itself holds " /$/ " stays one field here, because the table
// is filled directly and nothing is scanned. An empty list adds no span, unlike split(), which
// stores at least one.
ServerMessage ServerMessageBuilder::fromFields(const QStringList& fields) {
    ServerMessage message;
    QByteArray bytes;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            bytes += " /$/ ";
        const QByteArray field = Wire::toWire(fields.at(i));
        message.m_fields.append({qint32(bytes.size()), qint32(field.size())});
        bytes += field;
    }
    message.m_bytes = bytes;
    return message;
}

// ---- ServerMessage ------------------------------------------------------------------------

ServerMessage ServerMessage::fromFields(const QStringList& fields) {
    return ServerMessageBuilder::fromFields(fields);
}

void ServerMessage::throwSubscriptOutOfRange() {
    throw Failure::subscriptOutOfRange();
}

namespace {

// The encoding travels with the message: splitFrameBody() marks its records as UTF-8, while
// splitRecord() leaves split() at its Windows-1252 default.
QString convert(QByteArrayView bytes, Wire::TextEncoding encoding) {
    return encoding == Wire::TextEncoding::Utf8 ? Wire::fromUtf8(bytes) : Wire::fromWire(bytes);
}

} // namespace

// Converts anew on each call and keeps nothing, so a caller that needs the text repeatedly should
// hold on to it.
QString ServerMessage::field(qsizetype n) const {
    return convert(fieldBytes(n), m_encoding);
}

QStringList ServerMessage::fields() const {
    QStringList out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.append(field(i));
    return out;
}

// ---- Framing ------------------------------------------------------------------------------

namespace Wire {

namespace {

// Adds up the exact length first, so that the text needs one allocation. Each field is preceded by
// its separator, so a word without fields ends the text, and two fields give record separator,
// word, separator, first, separator, second. No end mark is written, and fields go in as they are,
// without escaping.
QString frame(QStringView word, const QStringList& fields, const QString& separator) {
    qsizetype length = RecordSeparator.size() + word.size();
    for (const QString& field : fields)
        length += separator.size() + field.size();
    QString text;
    text.reserve(length);
    text += RecordSeparator;
    text += word;
    for (const QString& field : fields) {
        text += separator;
        text += field;
    }
    return text;
}

} // namespace

// Commands and records share one frame and differ only in the field separator, so the reader must
// split with the one that belongs to its direction.
QString buildCommand(QStringView word, const QStringList& fields) {
    return frame(word, fields, CommandFieldSeparator);
}

QString buildRecord(QStringView code, const QStringList& fields) {
    return frame(code, fields, RecordFieldSeparator);
}

ServerMessage splitRecord(const QByteArray& bytes, qsizetype offset, qsizetype length,
                          const SeparatorScan& fieldSeparator) {
    return ServerMessageBuilder::split(bytes, offset, length, fieldSeparator);
}

ServerMessage splitRecord(const QByteArray& bytes, qsizetype offset, qsizetype length,
                          QByteArrayView fieldSeparator) {
    // A SeparatorScan asserts that its separator has at least one byte, so an empty one never
    // reaches it; here it means that the record is not cut at all.
    if (fieldSeparator.isEmpty())
        return ServerMessageBuilder::whole(bytes, offset, length);
    return ServerMessageBuilder::split(bytes, offset, length, SeparatorScan(fieldSeparator));
}

ServerMessage splitRecord(const QByteArray& record, QByteArrayView fieldSeparator) {
    return splitRecord(record, 0, record.size(), fieldSeparator);
}

ServerMessage splitFrameBody(const QByteArray& bytes, qsizetype offset, qsizetype length) {
    // Made on the first call and only read afterwards. The cut works on raw bytes even though the
    // fields are UTF-8: the separator is ASCII, and no byte of a multi-byte UTF-8 sequence is.
    static const SeparatorScan fields(QByteArrayView(" /$/ "));
    return ServerMessageBuilder::split(bytes, offset, length, fields, TextEncoding::Utf8);
}

ServerMessage splitFrameBody(const QByteArray& body) {
    return splitFrameBody(body, 0, body.size());
}

// Cuts one arrival by itself, with no memory of earlier ones. Bytes before the first separator are
// left out, and whatever follows the last one counts as a record, finished or not. An arrival
// without a separator gives an empty list.
QList<ServerMessage> splitArrival(const QByteArray& bytes, QByteArrayView fieldSeparator) {
    QList<ServerMessage> records;
    const SeparatorScan scan(QByteArrayView(" ## "));
    // The scan needs some separator to be built from. When the caller gave none, the loop takes
    // whole() and this scan goes unused.
    const SeparatorScan fields(fieldSeparator.isEmpty() ? QByteArrayView(" /$/ ") : fieldSeparator);
    const char* data = bytes.constData();
    const qsizetype length = bytes.size();
    qsizetype at = scan.find(data, length, 0);
    while (at >= 0) {
        const qsizetype begin = at + scan.size();
        // The start of the next separator is also the end of this record. In "x ## A ## B" the
        // first is at 1, so begin is 5; the next is at 6, which makes the record "A"; then nothing
        // is found and "B" runs to the arrival's end.
        at = scan.find(data, length, begin);
        const qsizetype end = at < 0 ? length : at;
        records.append(fieldSeparator.isEmpty()
                           ? ServerMessageBuilder::whole(bytes, begin, end - begin)
                           : ServerMessageBuilder::split(bytes, begin, end - begin, fields));
    }
    return records;
}

} // namespace Wire

// ---- Client commands ----------------------------------------------------------------------

namespace Command {

// The builders below fix each command's word and the order of its fields. Fields carry no names on
// the wire, only positions, so changing an order here changes what the receiver reads.
QString LI(const QString& user, const QString& password, const QString& version) {
    return Wire::buildCommand(u"cmdLI", {user, password, version});
}

QString RA(const QString& user, const QString& password, const QString& version) {
    return Wire::buildCommand(u"cmdRA", {user, password, version});
}

// The chat text is sent as given; replacing its spaces with markers is a separate step, done by
// ChatTextFromTyped().
QString PM(const QString& own, const QString& to, const QString& chatText, const QString& font,
           const QString& size, const QString& style) {
    return Wire::buildCommand(u"cmdPM", {own, to, chatText, font, size, style});
}

QString CM(const QString& own, const QString& room, const QString& chatText, const QString& font,
           const QString& size, const QString& style) {
    return Wire::buildCommand(u"cmdCM", {own, room, chatText, font, size, style});
}

QString CO(const QString& own, const QString& room) {
    return Wire::buildCommand(u"cmdCO", {own, room});
}

QString CE(const QString& own, const QString& room) {
    return Wire::buildCommand(u"cmdCE", {own, room});
}

// The invitee list travels as a single field, so several names must already be joined into one
// text.
QString CI(const QString& own, const QString& inviteeList, const QString& room,
           const QString& text) {
    return Wire::buildCommand(u"cmdCI", {own, inviteeList, room, text});
}

QString AB(const QString& own, const QString& buddy) {
    return Wire::buildCommand(u"cmdAB", {own, buddy});
}

QString DB(const QString& own, const QString& buddy) {
    return Wire::buildCommand(u"cmdDB", {own, buddy});
}

QString SU(const QString& searchText) {
    return Wire::buildCommand(u"cmdSU", {searchText});
}

} // namespace Command

// ---- Chat text ----------------------------------------------------------------------------

QString ChatTextFromTyped(const QString& typed) {
    QString text = typed;
    // Markers already in the text become spaces first, so that a mix of markers and typed spaces
    // counts as one run below.
    text.replace(Wire::SpaceMarker, QStringLiteral(" "));
    // Runs of spaces become one space.
    QString reduced;
    reduced.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        // A space is skipped only when the last character kept is one too. A run therefore shrinks
        // to one space, never to none, at the beginning and end of the text as well.
        if (c == QLatin1Char(' ') && reduced.endsWith(QLatin1Char(' ')))
            continue;
        reduced += c;
    }
    reduced.replace(QLatin1Char(' '), Wire::SpaceMarker);
    return reduced;
}

// Unlike ChatTextFromTyped(), this keeps runs at their length: two spaces become two markers. The
// copy is needed because replace() changes the string it is called on.
QString InvitationTextFromTyped(const QString& typed) {
    return QString(typed).replace(QLatin1Char(' '), Wire::SpaceMarker);
}

// Undoes the markers only; runs that ChatTextFromTyped() shortened stay short.
QString SpacesFromChatText(const QString& chatText) {
    return QString(chatText).replace(Wire::SpaceMarker, QStringLiteral(" "));
}

// ---- Names --------------------------------------------------------------------------------

bool IsValidName(QStringView text) {
    // Only the ASCII letters count: upper-casing other letters (the dotless i, the long s)
    // may yield an ASCII letter, but such a character does not survive the trip through the
    // wire's code page.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A text that passes holds no space, "/", "#", "$" or ":", so it cannot contain a record
        // or field separator.
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                        (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    // An empty text has no character to fail on and yields true, so a caller that requires a name
    // checks the length as well.
    return true;
}

// ---- "+SO" conversions --------------------------------------------------------------------

namespace {

// Narrower than QChar::isSpace(): a line break or a no-break space is not trimmed and makes a
// number fail to parse.
bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    // Stopping at begin matters for a text of nothing but blanks: the first loop has reached the
    // end, and the result is an empty view.
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// ASCII digits only, whereas QChar::isDigit() also accepts those of other scripts. ToInt16()
// relies on this when it subtracts '0'.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A decimal number: optional sign, digits, optional "." and digits; at least one digit.
struct DecimalNumber {
    bool negative = false;
    QStringView whole;
    QStringView fraction;
};

// Expects a fresh `number`, since only the parts found are set, and on failure some may be set
// already. The parts are views into the caller's text and must not outlive it. "-12.50" gives
// negative, "12" and "50".
bool parseDecimal(QStringView text, DecimalNumber& number) {
    text = trimBlanks(text);
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        number.negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    const qsizetype wholeBegin = i;
    while (i < text.size() && isDigit(text.at(i)))
        ++i;
    number.whole = text.mid(wholeBegin, i - wholeBegin);
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        ++i;
        const qsizetype fractionBegin = i;
        while (i < text.size() && isDigit(text.at(i)))
            ++i;
        number.fraction = text.mid(fractionBegin, i - fractionBegin);
    }
    // The whole text must be used up, so "1e3" and "1 2" fail. One side of the point may be empty:
    // "5." and ".5" pass, "." does not.
    return i == text.size() && (!number.whole.isEmpty() || !number.fraction.isEmpty());
}

// True for no digits at all, which the callers count on: in "2.5" nothing follows the 5, and in
// ".0" the whole part is empty.
bool allZero(QStringView digits) {
    for (const QChar c : digits) {
        if (c != QLatin1Char('0'))
            return false;
    }
    return true;
}

} // namespace

qint16 ToInt16(QStringView text) {
    DecimalNumber number;
    if (!parseDecimal(text, number))
        throw Failure::typeMismatch();

    // The whole part, saturated well above the range so that long texts cannot wrap.
    constexpr qint64 Saturated = 1000000;
    qint64 magnitude = 0;
    for (const QChar c : number.whole) {
        // The cap keeps this at 10000009 or less however many digits follow, and a capped value
        // still fails the range check below.
        magnitude = magnitude * 10 + (c.unicode() - '0');
        if (magnitude > Saturated)
            magnitude = Saturated;
    }
    // Round the fraction half to even.
    if (!number.fraction.isEmpty()) {
        const int first = number.fraction.at(0).unicode() - '0';
        const bool restZero = allZero(number.fraction.mid(1));
        // An exact half goes to the even neighbour: "2.5" gives 2 and "3.5" gives 4, while "2.51"
        // is above the half and gives 3. The sign comes later, so "-2.5" gives -2.
        if (first > 5 || (first == 5 && !restZero) || (first == 5 && restZero && magnitude % 2))
            ++magnitude;
    }
    const qint64 value = number.negative ? -magnitude : magnitude;
    // The check follows the rounding, so the rounded value decides: "32767.5" becomes 32768 and
    // overflows, while "-32768.5" becomes -32768 and passes.
    if (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max())
        throw Failure::overflow(QStringLiteral("the number is outside the signed 16-bit range"));
    return qint16(value);
}

bool ToBoolean(QStringView text) {
    // The two words are tried before the number, in any letter case. A text that is neither, an
    // empty one included, throws a type mismatch.
    const QStringView trimmed = trimBlanks(text);
    if (trimmed.compare(u"True", Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(u"False", Qt::CaseInsensitive) == 0)
        return false;
    DecimalNumber number;
    if (!parseDecimal(trimmed, number))
        throw Failure::typeMismatch();
    // Looks at the digits without rounding, so "0.4" is true although ToInt16() makes it 0, and
    // "-0.0" is false.
    return !(allZero(number.whole) && allZero(number.fraction));
}

// ---- List layouts -------------------------------------------------------------------------

namespace {

// Every piece between separators, empty pieces included (as a plain split cuts).
QList<QStringView> splitAt(QStringView text, QStringView separator) {
    // The pieces are views into `text`, which must outlive them. There is one more piece than
    // separators, so even an empty text gives one empty piece and callers may use at(0) unchecked.
    // The separator must not be empty, or begin would never move on.
    QList<QStringView> pieces;
    qsizetype begin = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator, begin);
        if (at < 0)
            break;
        pieces.append(text.mid(begin, at - begin));
        begin = at + separator.size();
    }
    pieces.append(text.mid(begin));
    return pieces;
}

} // namespace

QList<BuddyListEntry> ParseBuddyList(QStringView list) {
    QList<BuddyListEntry> entries;
    // Without this, the single empty piece of an empty text would turn into one malformed entry.
    if (list.isEmpty())
        return entries;
    const QList<QStringView> pieces = splitAt(list, Wire::ListEntrySeparator);
    entries.reserve(pieces.size());
    for (const QStringView piece : pieces) {
        const QList<QStringView> parts = splitAt(piece, Wire::BuddyStatusSeparator);
        BuddyListEntry entry;
        entry.status = parts.at(0).toString();
        // A piece without the status separator is kept, with its whole text as the status and no
        // name, so callers test this flag before using the name. Parts after the second are
        // ignored.
        entry.wellFormed = parts.size() >= 2;
        if (entry.wellFormed)
            entry.name = parts.at(1).toString();
        entries.append(entry);
    }
    return entries;
}

QString BuildBuddyList(const QList<QPair<bool, QString>>& onlineAndNames) {
    QString list;
    for (const auto& [online, name] : onlineAndNames) {
        // Every entry writes at least its status letter, so the list is empty only before the
        // first one. This puts separators between entries and none at either end, as
        // ParseBuddyList() expects.
        if (!list.isEmpty())
            list += Wire::ListEntrySeparator;
        list += online ? QStringLiteral("n") : QStringLiteral("f");
        list += Wire::BuddyStatusSeparator;
        list += name;
    }
    return list;
}

QList<OfflineMessageEntry> ParseOfflineMessages(QStringView list) {
    QList<OfflineMessageEntry> entries;
    const QList<QStringView> pieces = splitAt(list, Wire::ListEntrySeparator);
    // In this layout the separator stands before each entry, so piece 0 is only what precedes the
    // first one and is skipped. An empty list has just that piece and gives no entries.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QList<QStringView> parts = splitAt(pieces.at(i), Wire::PartSeparator);
        OfflineMessageEntry entry;
        entry.text = parts.at(0).toString();
        if (parts.size() > 1)
            entry.sender = parts.at(1).toString();
        if (parts.size() > 2)
            entry.timeSent = parts.at(2).toString();
        // An entry with fewer than three parts is still added, with the parts it has, so the
        // result has one entry for each separator.
        entry.wellFormed = parts.size() >= 3;
        entries.append(entry);
    }
    return entries;
}

QString BuildOfflineMessages(const QList<OfflineMessageEntry>& messages) {
    QString list;
    for (const OfflineMessageEntry& message : messages) {
        // Written before the first message too, because ParseOfflineMessages() drops whatever
        // precedes the first separator.
        list += Wire::ListEntrySeparator;
        list += message.text;
        list += Wire::PartSeparator;
        list += message.sender;
        list += Wire::PartSeparator;
        list += message.timeSent;
    }
    return list;
}

QStringList ParseNameList(QStringView list) {
    QStringList names;
    const QList<QStringView> pieces = splitAt(list, Wire::PartSeparator);
    // Piece 0 is skipped, as the separator leads each name. An empty name between two separators
    // is kept.
    for (qsizetype i = 1; i < pieces.size(); ++i)
        names.append(pieces.at(i).toString());
    return names;
}

// The leading separator tells no names from one empty name: the first gives an empty text, the
// second a lone separator, and ParseNameList() reads both back as they were.
QString BuildNameList(const QStringList& names) {
    QString list;
    for (const QString& name : names) {
        list += Wire::PartSeparator;
        list += name;
    }
    return list;
}

QStringList ParseSearchResults(QStringView list) {
    QStringList names;
    const QList<QStringView> pieces = splitAt(list, Wire::SearchResultTerminator);
    // Here the mark ends each name instead of leading it, so the last piece is left out: it is
    // empty after a final terminator, and otherwise a name that was never terminated.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        names.append(pieces.at(i).toString());
    return names;
}

QString BuildSearchResults(const QStringList& names) {
    QString list;
    for (const QString& name : names) {
        list += name;
        // The last name needs its terminator as well, or ParseSearchResults() would drop it.
        list += Wire::SearchResultTerminator;
    }
    return list;
}
