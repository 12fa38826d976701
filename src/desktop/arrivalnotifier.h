#pragma once

// Desktop notifications of what arrives for a window the user is not in: through the desktop's
// notification service when it has one, else the tray's balloon when there is a tray, else
// nothing. Each shows the sender and the start of the text as plain text; clicking it opens
// the window. The user's setting turns them off.

#include "desktop/notifications.h"

#include <functional>
#include <memory>

class ArrivalNotifier : public ArrivalNotice {
public:
    // The start of a text that a notification shows, in characters (an ellipsis follows when
    // the text is longer).
    static constexpr int MaxBodyLength = 120;

    // `enabled` is asked at each arrival (the setting can change while the program runs).
    ArrivalNotifier(NotificationService& service, TrayBalloon& tray, std::function<bool()> enabled);
    // A click that comes after the notifier has gone (with the parts it opens) opens nothing.
    ~ArrivalNotifier() override;
    ArrivalNotifier(const ArrivalNotifier&) = delete;
    ArrivalNotifier& operator=(const ArrivalNotifier&) = delete;

    void arrived(const QString& key, const QString& sender, const QString& chatText,
                 std::function<void()> open) override;

    // The plain text a notification shows of a chat text: "%%" as spaces, line breaks and runs
    // of white space as one space, cut after MaxBodyLength characters (never inside a
    // surrogate pair) with an ellipsis.
    static QString bodyOf(const QString& chatText);

private:
    NotificationService& m_service;
    TrayBalloon& m_tray;
    std::function<bool()> m_enabled;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
