/*
 * Fills the settings object from the settings file in one pass: the general options first, then
 * the sound paths, then the sound flags. Number reads go through one helper that catches a failure
 * per key, so a bad value does not stop the keys after it.
 */
#include "settings/clientsettings.h"

#include "desktop/apppaths.h"
#include "protocol/errorreporter.h"
#include "settings/historysetting.h"
#include "settings/inifile.h"
#include "settings/inlinetimes.h"
#include "settings/notificationsetting.h"
#include "wire/wirecodec.h"

namespace {

// Settings failures are reported without a routine name, like most of the client's.
const QString Routine;

// One check-box value: the whole number of the key, or a failure that leaves `target` as it
// was.
void loadNumber(qint16& target, const QString& file, const QString& section, const QString& key,
                const QString& defaultValue, ErrorReporter& reporter) {
    // The assignment is the last step inside the lambda, so a throw from the conversion leaves
    // target unwritten: a NewPM that does not convert stays 0 in a fresh ClientSettings, not the
    // default 1.
    reportFailure(reporter, Routine,
                  [&] { target = ToInt16(ReadINI(section, key, defaultValue, file)); });
}

} // namespace

void LoadClientSettings(ClientSettings& settings, const AppPaths& paths, ErrorReporter& reporter) {
    settings.SettingsFile = paths.settingsFile();
    // A reference to the member, so SettingsFile has to be set before the reads below.
    const QString& file = settings.SettingsFile;
    const QString settingsSection = QStringLiteral("Settings");
    const QString soundsSection = QStringLiteral("Sounds");

    loadNumber(settings.NewPM, file, settingsSection, QStringLiteral("NewPM"), QStringLiteral("1"),
               reporter);
    loadNumber(settings.MinTray, file, settingsSection, QStringLiteral("MinTray"),
               QStringLiteral("0"), reporter);
    loadNumber(settings.Emote, file, settingsSection, QStringLiteral("Emote"), QStringLiteral("1"),
               reporter);
    reportFailure(reporter, Routine, [&] { settings.InlineTimes = InlineTimes::read(file); });
    // Takes the current value and the reporter itself, hence no reportFailure around it.
    settings.Notify = NotificationSetting::load(file, settings.Notify, reporter);
    reportFailure(reporter, Routine, [&] { settings.KeepHistory = ReadKeepHistory(file); });

    // The paths are text and cannot fail; the files are not looked at until they play.
    const struct {
        const char* key;
        QString ClientSettings::*path;
    } sounds[] = {
        {"Enter", &ClientSettings::Enter},           {"Exit", &ClientSettings::Exit},
        {"ReceiveIM", &ClientSettings::ReceiveIM},   {"UserLogin", &ClientSettings::UserLogin},
        {"UserLogout", &ClientSettings::UserLogout},
    };
    for (const auto& sound : sounds) {
        const QString key = QString::fromLatin1(sound.key);
        // The key is used twice: as the entry's name in the file and to get the default path from
        // soundFile.
        settings.*sound.path = ReadINI(soundsSection, key, paths.soundFile(key), file);
    }

    const struct {
        const char* key;
        qint16 ClientSettings::*flag;
    } flags[] = {
        {"EnterEnabled", &ClientSettings::EnterEnabled},
        {"ExitEnabled", &ClientSettings::ExitEnabled},
        {"ReceiveIMEnabled", &ClientSettings::ReceiveIMEnabled},
        {"UserLoginEnabled", &ClientSettings::UserLoginEnabled},
        {"UserLogoutEnabled", &ClientSettings::UserLogoutEnabled},
    };
    for (const auto& flag : flags) {
        // The number is kept as converted, with no range check: a 2 stays 2, which does not count
        // as enabled.
        loadNumber(settings.*flag.flag, file, soundsSection, QString::fromLatin1(flag.key),
                   QStringLiteral("1"), reporter);
    }
}
