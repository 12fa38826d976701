#include "accountrules.h"

#include "wire/wirecodec.h"

namespace {

bool isNameByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

} // namespace

bool IsValidUserName(const QString& name) {
    if (name.size() < 5 || name.size() > 25 || !IsValidName(name))
        return false;
    // The codec's check upper-cases first, which lets a few non-ASCII letters through (the
    // long s upper-cases to "S"); a stored name must be plain ASCII to compare by bytes.
    for (QChar c : name)
        if (c.unicode() > 0x7F || !isNameByte(char(c.unicode())))
            return false;
    return true;
}

bool ContainsSeparator(QStringView text) {
    // Every separator of the protocol, in commands, records and lists: a password holding one
    // would be cut apart on the way, and its rest read (and logged) as something else.
    static const QString separators[] = {
        Wire::RecordSeparator,    Wire::CommandFieldSeparator, Wire::RecordFieldSeparator,
        Wire::ListEntrySeparator, Wire::BuddyStatusSeparator,  Wire::PartSeparator,
    };
    for (const QString& separator : separators)
        if (text.contains(separator))
            return true;
    return false;
}

bool ContainsSeparator(QByteArrayView utf8) {
    // The separators are ASCII: their bytes are the same in UTF-8 and in Windows-1252.
    static const QByteArrayView separators[] = {" ## ", " /:/ ", " /$/ ", " :%: ", " %/ ", " :/ "};
    for (QByteArrayView separator : separators)
        if (utf8.contains(separator))
            return true;
    return false;
}

bool IsValidPassword(const QString& password) {
    return password.size() >= 5 && password.size() <= 255 && !password.contains(QLatin1Char(':')) &&
           !ContainsSeparator(password);
}

QByteArray PasswordBytes(QByteArrayView utf8) {
    bool lossy = false;
    QByteArray bytes = Wire::cp1252FromUtf8(utf8, &lossy);
    if (!lossy)
        return bytes;
    bytes.fill('\0');
    return utf8.toByteArray();
}

bool IsValidRoomName(QByteArrayView name) {
    if (name.size() < 4 || name.size() > 30)
        return false;
    for (char c : name)
        if (!isNameByte(c))
            return false;
    return true;
}

QByteArray NameKey(QByteArrayView name) {
    QByteArray key(name.data(), name.size());
    for (char& c : key)
        c = upperAscii(c);
    return key;
}

bool SameName(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    return true;
}
