#pragma once

// The client harness as the account, server-list and settings windows see it: no main
// window, the recording view in its place, logged out.

#include "support/clientharness.h"

class WindowTestContext : public ClientHarness {
public:
    WindowTestContext()
        : ClientHarness(QStringLiteral("localhost")) {
        view.status = ConnectionStatus::Disconnected;
    }

    // Where the settings file and the server list live.
    QString settingsFile() const { return context.paths.settingsFile(); }
    QString serverListFile() const { return context.paths.serverListFile(); }
};
