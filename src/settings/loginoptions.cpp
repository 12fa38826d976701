/*
 * Moves the login window's details between the settings file and the credential store. Reading
 * takes the user name first, then waits for the store's answer, and one shared record carries the
 * details into that callback. Saving runs straight through and ends with the two check-box values,
 * which the reading functions convert back to numbers.
 */
#include "settings/loginoptions.h"

#include "desktop/desktopservices.h"
#include "protocol/errorreporter.h"
#include "settings/inifile.h"
#include "wire/failure.h"
#include "wire/wirecodec.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace {

const QString Section = QStringLiteral("Login Options");
const QString UserKey = QStringLiteral("L-User");
const QString PasswordKey = QStringLiteral("L-Pass");
const QString HostKey = QStringLiteral("L-Host");
const QString CheckKey = QStringLiteral("L-Check");
const QString AutoConnectKey = QStringLiteral("L-Auto-Connect");

qint16 readCheckValue(const QString& file, const QString& key) {
    return ToInt16(ReadINI(Section, key, QStringLiteral("0"), file));
}

} // namespace

void ReadSavedLogin(const QString& settingsFile, CredentialStore& credentials,
                    ErrorReporter& reporter, QObject* context,
                    std::function<void(const SavedLogin&)> done) {
    // Shared with the callback, which keeps the record alive when the store answers after this
    // function has returned.
    auto login = std::make_shared<SavedLogin>();
    login->user = ReadINI(Section, UserKey, QString(), settingsFile);

    QPointer<QObject> alive(context);
    // The reporter is captured by reference and must outlive the store's answer; the path is
    // copied.
    credentials.readPassword([settingsFile, &reporter, alive, login,
                              done = std::move(done)](std::optional<QString> stored) {
        if (!alive)
            return;
        // A stored password that is empty still counts as an answer; only an absent one falls back
        // to the file.
        login->password = stored ? *stored : ReadINI(Section, PasswordKey, QString(), settingsFile);
        std::optional<Failure> failure;
        try {
            login->saveDetails = readCheckValue(settingsFile, CheckKey);
            login->autoLogin = readCheckValue(settingsFile, AutoConnectKey);
        } catch (const Failure& f) {
            failure = f;
        }
        done(*login);
        // The callback may have destroyed the context, so it is checked again before the reporter
        // is used.
        if (failure && alive)
            reporter.ReportError(*failure);
    });
}

void SaveLoginDetails(const QString& settingsFile, CredentialStore& credentials,
                      const LoginDetails& details, const QString& defaultServerHost) {
    // A grey box (2) takes the other branch and clears the saved details, just as 0 does.
    if (details.saveDetails == 1) {
        WriteINI(Section, UserKey, details.user, settingsFile);
        credentials.writePassword(details.password);
        WriteINI(Section, PasswordKey, QString(), settingsFile);
        WriteINI(Section, HostKey, details.host, settingsFile);
    } else {
        WriteINI(Section, UserKey, QString(), settingsFile);
        WriteINI(Section, PasswordKey, QString(), settingsFile);
        credentials.removePassword();
        WriteINI(Section, HostKey, defaultServerHost, settingsFile);
    }
    WriteINI(Section, AutoConnectKey, QString::number(details.autoLogin), settingsFile);
    WriteINI(Section, CheckKey, QString::number(details.saveDetails), settingsFile);
}

qint16 ReadAutoConnect(const QString& settingsFile) {
    return readCheckValue(settingsFile, AutoConnectKey);
}

bool IsAutoLoginAtStart(qint16 autoConnect) {
    return autoConnect == 1;
}
