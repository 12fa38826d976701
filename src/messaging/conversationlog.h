#pragma once

#include <QString>

// Writes a conversation's plain text to `path` as a Windows-1252 text file with CR LF line
// ends (the last line ends in CR LF too), replacing any file there. An empty path writes
// nothing. Failures are ignored: a file that cannot be written is simply not written.
void SaveConversationText(const QString& path, const QString& documentText);
