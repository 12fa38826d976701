#pragma once

// The conference subsystem on the client harness: a stand-in for the main window (with the
// harness's buddy list as its tree), the conference windows and handlers installed as the
// program installs them, and a peer on 127.0.0.1 in the server's place that receives the
// exact bytes the client sends.

#include "conference/conference.h"
#include "support/clientharness.h"
#include "wire/wirecodec.h"

#include <QStringList>
#include <QWidget>

#include <memory>

namespace ConferenceTest {

struct Harness : ClientHarness {
    Harness()
        : ClientHarness(QStringLiteral("localhost")) {
        settings().SettingsFile = paths.settingsFile();
        settings().Enter = QStringLiteral("/sounds/Enter.wav");
        settings().Exit = QStringLiteral("/sounds/Exit.wav");
        mainWindow.setObjectName(QStringLiteral("frmMain"));
        ConferenceLinks links;
        links.buddies = &buddies.model();
        links.mainWindow = &mainWindow;
        links.conversations = &conversations;
        links.profiles = &profiles;
        links.help = &help;
        conference = std::make_unique<Conference>(
            ConferenceServices{paths, clientSettings, messages, reporter, sounds, beeper, urls,
                               clock, ctlCD, session, windows},
            links);
        dispatcher.addListener(*conference);
        reporter.setOwner(&mainWindow);
        buddies.ResetBuddyTree();
    }

    ~Harness() override {
        // Windows first: they hold references into the harness and the conference.
        closeAll();
        conference.reset();
    }

    // A logged-in session on the local peer.
    bool connect(const QString& user = QStringLiteral("alice1"), qint16 maxConfUsers = 10) {
        if (!logIn(peer, user))
            return false;
        session.setMaxConfUsers(maxConfUsers);
        return true;
    }

    // Everything the client has sent since the last call.
    QByteArray sent() { return sentTo(peer); }

    // Server records through the real dispatcher.
    void receive(const QString& code, const QStringList& fields) {
        // The separator after the record completes it at once; the next arrival then goes on
        // from that separator.
        QString text = Wire::buildRecord(code, fields);
        if (m_endedWithSeparator)
            text.remove(0, Wire::RecordSeparator.size());
        m_endedWithSeparator = true;
        dispatcher.DataArrival(Wire::toWire(text + Wire::RecordSeparator));
        waitUntil([&] { return !dispatcher.isBusy(); });
    }

    void addOnlineBuddy(const QString& name) {
        model().addBuddy(true, name, model().nextNodeKeySerial());
    }
    void addOfflineBuddy(const QString& name) {
        model().addBuddy(false, name, model().nextNodeKeySerial());
    }

    // Whether the main window shows View Profile; the members whose conversation was asked
    // for; the windows that asked for help.
    void setViewProfileVisible(bool visible) { profiles.shown = visible; }
    const QStringList& pmOpened() const { return conversations.opened; }
    const QList<QWidget*>& helpOwners() const { return help.helpOwners; }

    QWidget mainWindow;
    FixedProfileLink profiles;
    RecordingConversationLink conversations;
    WireRecorder peer;
    std::unique_ptr<Conference> conference;

private:
    bool m_endedWithSeparator = false;
};

} // namespace ConferenceTest
