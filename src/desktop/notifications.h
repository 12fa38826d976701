#pragma once

// Telling the user of something that arrived for a window he is not in: the desktop's
// notification service, the tray's balloon where the desktop has no such service, and what
// the parts of the client call when a message or an invitation arrives.

#include <QObject>
#include <QString>

#include <functional>

// The desktop's notification popups. `key` names what a popup is about (one conversation,
// the offline messages, one invitation): a newer popup with the same key replaces an older
// one still shown, so that a burst of lines shows one popup, not a pile.
class NotificationService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False when no notification service answers on this desktop.
    virtual bool isAvailable() = 0;
    // Shows `summary` and `body` (plain text); `clicked` runs when the user clicks the popup.
    virtual void show(const QString& key, const QString& summary, const QString& body,
                      std::function<void()> clicked) = 0;
};

// The tray icon's balloon, for desktops without a notification service.
class TrayBalloon {
public:
    virtual ~TrayBalloon() = default;
    // True while a balloon can be shown: the desktop has a tray and the icon is in it.
    virtual bool canShowBalloon() const = 0;
    // Shows `title` and `text` (plain text); `clicked` runs when the user clicks the balloon.
    virtual void showBalloon(const QString& title, const QString& text,
                             std::function<void()> clicked) = 0;
};

// What the parts of the client call when a message or an invitation arrives for a window that
// is not the active one: `sender` and the chat text, and how to open that window.
class ArrivalNotice {
public:
    virtual ~ArrivalNotice() = default;
    virtual void arrived(const QString& key, const QString& sender, const QString& chatText,
                         std::function<void()> open) = 0;
};
