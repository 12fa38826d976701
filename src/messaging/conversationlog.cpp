#include "messaging/conversationlog.h"

#include "wire/wirecodec.h"

#include <QSaveFile>

void SaveConversationText(const QString& path, const QString& documentText) {
    if (path.isEmpty())
        return;
    QString text = documentText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    text += QStringLiteral("\r\n");
    // Written beside the target and renamed over it, so a failed write keeps the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(Wire::toWire(text));
    file.commit();
}
