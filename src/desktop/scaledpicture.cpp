#include "desktop/scaledpicture.h"

#include <QFileInfo>
#include <QImageReader>

namespace {

QString companion(const QString& path, const char* suffix) {
    const QFileInfo info(path);
    const QString dot = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1String(suffix) + dot;
}

} // namespace

QString scaledPictureFile(const QString& path, qreal ratio) {
    if (ratio <= 1.0)
        return path;
    // The companions from the one drawn for the scale upwards: a larger picture drawn down is
    // sharper than a smaller one drawn up.
    const struct {
        qreal scale;
        const char* suffix;
    } companions[] = {{1.5, "@1.5x"}, {2.0, "@2x"}};
    for (const auto& c : companions) {
        if (c.scale + 0.01 < ratio)
            continue;
        const QString file = companion(path, c.suffix);
        if (QFileInfo::exists(file))
            return file;
    }
    // Above every companion: the largest there is.
    for (const char* suffix : {"@2x", "@1.5x"}) {
        const QString file = companion(path, suffix);
        if (QFileInfo::exists(file))
            return file;
    }
    return path;
}

QImage loadScaledPicture(const QString& path, qreal ratio) {
    const QString file = scaledPictureFile(path, ratio);
    QImage image(file);
    if (image.isNull() || file == path)
        return image;
    const QSize designed = QImageReader(path).size();
    if (designed.isValid() && designed.width() > 0)
        image.setDevicePixelRatio(qreal(image.width()) / designed.width());
    return image;
}
