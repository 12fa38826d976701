/*
 * Builds the profile page address from the site address and a user name, and passes it to
 * ShellOpen only when the site address qualified.
 */
#include "contacts/userprofile.h"

#include "desktop/desktopservices.h"

#include <QUrl>

QString UserProfileAddress(const QString& siteAddress, const QString& userName) {
    const QUrl site(siteAddress, QUrl::StrictMode);
    const QString scheme = site.scheme().toLower();
    if (!site.isValid() || site.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    // The site address is kept as given; a name such as "a&b" becomes "a%26b", so it cannot start
    // another parameter.
    return siteAddress + QStringLiteral("/modules.php?name=Your_Account&op=userinfo&uname=") +
           QString::fromLatin1(QUrl::toPercentEncoding(userName));
}

bool OpenUserProfile(UrlOpener& opener, const QString& siteAddress, const QString& userName) {
    const QString address = UserProfileAddress(siteAddress, userName);
    if (address.isEmpty())
        return false;
    return ShellOpen(opener, address);
}
