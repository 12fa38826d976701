#include "desktop/presentwindow.h"

#include <QApplication>
#include <QWidget>

void presentWindow(QWidget& window) {
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void showWithoutActivating(QWidget& window) {
    if (window.isVisible())
        return;
    // The attribute is read when the window is mapped; later showings (a restore from the
    // taskbar, an opening by the user) activate as usual.
    const bool had = window.testAttribute(Qt::WA_ShowWithoutActivating);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.show();
    window.setAttribute(Qt::WA_ShowWithoutActivating, had);
}

void drawAttention(QWidget& window) {
    showWithoutActivating(window);
    // A minimized window stays where the user put it: restoring it would make the window
    // manager give it the keyboard. The taskbar's hint is its sign.
    if (!(window.windowState() & Qt::WindowMinimized))
        window.raise();
    // Until the window is activated (nothing for the active window itself).
    QApplication::alert(&window);
}

void setWindowOwner(QWidget& window, QWidget* owner) {
    if (window.parentWidget() != owner)
        window.setParent(owner, window.windowFlags() | Qt::Window);
}
