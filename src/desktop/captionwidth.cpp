#include "desktop/captionwidth.h"

#include <QFontMetrics>
#include <QStyle>
#include <QWidget>

int CaptionWidth(const QWidget& window) {
    QFont font = window.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Icon, minimise, maximise and close: about one title-bar height each, and the frame.
    const int titleBar =
        qMax(window.style()->pixelMetric(QStyle::PM_TitleBarHeight), metrics.height() + 6);
    const int frame = window.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    return metrics.horizontalAdvance(window.windowTitle()) + 4 * titleBar + 2 * frame +
           metrics.averageCharWidth() * 2;
}
