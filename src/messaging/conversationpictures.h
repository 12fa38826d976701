#pragma once

// How the conversation view draws its pictures (the smilies): each takes the room of its file
// and is drawn from the companion picture for the screen's scale (desktop/scaledpicture.h),
// so that it stays sharp on a high-density screen. Only local files are read; a picture that
// cannot be read shows the toolkit's usual stand-in, as before.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QTextObjectInterface>

class ConversationPictures : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // Pictures kept read at once (a conversation shows a handful of different ones).
    static constexpr int MaxCached = 64;

    using QObject::QObject;

    // Draws the pictures of `doc` from now on.
    void install(QTextDocument& doc);

    QSizeF intrinsicSize(QTextDocument* doc, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int position,
                    const QTextFormat& format) override;

    // The local file a picture's name stands for, or empty.
    static QString fileOf(const QString& name);

private:
    // The picture of `name` at `ratio` (0: as designed, for its size).
    QImage picture(const QString& name, qreal ratio);

    QHash<QString, QImage> m_cache; // by name and ratio
};
