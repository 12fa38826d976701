#include "messaging/typedmessage.h"

#include "wire/wirecodec.h"

QString NormaliseTypedMessage(const QString& typed) {
    QString text = typed;
    text.replace(Wire::SpaceMarker, QStringLiteral(" "));
    while (text.contains(QStringLiteral("  ")))
        text.replace(QStringLiteral("  "), QStringLiteral(" "));
    return text;
}
