#pragma once

// The client harness as the account, server-list and settings windows see it: no main
// window, the recording view in its place, logged out.

#include "account/frmregistration.h"
#include "protocol/frmlogin.h"
#include "support/clientharness.h"

class WindowTestContext : public ClientHarness {
public:
    WindowTestContext()
        : ClientHarness(QStringLiteral("localhost")) {
        view.status = ConnectionStatus::Disconnected;
    }

    // As main wires them: the single registration window and the login window, both owned
    // by the main window, and the dispatcher's "+RU".
    void wireRegistration() {
        windows.setFactory<frmRegistration>(
            [this] { return new frmRegistration(context, view, view.owner.get()); });
        windows.setFactory<frmLogin>(
            [this] { return new frmLogin(context, view, view.owner.get()); });
        dispatcher.addListener(registrationAnswers);
    }

    // "+RU" as the program takes it.
    struct RegistrationAnswers : ServerRecordListener {
        explicit RegistrationAnswers(WindowRegistry& windows)
            : windows(windows) {}
        void RegisterUser(const QString& result, const QString& url) override {
            frmRegistration::deliverAnswer(windows, result, url);
        }
        WindowRegistry& windows;
    } registrationAnswers{windows};

    // Where the settings file and the server list live.
    QString settingsFile() const { return context.paths.settingsFile(); }
    QString serverListFile() const { return context.paths.serverListFile(); }
};
