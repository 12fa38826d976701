#include "messaging/conversationlinks.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// One plain address: a local part of letters, digits and . _ + - (not first), "@", and a
// domain of labels of letters, digits and hyphens. No spaces, quotes, percent signs, commas
// (a second address) or anything a mail program reads as a parameter.
const QRegularExpression& plainMailAddress() {
    static const QRegularExpression re(
        QStringLiteral("\\A[A-Za-z0-9_+][A-Za-z0-9._+-]{0,63}@"
                       "(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)*"
                       "[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\z"));
    return re;
}

} // namespace

QString SafeConversationLink(const QString& target) {
    const QUrl url(target, QUrl::TolerantMode);
    if (!url.isValid())
        return QString();
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto") {
        // The path alone: the query and the fragment are dropped; the address must be one
        // plain address, also once its escapes are read.
        const QString address = url.path(QUrl::FullyDecoded);
        if (address.size() > 254 || !plainMailAddress().match(address).hasMatch())
            return QString();
        return QStringLiteral("mailto:") + address;
    }
    if (scheme != u"http" && scheme != u"https" && scheme != u"ftp")
        return QString();
    if (url.host().isEmpty())
        return QString();
    QUrl opened(url);
    opened.setScheme(scheme);
    // "http://bank.example@elsewhere.example/" shows one host and opens another.
    if (scheme != u"ftp")
        opened.setUserInfo(QString());
    return opened.toString(QUrl::FullyEncoded);
}
