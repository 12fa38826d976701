#include "desktop/presentwindow.h"

#include <QWidget>

void presentWindow(QWidget& window) {
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void setWindowOwner(QWidget& window, QWidget* owner) {
    if (window.parentWidget() != owner)
        window.setParent(owner, window.windowFlags() | Qt::Window);
}
