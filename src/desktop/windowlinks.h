#pragma once

// What the windows of one part of the client may ask of another part: small typed links,
// each implemented by the part that owns the windows concerned and handed by the client's
// composition (app/) to the windows that use it. A window never looks another window up by
// its objectName, nor a factory by a string.

#include <QString>

class QWidget;

// Starts the conversation with a user: the user's PM window, opened or brought forward.
class ConversationLink {
public:
    virtual ~ConversationLink() = default;
    virtual void OpenPMWindow(const QString& user) = 0;
    // Answers a message the user received while away: the sender's PM window, opened or
    // brought forward, showing the message answered (its chat text, and the time it was sent
    // as the server wrote it).
    virtual void replyTo(const QString& user, const QString& /*chatText*/,
                         const QString& /*timeSent*/) {
        OpenPMWindow(user);
    }
};

// The buddy dialogs of the main window's buddy list.
class BuddyDialogLink {
public:
    virtual ~BuddyDialogLink() = default;
    // "Add A Buddy", standing on its own, with `name` in its user-name box when one is given.
    virtual void openAddBuddy(const QString& name = QString()) = 0;
    // "Open A PM Window", owned by `owner`, or standing on its own when `owner` is null.
    virtual void openSendPM(QWidget* owner) = 0;
};

// The program's help window (at its index) and its about box, for the window that asks.
class HelpLink {
public:
    virtual ~HelpLink() = default;
    virtual void showHelp(QWidget* owner) = 0;
    virtual void showAbout(QWidget* owner) = 0;
};

// Whether the commands that open a user's profile page are shown: the main window shows
// them while the server offers a profile site.
class ProfileLink {
public:
    virtual ~ProfileLink() = default;
    virtual bool profilesShown() const = 0;
};

// The settings dialog and the server list editor, owned by `owner`.
class SettingsLink {
public:
    virtual ~SettingsLink() = default;
    virtual void openSettings(QWidget* owner) = 0;
    virtual void openServerList(QWidget* owner) = 0;
};

// The login window: shown application-modal over its owner, or shown modeless and logging
// in at once with the saved details (automatic login at start).
class LoginLink {
public:
    virtual ~LoginLink() = default;
    virtual void showLogin() = 0;
    virtual void logInAutomatically() = 0;
};

// The user search window.
class SearchLink {
public:
    virtual ~SearchLink() = default;
    virtual void openSearchUsers() = 0;
};

// The offline messages window, loaded for the user logged in.
class OfflineLink {
public:
    virtual ~OfflineLink() = default;
    virtual void openOfflineMessages() = 0;
};

// "Open Conference Room", owned by `owner`.
class ConferenceLink {
public:
    virtual ~ConferenceLink() = default;
    virtual void openConferenceRoom(QWidget* owner) = 0;
};

// The history window: its list of conversations, or open at the conversation with a user or
// in a room.
class HistoryLink {
public:
    virtual ~HistoryLink() = default;
    virtual void openHistory() = 0;
    virtual void openPrivateHistory(const QString& user) = 0;
    virtual void openRoomHistory(const QString& room) = 0;
};
