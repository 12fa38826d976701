#pragma once

#include "desktop/desktopservices.h"

#include <QObject>
#include <QStringList>

#include <vector>

class QSoundEffect;

// Event sounds through QSoundEffect. Each path keeps one loaded effect, reused for the next
// play; at most `MaxEffects` stay loaded (the five event sounds), the least recently played
// going first. Playing never waits: an effect still loading plays once it is ready, and a
// missing file, an unreadable file or a machine without an audio device play nothing.
class SoundEffectPlayer : public QObject, public SoundPlayer {
    Q_OBJECT
public:
    static constexpr int MaxEffects = 5;
    // How long going away waits for sounds still being loaded.
    static constexpr int LoadWaitMs = 500;

    explicit SoundEffectPlayer(QObject* parent = nullptr);
    ~SoundEffectPlayer() override;

    void PlaySoundFile(const QString& path) override;

    // The paths whose effects are loaded, most recently played first.
    QStringList loadedPaths() const;

private:
    struct Entry {
        QString path;
        QSoundEffect* effect = nullptr;
        bool playWhenReady = false;
    };

    Entry& effectFor(const QString& path);
    bool anyLoading() const;
    void waitForLoads(int timeoutMs);
    void onStatusChanged(QSoundEffect* effect);

    std::vector<Entry> m_entries; // most recently played first
};
