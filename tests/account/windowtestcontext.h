#pragma once

// The client context a window test hands to the window under test: the user's files in a
// temporary folder, the repository's resources, the recording doubles of every platform
// service, and a real dispatcher, session and window registry. A recording main window
// (SessionView) stands in for frmMain.

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "desktop/commondialog.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "support/fakedesktop.h"
#include "support/recordingmessageservice.h"
#include "support/testsupport.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

// Records what the session's paths do to the main window.
class RecordingSessionView : public SessionView {
public:
    QWidget* ownerWindow() override { return owner.get(); }
    void setConnectionStatus(const QString& text) override { status = text; }
    void setToolsMenuEnabled(bool enabled) override { toolsEnabled = enabled; }
    void setAddContactEnabled(bool enabled) override { addContactEnabled = enabled; }
    void disableToolbarButtons() override {}
    void ResetBuddyTree() override {}
    void UpdateIcon(int image, const QString& stateText) override {
        trayImage = image;
        trayState = stateText;
    }
    void ConnSock_Close() override {
        ++closePathRuns;
        if (session) {
            session->closeSocket();
            session->clearState();
        }
        status = ConnectionStatus::Disconnected;
    }

    std::unique_ptr<QWidget> owner = std::make_unique<QWidget>();
    Session* session = nullptr;
    QString status = ConnectionStatus::Disconnected;
    bool toolsEnabled = false;
    bool addContactEnabled = false;
    int trayImage = 0;
    QString trayState;
    int closePathRuns = 0;
};

class WindowTestContext {
public:
    WindowTestContext()
        : reporter(messages)
        , ctlCD(fileDialogs)
        , dispatcher(messages, reporter)
        , session(dispatcher)
        , ctx{paths(),
              QStringLiteral("localhost"),
              QStringLiteral("localhost"),
              ClientSettings(),
              messages,
              reporter,
              sounds,
              beeper,
              urls,
              credentials,
              clock,
              ctlCD,
              dispatcher,
              session,
              windows} {
        view.session = &session;
        reporter.setNotConnectedHandler([this] { view.ConnSock_Close(); });
    }

    // Where the settings file and the server list live.
    QString settingsFile() const { return ctx.paths.settingsFile(); }
    QString serverListFile() const { return ctx.paths.serverListFile(); }

    QTemporaryDir home;
    RecordingMessageService messages;
    ErrorReporter reporter;
    RecordingSoundPlayer sounds;
    RecordingBeeper beeper;
    RecordingUrlOpener urls;
    MemoryCredentialStore credentials;
    FixedClock clock;
    ScriptedFileDialogBackend fileDialogs;
    CommonDialog ctlCD;
    Dispatcher dispatcher;
    Session session;
    WindowRegistry windows;
    RecordingSessionView view;
    ClientContext ctx;

private:
    AppPaths paths() const {
        AppPaths p;
        p.resourceDir = TestSupport::sourceDir() + QStringLiteral("/share");
        p.configDir = home.path();
        p.dataDir = home.path();
        return p;
    }
};
