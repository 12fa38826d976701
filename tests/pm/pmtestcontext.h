#pragma once

// The PM windows and the buddy dialogs on the client harness, wired as the program wires
// them: the window registry with the dialogs' factories, the dispatcher's "+PM" going to
// HandlePM, the PM windows' help noted. A scripted IM server on 127.0.0.1 keeps every byte
// the client sends.

#include "contacts/frmaddbuddy.h"
#include "contacts/frmsendpm.h"
#include "messaging/frmpm.h"
#include "protocol/connectionclose.h"
#include "protocol/wirecodec.h"
#include "settings/inifile.h"
#include "support/clientharness.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>

namespace PMTest {

// A scripted IM server: one client at a time, every received byte kept.
class FakeImServer : public QObject {
public:
    FakeImServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = m_server.nextPendingConnection()) {
                m_client = next;
                QObject::connect(next, &QTcpSocket::readyRead, this,
                                 [this, next] { received += next->readAll(); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString hostText() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    bool hasClient() const {
        return m_client && m_client->state() == QAbstractSocket::ConnectedState;
    }
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000) {
        return waitUntil([&] { return received.contains(bytes); }, timeoutMs);
    }
    void sendRecord(const QString& code, const QStringList& fields) {
        if (m_client) {
            m_client->write(Wire::toWire(Wire::buildRecord(code, fields)));
            m_client->flush();
        }
    }

    QByteArray received;

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
};

struct PMTestContext : ClientHarness {
    PMTestContext() {
        settings().SettingsFile = context.paths.settingsFile();
        settings().ReceiveIM = context.paths.soundFile(QStringLiteral("ReceiveIM"));
        buddies.ResetBuddyTree();
        pm.setHelpViewer([this](QWidget* owner) { helpOwners << owner; });
        dispatcher.handlers().HandlePM = [this](const QString& from, const QString& text,
                                                const QString& font, const QString& size,
                                                const QString& style) {
            pm.HandlePM(from, text, font, size, style);
        };
        windows.setFactory(frmAddBuddy::FormName,
                           [this] { return new frmAddBuddy(context, model()); });
        windows.setFactory(frmSendPM::FormName, [this] {
            return new frmSendPM(context, model(), nullptr,
                                 [this](const QString& user) { pm.OpenPMWindow(user); });
        });
    }
    ~PMTestContext() override {
        closeAll();
        for (const QPointer<QWidget>& window : extraWindows)
            delete window.data();
    }

    // Connects the session to `server` and logs in as `user` (no login dialog: the session
    // state as a successful login leaves it).
    bool logIn(FakeImServer& server, const QString& user) {
        session.connectToHost(server.hostText());
        if (!waitUntil([&] { return session.isConnected() && server.hasClient(); }))
            return false;
        session.setCurrentUser(user);
        return true;
    }

    // The open PM windows, oldest first.
    QList<frmPM*> pmWindows() const {
        QList<frmPM*> all;
        for (QWidget* window : windows.openWindows()) {
            if (auto* pmWindow = qobject_cast<frmPM*>(window))
                all << pmWindow;
        }
        return all;
    }

    QList<QWidget*> helpOwners;
    QList<QPointer<QWidget>> extraWindows;
};

} // namespace PMTest
