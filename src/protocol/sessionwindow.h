#pragma once

// Implemented by the conversation windows that take part in the session: the PM windows and
// the conference window. When the connection closes, the close path tells every open one.

class SessionWindow {
public:
    virtual ~SessionWindow() = default;
    // The connection is gone: a PM window disables its message box `txtSendMsg` and its
    // `cmdSend` button; the conference window disables the same two, empties its member tree
    // `tvUsers` and forgets its room name `strConfName`.
    virtual void connectionClosed() = 0;
};
