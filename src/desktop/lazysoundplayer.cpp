#include "desktop/lazysoundplayer.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QtGlobal>

#include <utility>

LazySoundPlayer::LazySoundPlayer(QString modulePath)
    : m_modulePath(std::move(modulePath)) {}

LazySoundPlayer::~LazySoundPlayer() = default;

void LazySoundPlayer::PlaySoundFile(const QString& path) {
    // A sound that cannot play does not load the audio stack either.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
        return;
    if (!m_loadTried) {
        m_loadTried = true;
        // The module stays loaded for the rest of the run (QLibrary does not unload it).
        QLibrary module(m_modulePath);
        using Factory = SoundPlayer* (*)();
        const auto create = reinterpret_cast<Factory>(module.resolve(FactoryName));
        if (create)
            m_player.reset(create());
        else
            qWarning("kelvo: sounds are off: %s", qPrintable(module.errorString()));
    }
    if (m_player)
        m_player->PlaySoundFile(path);
}

QString LazySoundPlayer::modulePathFor(const QString& applicationDir) {
    return QDir(applicationDir).absoluteFilePath(QStringLiteral("../lib/kelvo/kelvo-sound"));
}
