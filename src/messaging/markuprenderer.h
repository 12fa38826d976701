#pragma once

// The HTML of a conversation: the document head with the safety banner, and one chat line
// written piece by piece (sender's name, style, font, words with smilies and links).

#include <QLocale>
#include <QString>

class MessageSink;

struct MarkupOptions {
    qint16 Emote = 0;   // the "Emote" setting at the call; smilie pictures only when it is 1
    QString smiliesDir; // the folder of the smilie pictures (AppPaths::smiliesDir())
    QLocale locale = QLocale::system(); // the user's number format for the font size
};

// The document head written once into a new conversation: body, banner and rule.
QString MessageViewBanner();

// Appends one chat line to `sink`. `line` is chat text (spaces written as "%%", line breaks as
// CR LF). A size text that is not a number throws Failure::typeMismatch() after the name and
// style pieces were written and the sink was told that the line ended early.
void FormatMessageHtml(const QString& line, const QString& colour, const QString& name,
                       const QString& face, const QString& size, MessageSink& sink,
                       const QString& style, const MarkupOptions& options);

// The address of the smilie pictures as the img tags use it: absolute, forward slashes,
// ending in "/", no scheme.
QString SmilieImageFolderAddress(const QString& smiliesDir);

// The font tag's size value: the point size read in `locale` (blanks around it allowed),
// divided by 3, in the general format with 15 significant digits. Throws
// Failure::typeMismatch() when the text is not a number.
QString HtmlFontSizeValue(const QString& sizeText, const QLocale& locale);
