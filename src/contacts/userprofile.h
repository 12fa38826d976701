#pragma once

// A user's profile page on the service's web site.

#include <QString>

class UrlOpener;

// SiteAddress + "/modules.php?name=Your_Account&op=userinfo&uname=" + the user name, with the
// name percent-encoded so that it stays one query value. Empty unless the site address is an
// http or https address (a server-supplied address of another scheme opens nothing).
QString UserProfileAddress(const QString& siteAddress, const QString& userName);

// Opens the profile page in the desktop's browser; false when nothing was opened. The callers
// check beforehand whether the server offers profile pages at all.
bool OpenUserProfile(UrlOpener& opener, const QString& siteAddress, const QString& userName);
