#pragma once

// Recording stand-ins for the main window's parts: its side of the session's paths (for the
// windows tested without the real main window) and its icon in the notification area.

#include "contacts/trayicon.h"
#include "protocol/sessionview.h"

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class BuddyTreeModel;
class Dispatcher;
class Session;
class WindowList;

// Records what the login and registration windows and the connection-close path do to the
// main window. The buddy tree is reset for real, and ConnSock_Close runs the real
// connection-close path over this view, as the main window does.
class RecordingSessionView : public SessionView {
public:
    RecordingSessionView(Session& session, Dispatcher& dispatcher, WindowList& windows,
                         BuddyTreeModel& buddies)
        : m_session(session)
        , m_dispatcher(dispatcher)
        , m_windows(windows)
        , m_buddies(buddies) {}

    QWidget* ownerWindow() override { return owner.get(); }
    void setConnectionStatus(const QString& text) override { status = text; }
    void setToolsMenuEnabled(bool enabled) override { toolsEnabled = enabled; }
    void setAddContactEnabled(bool enabled) override { addContactEnabled = enabled; }
    void disableToolbarButtons() override { ++toolbarDisabled; }
    void ResetBuddyTree() override;
    void UpdateIcon(int image, const QString& stateText) override {
        trayImage = image;
        trayState = stateText;
    }
    void ConnSock_Close() override;

    // The main window's place as the owner of the windows it opens.
    std::unique_ptr<QWidget> owner = std::make_unique<QWidget>();
    QString status;
    bool toolsEnabled = false;
    bool addContactEnabled = false;
    int toolbarDisabled = 0;
    int trayImage = 0;
    QString trayState;
    int closePathRuns = 0;

private:
    Session& m_session;
    Dispatcher& m_dispatcher;
    WindowList& m_windows;
    BuddyTreeModel& m_buddies;
};

// Records what the main window does to its tray icon and the balloons shown on it; `available`
// says whether the desktop has a notification area (and so balloons, while the icon is shown).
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
    bool canShowBalloon() const override { return available && shown; }
    void showBalloon(const QString& title, const QString& text,
                     std::function<void()> clicked) override {
        balloons.append({title, text});
        balloonClicked = std::move(clicked);
    }
    // A mouse event on the icon.
    void activate(QSystemTrayIcon::ActivationReason reason) { Q_EMIT activated(reason); }
    // A click on the balloon shown last.
    void clickBalloon() {
        if (balloonClicked)
            balloonClicked();
    }

    struct Balloon {
        QString title;
        QString text;
    };

    bool available = false;
    bool shown = false;
    bool hasPicture = false;
    int image = 0;
    QString tip;
    int adds = 0;
    int modifies = 0;
    int removes = 0;
    QPointer<QMenu> menu;
    QList<Balloon> balloons;
    std::function<void()> balloonClicked;
};
