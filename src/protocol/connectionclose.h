#pragma once

// The connection-close path: every way a session ends (the server closing the connection, a
// failed or timed-out login, "Log in / Log out", closing the main window, a send on a socket
// that is not connected) runs these steps, in order. Each step that fails is passed over and
// the next one runs, so a half-gone window never keeps the client from its logged-out state.

#include <QList>

#include <functional>

class Dispatcher;
class Session;
class SessionView;
class SessionWindow;

// The open conversation windows, in the order they were opened, at the moment they are told.
using SessionWindows = std::function<QList<SessionWindow*>()>;

// 1. close the socket, and forget the records of that connection not yet handled; 2. status "->
// Disconnected"; 3. ResetBuddyTree (serial back to 2);
// 4. SiteAddress and CurrentUser emptied; 5. "&Tools" disabled; 6. every open conversation
// window told (SessionWindow); 7. every toolbar button disabled, "View Profile" hidden;
// 8. UpdateIcon(13, "Offline").
void RunConnectionClose(Session& session, Dispatcher& dispatcher, SessionView& view,
                        const SessionWindows& windows);
