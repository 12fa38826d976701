#pragma once

// Pictures drawn for more than one screen scale. Beside a picture file "name.ext" may lie
// companions drawn larger for high-density screens: "name@1.5x.ext" and "name@2x.ext". A
// picture takes the room of the file itself (its size in pixels at scale 1) and is drawn from
// the companion that matches the scale, so that it stays sharp.

#include <QImage>
#include <QString>

// The file to draw `path` from at the device pixel ratio `ratio`: the companion drawn for the
// nearest scale at or above it that exists beside it, else the file itself.
QString scaledPictureFile(const QString& path, qreal ratio);

// The picture of `path` for `ratio`, its device pixel ratio set so that its size in device
// independent pixels is that of the file itself; null when `path` cannot be read.
QImage loadScaledPicture(const QString& path, qreal ratio);
