#pragma once

#include "desktop/desktopservices.h"

#include <QString>

#include <memory>

// Event sounds with the audio stack loaded at the first sound. The Qt Multimedia player lives
// in the module kelvo-sound (SoundEffectPlayer), loaded when a sound file is first played, so
// a client that has played nothing yet does not carry the audio libraries. Without the module
// nothing plays, as on a machine without an audio device.
class LazySoundPlayer : public SoundPlayer {
public:
    // The name the module exports its player under: SoundPlayer* (*)().
    static constexpr char FactoryName[] = "kelvoCreateSoundPlayer";

    explicit LazySoundPlayer(QString modulePath);
    ~LazySoundPlayer() override;

    void PlaySoundFile(const QString& path) override;

    // The module is loaded and its player made.
    bool isLoaded() const { return m_player != nullptr; }

    // Where the module is, from the folder of the executable: ../lib/kelvo/kelvo-sound, in the
    // build tree and in an installed tree alike.
    static QString modulePathFor(const QString& applicationDir);

private:
    QString m_modulePath;
    bool m_loadTried = false;
    std::unique_ptr<SoundPlayer> m_player;
};
