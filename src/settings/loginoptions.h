#pragma once

// The "Login Options" keys of the settings file: the details the login window shows when it
// opens, their saving after each accepted login, and the automatic login at start. The saved
// password lives in the protected credential store, never in the file: "L-Pass" is only read
// (when the store holds no password) and is always written empty.

#include <QString>

#include <functional>
#include <optional>

class CredentialStore;
class ErrorReporter;
class QObject;

// What the login window puts into its boxes when it loads, in the order it fills them.
struct SavedLogin {
    QString user;                      // "L-User"
    QString password;                  // the credential store's entry, else "L-Pass"
    std::optional<qint16> saveDetails; // "L-Check": "Save Details On Login"
    std::optional<qint16> autoLogin;   // "L-Auto-Connect": "Auto Login"
};

// Reads the saved login details in the login window's order: "L-User"; the password from
// `credentials`, or "L-Pass" when the store holds none; "L-Check"; "L-Auto-Connect". The store
// answers through a callback, at once or later, so the details are handed to `done` once they
// are all read; when `context` is destroyed before that, nothing is called. A check-box value
// that is not a number ends the reading: it and the values after it stay unset, and right
// after `done` has filled the boxes already read, the failure goes to `reporter`.
void ReadSavedLogin(const QString& settingsFile, CredentialStore& credentials,
                    ErrorReporter& reporter, QObject* context,
                    std::function<void(const SavedLogin&)> done);

// The login window's boxes at the moment the server accepted the login.
struct LoginDetails {
    QString user;
    QString password;
    QString host;
    qint16 saveDetails = 0; // check-box value of "Save Details On Login" (0, 1, or 2 for grey)
    qint16 autoLogin = 0;   // check-box value of "Auto Login"
};

// Saves the details after an accepted login, in this order. With "Save Details On Login"
// checked (exactly 1): "L-User" <- the user name, the password into `credentials`, "L-Pass"
// <- "", "L-Host" <- the host. Otherwise "L-User" and "L-Pass" <- "", the stored password is
// removed and "L-Host" <- `defaultServerHost`. Then "L-Auto-Connect" and "L-Check" <- the two
// check-box values as digits. Write failures are not reported (no caller acts on them).
void SaveLoginDetails(const QString& settingsFile, CredentialStore& credentials,
                      const LoginDetails& details, const QString& defaultServerHost);

// "L-Auto-Connect" as a whole number (default 0); the program logs in by itself at start only
// when it is exactly 1. Throws Failure when the value is not a number.
qint16 ReadAutoConnect(const QString& settingsFile);
bool IsAutoLoginAtStart(qint16 autoConnect);
