#pragma once

// The login window and the registration window as the rest of the client reaches them: each
// the single one, owned by the main window and made when first needed (hidden) or again after
// it closed. "+LI" goes to the login window, "+RU" to the registration window, whether or not
// it is open. "Create &Account..." puts the registration window in the login window's place,
// and closing the registration window brings the login window back.

#include "account/frmlogin.h"
#include "account/frmregistration.h"
#include "desktop/windowlinks.h"
#include "protocol/serverrecordlistener.h"

#include <QObject>

class SessionView;

class LoginWindows : public QObject, public LoginLink, public ServerRecordListener {
    Q_OBJECT
public:
    // `view` is the main window's side of the session; its window owns both windows.
    LoginWindows(const frmLogin::Services& login, const frmRegistration::Services& registration,
                 SessionView& view, QObject* parent = nullptr);

    // The open window, or a new one (hidden).
    frmLogin* loginWindow();
    frmRegistration* registrationWindow();

    // LoginLink
    void showLogin() override;
    void logInAutomatically() override;

    // ServerRecordListener: "+LI" and "+RU".
    void CheckLogin(const QString& result) override;
    void RegisterUser(const QString& result, const QString& url) override;

Q_SIGNALS:
    // A login through the login window succeeded (frmLogin::loggedIn).
    void loggedIn(const QString& user, const QString& password, const QString& hostText);

private:
    void openRegistration(frmLogin& login);

    frmLogin::Services m_login;
    frmRegistration::Services m_registration;
    SessionView& m_view;
};
