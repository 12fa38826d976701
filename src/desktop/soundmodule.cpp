// The module kelvo-sound: the Qt Multimedia sound player, loaded by LazySoundPlayer at the
// first sound.

#include "desktop/soundeffectplayer.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT SoundPlayer* kelvoCreateSoundPlayer() {
    return new SoundEffectPlayer;
}
