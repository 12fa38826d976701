#include "messaging/conversationpictures.h"

#include "desktop/scaledpicture.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <cmath>

namespace {

// What the toolkit shows for a picture it cannot read.
const QString StandIn = QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-16.png");
// The screen density pictures are designed for.
constexpr qreal DesignDpi = 96;

} // namespace

void ConversationPictures::install(QTextDocument& doc) {
    doc.documentLayout()->registerHandler(QTextFormat::ImageObject, this);
}

QString ConversationPictures::fileOf(const QString& name) {
    const QUrl url(name);
    if (url.isLocalFile())
        return url.toLocalFile();
    return url.scheme().isEmpty() ? url.path() : QString();
}

QImage ConversationPictures::picture(const QString& name, qreal ratio) {
    const QString key = name + QLatin1Char('\n') + QString::number(ratio);
    auto found = m_cache.constFind(key);
    if (found != m_cache.constEnd())
        return *found;
    if (m_cache.size() >= MaxCached)
        m_cache.clear();
    const QString file = fileOf(name);
    QImage image = file.isEmpty() ? QImage() : loadScaledPicture(file, ratio);
    if (image.isNull())
        image.load(StandIn);
    return *m_cache.insert(key, image);
}

QSizeF ConversationPictures::intrinsicSize(QTextDocument* doc, int, const QTextFormat& format) {
    const QTextImageFormat image = format.toImageFormat();
    const QSizeF designed = picture(image.name(), 0).deviceIndependentSize();
    const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth);
    const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight);
    QSizeF size = designed;
    if (hasWidth && hasHeight) {
        size = QSizeF(qRound(image.width()), qRound(image.height()));
    } else if (hasWidth && designed.width() > 0) {
        size = QSizeF(qRound(image.width()),
                      qRound(image.width() * designed.height() / designed.width()));
    } else if (hasHeight && designed.height() > 0) {
        size = QSizeF(qRound(image.height() * designed.width() / designed.height()),
                      qRound(image.height()));
    }
    // As the toolkit sizes pictures: for the density of the device the text is laid out for.
    if (const QPaintDevice* device = doc->documentLayout()->paintDevice())
        size *= device->logicalDpiY() / DesignDpi;
    return size;
}

void ConversationPictures::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                      const QTextFormat& format) {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QImage shown = picture(format.toImageFormat().name(), ratio);
    if (ratio <= 1.0) {
        painter->drawImage(rect, shown); // as the toolkit draws a picture
        return;
    }
    // Placed on whole device pixels, so that a picture drawn for this scale is drawn 1:1; it
    // is drawn smoothly wherever it must be scaled.
    QRectF target = rect;
    const QTransform toDevice = painter->deviceTransform();
    if (toDevice.type() <= QTransform::TxScale) {
        const QPointF corner = toDevice.map(rect.topLeft());
        target.moveTopLeft(
            toDevice.inverted().map(QPointF(std::round(corner.x()), std::round(corner.y()))));
    }
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, shown);
    painter->restore();
}
