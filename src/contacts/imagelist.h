#pragma once

// The main window's image list `imgLst`: the tree's pictures (1 to 4), the toolbar's (5 to 9)
// and the tray icon's (11 logged in, 13 logged out), loaded from the resource folder's icons.

#include <QIcon>
#include <QString>

#include <map>

class ImageList {
public:
    enum Image : int {
        OnlineGroup = 1,
        OfflineGroup = 2,
        OnlineBuddy = 3,
        OfflineBuddy = 4,
        SendIM = 5,
        SendFile = 6,
        ViewProfile = 7,
        AddContact = 8,
        OpenConference = 9,
        TrayLoggedIn = 11,
        TrayLoggedOut = 13,
    };

    explicit ImageList(const QString& iconsDir);

    // The picture of an image number; a number without a picture, or a picture whose file is
    // missing, gives a plain drawn marker so that nothing is ever shown without one.
    QIcon icon(int image) const;
    // The program's own icon.
    QIcon programIcon() const { return m_program; }

    // The file (without folder) of an image number; empty for a number without one.
    static QString fileName(int image);

private:
    std::map<int, QIcon> m_icons;
    QIcon m_program;
};
