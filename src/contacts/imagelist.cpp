/*
 * Supplies an icon for any image number, from a file or, failing that, as a coloured dot drawn in
 * code. The constructor loads every listed picture once into a map, and icon() then only looks
 * numbers up. A new image number needs an entry in the enum, in fileName() and in the
 * constructor's list; without the last, icon() returns the blue dot.
 */
#include "contacts/imagelist.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

namespace {

QIcon marker(const QColor& colour) {
    QPixmap pixmap(16, 16);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker());
    painter.setBrush(colour);
    // The circle runs from 2.5 to 13.5, so it is centred at 8 in the 16-pixel square and its
    // one-pixel outline stays inside.
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pixmap);
}

QIcon load(const QDir& dir, const QString& file, const QColor& fallback) {
    const QString path = dir.filePath(file);
    // An empty name has to be tested separately: the path would then be the folder itself, which
    // can exist.
    if (file.isEmpty() || !QFileInfo::exists(path))
        return marker(fallback);
    QIcon icon(path); // picks up the @2x file beside it on high-density screens
    return icon.isNull() ? marker(fallback) : icon;
}

} // namespace

QString ImageList::fileName(int image) {
    switch (image) {
    case OnlineGroup:
        return QStringLiteral("group-online.png");
    case OfflineGroup:
        return QStringLiteral("group-offline.png");
    case OnlineBuddy:
        return QStringLiteral("buddy-online.png");
    case OfflineBuddy:
        return QStringLiteral("buddy-offline.png");
    case SendIM:
        return QStringLiteral("send-im.png");
    case SendFile:
        return QStringLiteral("send-file.png");
    case ViewProfile:
        return QStringLiteral("view-profile.png");
    case AddContact:
        return QStringLiteral("add-contact.png");
    case OpenConference:
        return QStringLiteral("open-conference.png");
    case TrayLoggedIn:
        return QStringLiteral("tray-online.png");
    case TrayLoggedOut:
        return QStringLiteral("tray-offline.png");
    // The numbering has gaps, so 10 and 12 end here.
    default:
        return QString();
    }
}

ImageList::ImageList(const QString& iconsDir) {
    const QDir dir(iconsDir);
    for (int image : {OnlineGroup, OfflineGroup, OnlineBuddy, OfflineBuddy, SendIM, SendFile,
                      ViewProfile, AddContact, OpenConference, TrayLoggedIn, TrayLoggedOut}) {
        // The colours matter only when a file cannot be used: green for online, grey for offline,
        // blue for the rest.
        const bool online = image == OnlineGroup || image == OnlineBuddy || image == TrayLoggedIn;
        const bool offline =
            image == OfflineGroup || image == OfflineBuddy || image == TrayLoggedOut;
        const QColor colour = online
                                  ? QColor(0x2e, 0xa0, 0x43)
                                  : (offline ? QColor(0x90, 0x90, 0x90) : QColor(0x2a, 0x6f, 0xc9));
        m_icons.emplace(image, load(dir, fileName(image), colour));
    }
    m_program = load(dir, QStringLiteral("kelvo.png"), QColor(0x2a, 0x6f, 0xc9));
}

QIcon ImageList::icon(int image) const {
    const auto it = m_icons.find(image);
    return it != m_icons.end() ? it->second : marker(QColor(0x2a, 0x6f, 0xc9));
}
