/*
 * Centres the frame, not the client area, because move() places the frame's corner.
 */
#include "desktop/centrewindow.h"

#include <QRect>
#include <QWidget>

void centreWindow(QWidget& window, const QRect& area) {
    QRect frame = window.frameGeometry();
    frame.moveCenter(area.center());
    window.move(frame.topLeft());
}
