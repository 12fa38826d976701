#pragma once

// The main window's icon in the desktop's notification area, and its balloon (the desktop
// notifications' way out where the desktop has no notification service). The main window
// talks to this interface; SystemTrayIcon is the real one, the tests use a recording double.

#include "desktop/notifications.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class QIcon;
class QMenu;

class TrayIcon : public QObject, public TrayBalloon {
    Q_OBJECT
public:
    using QObject::QObject;

    // False when the desktop has no notification area: nothing the icon offers can be reached,
    // so the main window must never hide itself into it.
    virtual bool isAvailable() const = 0;
    // Adds the icon (image number and its picture) with its tip.
    virtual void add(int image, const QIcon& icon, const QString& tip) = 0;
    // Changes the picture and tip of the added icon.
    virtual void modify(int image, const QIcon& icon, const QString& tip) = 0;
    virtual void remove() = 0;
    // The menu the icon offers on the context click (the desktop shows it).
    virtual void setMenu(QMenu* menu) = 0;

    // The tip: application title + " - " + state text, cut to the 63 characters that fit the
    // platform's 64-character field with its terminator.
    static QString tipFor(const QString& stateText);
    static constexpr int MaxTipLength = 63;
    // The same, with a second line counting the unread conversations when there are any.
    static QString tipFor(const QString& stateText, int unreadConversations);
    // "1 unread conversation", "2 unread conversations".
    static QString unreadText(int unreadConversations);

Q_SIGNALS:
    // A mouse event on the icon: Trigger or DoubleClick restore the window; Context comes with
    // the menu.
    void activated(QSystemTrayIcon::ActivationReason reason);
};

class SystemTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject* parent = nullptr);

    bool isAvailable() const override;
    void add(int image, const QIcon& icon, const QString& tip) override;
    void modify(int image, const QIcon& icon, const QString& tip) override;
    void remove() override;
    void setMenu(QMenu* menu) override;
    bool canShowBalloon() const override;
    void showBalloon(const QString& title, const QString& text,
                     std::function<void()> clicked) override;

private:
    static constexpr int TrayRecheckMs = 1000;
    QSystemTrayIcon m_icon;
    std::function<void()> m_balloonClicked; // of the balloon shown last
    mutable QElapsedTimer m_trayChecked;
    mutable bool m_trayAvailable = false;
};
