/*
 * Sorts a target string into a path on this machine or an address, and hands it to the opener only
 * when it passes the checks for its kind. Local targets must exist, web addresses need a host and
 * mail addresses a recipient. A refused target returns false without the opener being called.
 */
#include "desktop/desktopservices.h"

#include <QFileInfo>
#include <QUrl>

namespace {

// Addresses handed to the desktop as they are; every other scheme opens nothing.
bool isWebOrMailScheme(const QString& scheme) {
    static const QString allowed[] = {QStringLiteral("http"), QStringLiteral("https"),
                                      QStringLiteral("ftp"), QStringLiteral("mailto")};
    for (const QString& name : allowed) {
        if (scheme.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool openExistingLocalFile(UrlOpener& opener, const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    return opener.openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

} // namespace

bool ShellOpen(UrlOpener& opener, const QString& target) {
    if (target.isEmpty())
        return false;
    // A target without a scheme, or starting with a slash, is a path on this machine.
    if (target.startsWith(QLatin1Char('/')))
        return openExistingLocalFile(opener, target);
    const QUrl url(target, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    // A bare name such as notes.txt lands here and is resolved against the current directory.
    if (scheme.isEmpty())
        return openExistingLocalFile(opener, target);
    if (scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return false;
        return openExistingLocalFile(opener, url.toLocalFile());
    }
    if (!isWebOrMailScheme(scheme))
        return false;
    // A mail address has no host; mailto:ann keeps its recipient in the path, which
    // mailto:?subject=x leaves empty.
    if (scheme.compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        if (url.path().isEmpty())
            return false;
    } else if (url.host().isEmpty()) {
        return false;
    }
    return opener.openUrl(url);
}
