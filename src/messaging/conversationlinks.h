#pragma once

#include <QString>

// What a link in a conversation may open, in the form that is handed to the desktop: a web or
// FTP address (http, https, ftp) with a host, written fully encoded, without a user name or
// password for web addresses; a mail address ("mailto:") with the address alone, never the
// parameters a mail program would act on ("?attach=", "?body=" ...). Anything else (another
// scheme, a local file, a relative address) gives an empty text: nothing is opened.
QString SafeConversationLink(const QString& target);
