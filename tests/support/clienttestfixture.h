#pragma once

// The client harness as the offline messages and user search windows see them: the offline
// messages and the user search parts, OpenPMWindow noted as it is called, the reports shown.

#include "account/usersearch.h"
#include "offline/offlinemessages.h"
#include "support/clientharness.h"

#include <QSignalSpy>
#include <QStringList>

struct ClientTestFixture : ClientHarness {
    ClientTestFixture()
        : ClientHarness(QStringLiteral("127.0.0.1")) {
        settings().SettingsFile = paths.settingsFile();
        buddies.ResetBuddyTree();
        // OpenPMWindow, noting every user it is called for.
        conversations.then = [this](const QString& user) { pm.OpenPMWindow(user); };
    }
    ~ClientTestFixture() override { closeAll(); }

    // Every report box shown so far (style 48).
    QStringList reports() const { return messages.warnings(); }

    // Waits for the dispatcher to handle everything it holds.
    bool dispatch(const QByteArray& bytes, int timeoutMs = 10000) {
        QSignalSpy drained(&dispatcher, &Dispatcher::drained);
        dispatcher.DataArrival(bytes);
        return drained.count() > 0 || drained.wait(timeoutMs);
    }

    // The users whose conversation the windows asked for.
    const QStringList& pmOpened() const { return conversations.opened; }

    RecordingConversationLink conversations;
    OfflineMessages offline{offlineServices(), clock, conversations};
    UserSearch search{{messages, reporter, beeper, urls, session, windows},
                      {conversations, buddyDialogs}};
};
