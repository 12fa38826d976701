#pragma once

// One INI value at a time, with the private-profile semantics the settings files have always
// had: section and key names match in any letter case; a missing file, section or key reads
// as the caller's default (whole, whatever its length); a key that exists with an empty value
// reads as ""; a value, without the blanks around it, reads back as its first 127 characters
// at most (characters, not bytes). Only the first section of a name counts, and in it the first
// key of a name. Writing creates the file and the section when they are missing, replaces an
// existing key's value in place and adds a new key at the end of its section. Every call reads
// the file's current contents.
//
// The files are UTF-8, this system's code page. Older files were written in Windows-1252: each
// line is read as UTF-8 when its bytes are valid UTF-8, and as Windows-1252 otherwise, so an
// old file keeps reading as it was written, also after new lines were added to it in UTF-8. A
// value written over a line in Windows-1252 turns that whole line into UTF-8.

#include <QByteArrayView>
#include <QString>

QString ReadINI(const QString& section, const QString& key, const QString& defaultValue,
                const QString& fileName);

// True when the value reached the file. False when the file or its folder is read-only, when
// an existing file cannot be read (it is left as it is), and when the text could not be read
// back as written: a line break in any part, an empty name or one with blanks around it, "]"
// in the section or "=" in the key, a key starting with "[", or a lone half of a surrogate
// pair (which no keyboard types). The new contents replace the file only once they are
// complete, so a failed write never loses it.
bool WriteINI(const QString& section, const QString& key, const QString& value,
              const QString& fileName);

// True when `bytes` are valid UTF-8.
bool IsValidUtf8(QByteArrayView bytes);
// One line of an INI file as text, read by the rule above: UTF-8 when valid, else
// Windows-1252.
QString IniLineText(QByteArrayView line);
