#pragma once

#include "desktop/desktopservices.h"

// The desktop's "open" action (xdg-open and friends) through QDesktopServices.
class DesktopUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};
