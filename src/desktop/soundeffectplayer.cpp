#include "desktop/soundeffectplayer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <algorithm>

SoundEffectPlayer::SoundEffectPlayer(QObject* parent)
    : QObject(parent) {}

SoundEffectPlayer::~SoundEffectPlayer() {
    // Qt's sample cache cannot end while it is still decoding a sound: at program exit its
    // destructor and its loader thread wait for each other for ever. Sounds in flight get a
    // moment to finish loading first, so that the program does not hang on its way out.
    waitForLoads(LoadWaitMs);
}

bool SoundEffectPlayer::anyLoading() const {
    const QList<QSoundEffect*> effects = findChildren<QSoundEffect*>();
    return std::any_of(effects.begin(), effects.end(), [](const QSoundEffect* effect) {
        return effect->status() == QSoundEffect::Loading;
    });
}

void SoundEffectPlayer::waitForLoads(int timeoutMs) {
    if (!QCoreApplication::instance() || !anyLoading())
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (QSoundEffect* effect : findChildren<QSoundEffect*>()) {
        connect(effect, &QSoundEffect::statusChanged, &loop, [this, &loop] {
            if (!anyLoading())
                loop.quit();
        });
    }
    deadline.start(timeoutMs);
    loop.exec();
}

void SoundEffectPlayer::PlaySoundFile(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
        return;
    Entry& entry = effectFor(info.absoluteFilePath());
    switch (entry.effect->status()) {
    case QSoundEffect::Ready:
        entry.playWhenReady = false;
        entry.effect->play();
        break;
    case QSoundEffect::Error:
        // Not a sound the platform can play; try loading it afresh next time.
        entry.effect->setSource(QUrl());
        entry.effect->setSource(QUrl::fromLocalFile(entry.path));
        entry.playWhenReady = true;
        break;
    default:
        // Still loading (on a machine without an audio device it stays so): play when ready.
        entry.playWhenReady = true;
        break;
    }
}

QStringList SoundEffectPlayer::loadedPaths() const {
    QStringList paths;
    for (const Entry& entry : m_entries)
        paths << entry.path;
    return paths;
}

SoundEffectPlayer::Entry& SoundEffectPlayer::effectFor(const QString& path) {
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const Entry& entry) { return entry.path == path; });
    if (found != m_entries.end()) {
        std::rotate(m_entries.begin(), found, found + 1);
        return m_entries.front();
    }
    if (static_cast<int>(m_entries.size()) >= MaxEffects) {
        m_entries.back().effect->stop();
        m_entries.back().effect->deleteLater();
        m_entries.pop_back();
    }
    Entry entry;
    entry.path = path;
    entry.effect = new QSoundEffect(this);
    QSoundEffect* effect = entry.effect;
    connect(effect, &QSoundEffect::statusChanged, this,
            [this, effect] { onStatusChanged(effect); });
    effect->setSource(QUrl::fromLocalFile(path));
    m_entries.insert(m_entries.begin(), entry);
    return m_entries.front();
}

void SoundEffectPlayer::onStatusChanged(QSoundEffect* effect) {
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const Entry& entry) { return entry.effect == effect; });
    if (found == m_entries.end())
        return;
    if (effect->status() == QSoundEffect::Ready && found->playWhenReady) {
        found->playWhenReady = false;
        effect->play();
    } else if (effect->status() == QSoundEffect::Error) {
        found->playWhenReady = false;
    }
}
