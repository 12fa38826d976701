#pragma once

// One INI value at a time, with the private-profile semantics the settings files have always
// had: section and key names match in any letter case; a missing file, section or key reads
// as the caller's default; a key that exists with an empty value reads as ""; a value reads
// back as its first 127 characters at most. Writing creates the file and the section when
// they are missing, replaces an existing key's value in place and adds a new key at the end of
// its section. The file is Windows-1252 text. Every call reads the file's current contents.

#include <QString>

QString ReadINI(const QString& section, const QString& key, const QString& defaultValue,
                const QString& fileName);

// True when the value reached the file.
bool WriteINI(const QString& section, const QString& key, const QString& value,
              const QString& fileName);
