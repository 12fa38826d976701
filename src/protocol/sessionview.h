#pragma once

// What the login window and the connection-close path do to the main window: its status bar,
// its session commands, its buddy tree and its tray icon. The main window implements it; tests
// put a recording double in its place.

#include <QString>

class QWidget;

namespace ConnectionStatus {
inline const QString Disconnected = QStringLiteral("-> Disconnected");
inline const QString Connecting = QStringLiteral("-> Connecting....");
inline QString connectedAs(const QString& user) {
    return QStringLiteral("-> Connected [") + user + QLatin1Char(']');
}
} // namespace ConnectionStatus

// The tray images of the two session states.
namespace TrayImage {
inline constexpr int LoggedIn = 11;
inline constexpr int LoggedOut = 13;
} // namespace TrayImage

class SessionView {
public:
    virtual ~SessionView() = default;

    // The window that owns the login window and the session's message boxes.
    virtual QWidget* ownerWindow() = 0;
    // The status bar's one text.
    virtual void setConnectionStatus(const QString& text) = 0;
    // The "&Tools" menu.
    virtual void setToolsMenuEnabled(bool enabled) = 0;
    // The toolbar's "Add Contact" button, enabled after a login.
    virtual void setAddContactEnabled(bool enabled) = 0;
    // Every toolbar button disabled and "View Profile" hidden.
    virtual void disableToolbarButtons() = 0;
    // The buddy tree back to its two empty groups.
    virtual void ResetBuddyTree() = 0;
    // The tray icon's picture and tip (application title + " - " + state text).
    virtual void UpdateIcon(int image, const QString& stateText) = 0;
    // The one connection-close path.
    virtual void ConnSock_Close() = 0;
};
