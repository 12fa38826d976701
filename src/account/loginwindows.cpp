/*
 * Callers reach both windows through loginWindow() and registrationWindow(), which ask the window
 * list each time, so no pointer is kept here that could outlive a closed window. The creating
 * lambdas make the signal connections, so a new window is wired once and a window already open is
 * returned as it is.
 */
#include "account/loginwindows.h"

#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"
#include "protocol/sessionview.h"

LoginWindows::LoginWindows(const frmLogin::Services& login,
                           const frmRegistration::Services& registration, SessionView& view,
                           QObject* parent)
    : QObject(parent)
    , m_login(login)
    , m_registration(registration)
    , m_view(view) {}

frmLogin* LoginWindows::loginWindow() {
    return m_login.windows.single<frmLogin>([this] {
        auto* window = new frmLogin(m_login, m_view, m_view.ownerWindow());
        // The captured pointer is the sender itself, so it is valid whenever this lambda runs.
        connect(window, &frmLogin::createAccountRequested, this,
                [this, window] { openRegistration(*window); });
        connect(window, &frmLogin::loggedIn, this, &LoginWindows::loggedIn);
        return window;
    });
}

frmRegistration* LoginWindows::registrationWindow() {
    return m_registration.windows.single<frmRegistration>([this] {
        auto* window = new frmRegistration(m_registration, m_view, m_view.ownerWindow());
        // A hidden login window comes back when the user closes this one.
        connect(window, &frmRegistration::closedByUser, this,
                [this] { loginWindow()->startShowTimer(frmLogin::ReshowDelayMs); });
        return window;
    });
}

void LoginWindows::showLogin() {
    loginWindow()->showModal();
}

void LoginWindows::logInAutomatically() {
    // Fetched once, so that the show and the click act on the same window.
    frmLogin* login = loginWindow();
    login->showModeless();
    login->cmdLogin_Click();
}

void LoginWindows::openRegistration(frmLogin& login) {
    frmRegistration* registration = registrationWindow();
    // Hiding keeps the login window's object, so closing the registration window can bring it
    // back.
    login.hide();
    presentWindow(*registration);
}

void LoginWindows::CheckLogin(const QString& result) {
    loginWindow()->CheckLogin(result);
}

void LoginWindows::RegisterUser(const QString& result, const QString& url) {
    registrationWindow()->RegisterUser(result, url);
}
