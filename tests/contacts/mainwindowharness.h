#pragma once

// The real main window with every platform service replaced by a recording double, wired the
// way the program wires it; plus a recording tray icon, a scripted IM server on 127.0.0.1 and
// a wait that runs the event loop until a condition holds (never a sleep, never a
// processEvents loop).

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "contacts/buddylist.h"
#include "contacts/frmmain.h"
#include "contacts/mainwiring.h"
#include "contacts/trayicon.h"
#include "desktop/commondialog.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/frmlogin.h"
#include "protocol/session.h"
#include "protocol/wirecodec.h"
#include "settings/inifile.h"
#include "support/fakedesktop.h"
#include "support/recordingmessageservice.h"
#include "support/testsupport.h"

#include <QEventLoop>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

// Runs the event loop until `done` holds or `timeoutMs` pass; true when it holds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

// Records what the main window does to its tray icon; `available` says whether the desktop
// has a notification area.
class RecordingTrayIcon : public TrayIcon {
public:
    bool isAvailable() const override { return available; }
    void add(int image_, const QIcon& icon, const QString& tip_) override {
        ++adds;
        shown = true;
        image = image_;
        tip = tip_;
        hasPicture = !icon.isNull();
    }
    void modify(int image_, const QIcon& icon, const QString& tip_) override {
        ++modifies;
        image = image_;
        tip = tip_;
        hasPicture = !icon.isNull();
    }
    void remove() override {
        ++removes;
        shown = false;
    }
    void setMenu(QMenu* menu_) override { menu = menu_; }
    // A mouse event on the icon.
    void activate(QSystemTrayIcon::ActivationReason reason) { Q_EMIT activated(reason); }

    bool available = false;
    bool shown = false;
    bool hasPicture = false;
    int image = 0;
    QString tip;
    int adds = 0;
    int modifies = 0;
    int removes = 0;
    QPointer<QMenu> menu;
};

// One scripted IM server: listens on a free 127.0.0.1 port, takes one client at a time,
// keeps every byte the client sends and writes what the test tells it to.
class FakeImServer : public QObject {
public:
    FakeImServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = m_server.nextPendingConnection()) {
                ++connections;
                m_client = next;
                QObject::connect(next, &QTcpSocket::readyRead, this,
                                 [this, next] { received += next->readAll(); });
                QObject::connect(next, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString hostText() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    bool hasClient() const {
        return m_client && m_client->state() == QAbstractSocket::ConnectedState;
    }
    bool waitForClient(int timeoutMs = 5000) {
        return waitUntil([this] { return hasClient(); }, timeoutMs);
    }
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000) {
        return waitUntil([&] { return received.contains(bytes); }, timeoutMs);
    }
    bool waitForDisconnect(int timeoutMs = 5000) {
        return waitUntil([this] { return disconnects > 0; }, timeoutMs);
    }
    void send(const QByteArray& bytes) {
        if (m_client) {
            m_client->write(bytes);
            m_client->flush();
        }
    }
    // One server record, framed as the server frames it.
    void sendRecord(const QString& code, const QStringList& fields) {
        send(Wire::toWire(Wire::buildRecord(code, fields)));
    }
    void closeClient() {
        if (m_client)
            m_client->disconnectFromHost();
    }

    QByteArray received;
    int connections = 0;
    int disconnects = 0;

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
};

// A recording double of the desktop's file dialogs is not needed by these windows, but the
// context holds the shared dialog object.
struct MainWindowHarness {
    explicit MainWindowHarness(const QString& chatServerHost = QStringLiteral("127.0.0.1:1")) {
        paths.resourceDir = TestSupport::sourceDir() + QStringLiteral("/share");
        paths.configDir = home.path();
        paths.dataDir = home.path();
        context = std::make_unique<ClientContext>(
            ClientContext{paths, chatServerHost, QStringLiteral("localhost"), ClientSettings{},
                          messages, reporter, sounds, beeper, urls, credentials, clock, ctlCD,
                          dispatcher, session, windows});
        buddies = std::make_unique<BuddyList>(session, reporter, context->settings, sounds, clock);
    }
    ~MainWindowHarness() {
        delete main.data();
        for (QWidget* window : windows.openWindows())
            delete window;
    }

    // The main window, wired as the program wires it (not yet loaded).
    frmMain* create() {
        main = new frmMain(*context, *buddies, tray);
        WireMainWindow(*context, *buddies, *main);
        return main;
    }
    // Created and loaded: the whole start-up sequence.
    frmMain* start() {
        create();
        loaded = main->Form_Load();
        return main;
    }

    void writeSetting(const QString& section, const QString& key, const QString& value) {
        WriteINI(section, key, value, paths.settingsFile());
    }
    QString readSetting(const QString& section, const QString& key,
                        const QString& fallback = QStringLiteral("<none>")) const {
        return ReadINI(section, key, fallback, paths.settingsFile());
    }

    frmLogin* login() const { return windows.find<frmLogin>(); }
    BuddyTreeModel& model() { return buddies->model(); }

    QTemporaryDir home;
    AppPaths paths;
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    RecordingSoundPlayer sounds;
    RecordingBeeper beeper;
    RecordingUrlOpener urls;
    MemoryCredentialStore credentials;
    FixedClock clock;
    ScriptedFileDialogBackend fileDialogs;
    CommonDialog ctlCD{fileDialogs};
    Dispatcher dispatcher{messages, reporter};
    Session session{dispatcher};
    WindowRegistry windows;
    std::unique_ptr<ClientContext> context;
    std::unique_ptr<BuddyList> buddies;
    RecordingTrayIcon tray;
    QPointer<frmMain> main;
    bool loaded = false;
};
