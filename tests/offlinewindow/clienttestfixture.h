#pragma once

// The client harness as the offline messages and user search windows see it: the add-buddy
// dialog from the registry, OpenPMWindow noted as it is called, the reports shown.

#include "contacts/frmaddbuddy.h"
#include "support/clientharness.h"

#include <QSignalSpy>
#include <QStringList>

#include <functional>

struct ClientTestFixture : ClientHarness {
    ClientTestFixture()
        : ClientHarness(QStringLiteral("127.0.0.1")) {
        settings().SettingsFile = context.paths.settingsFile();
        buddies.ResetBuddyTree();
        windows.setFactory(frmAddBuddy::FormName,
                           [this]() -> QWidget* { return new frmAddBuddy(context, model()); });
    }

    // Every report box shown so far (style 48).
    QStringList reports() const { return messages.warnings(); }

    // OpenPMWindow, noting every user it is called for.
    std::function<void(const QString&)> pmOpener() {
        return [this](const QString& user) {
            pmOpened << user;
            pm.OpenPMWindow(user);
        };
    }

    // Waits for the dispatcher to handle everything it holds.
    bool dispatch(const QByteArray& bytes, int timeoutMs = 10000) {
        QSignalSpy drained(&dispatcher, &Dispatcher::drained);
        dispatcher.DataArrival(bytes);
        return drained.count() > 0 || drained.wait(timeoutMs);
    }

    QStringList pmOpened;
};
