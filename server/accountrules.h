#pragma once

// What a user name, a password and a room name must look like, and how names compare.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Letters, digits, "_" and "-", 5 to 25 characters.
bool IsValidUserName(const QString& name);
// True when the text holds one of the protocol's separators (" ## ", " /:/ " and the others).
bool ContainsSeparator(QStringView text);
bool ContainsSeparator(QByteArrayView utf8);
// 5 to 255 characters, no ":" and no separator.
bool IsValidPassword(const QString& password);
// The name characters, 4 to 30 of them.
bool IsValidRoomName(QByteArrayView name);

// Names compare without regard to letter case. Valid names are ASCII, so the key upper-cases
// ASCII letters only: no other byte can make two different names meet.
QByteArray NameKey(QByteArrayView name);
bool SameName(QByteArrayView a, QByteArrayView b);

// The bytes a password is hashed and checked as, given its UTF-8: its Windows-1252 bytes when
// that code page holds every character (as plain clients have always sent it, so hashes made
// before UTF-8 still match), otherwise its UTF-8.
QByteArray PasswordBytes(QByteArrayView utf8);
