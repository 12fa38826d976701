#pragma once

// The client harness as the account, server-list and settings windows see it: no main
// window, the recording view in its place, logged out.

#include "account/loginwindows.h"
#include "settings/frmsettings.h"
#include "settings/frmsrvlst.h"
#include "support/clientharness.h"

#include <memory>

class WindowTestContext : public ClientHarness {
public:
    WindowTestContext()
        : ClientHarness(QStringLiteral("localhost")) {
        view.status = ConnectionStatus::Disconnected;
    }
    ~WindowTestContext() override {
        closeAll();
        accounts.reset();
    }

    // As the program wires them: the single login and registration windows, both owned by the
    // main window's place, and the dispatcher's "+RU".
    void wireRegistration() {
        accounts = std::make_unique<LoginWindows>(
            frmLogin::Services{chatServerHost, defaultServerHost, paths, messages, reporter, beeper,
                               urls, credentials, session, dispatcher, windows},
            frmRegistration::Services{chatServerHost, messages, reporter, session, dispatcher,
                                      windows},
            view);
        dispatcher.addListener(registrationAnswers);
    }

    // What the settings dialog and the server list editor use.
    frmSettings::Services settingsServices() {
        return {paths, clientSettings, beeper, ctlCD, windows};
    }
    frmSrvLst::Services serverListServices() {
        return {paths, messages, reporter, session, windows};
    }

    // "+RU" as the program takes it (and nothing else: "+LI" is each test's own).
    struct RegistrationAnswers : ServerRecordListener {
        explicit RegistrationAnswers(WindowTestContext& t)
            : t(t) {}
        void RegisterUser(const QString& result, const QString& url) override {
            t.accounts->RegisterUser(result, url);
        }
        WindowTestContext& t;
    } registrationAnswers{*this};

    // Where the settings file and the server list live.
    QString settingsFile() const { return paths.settingsFile(); }
    QString serverListFile() const { return paths.serverListFile(); }

    std::unique_ptr<LoginWindows> accounts;
};
