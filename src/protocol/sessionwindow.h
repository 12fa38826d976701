#pragma once

// Implemented by the conversation windows that take part in the session: the PM windows and
// the conference window. When the connection closes, the close path tells every open one;
// when it dropped and the client gets it back by itself, the reconnecting tells them too.

class SessionWindow {
public:
    virtual ~SessionWindow() = default;
    // The connection is gone: a PM window disables its message box `txtSendMsg` and its
    // `cmdSend` button; the conference window disables the same two, empties its member tree
    // `tvUsers` and forgets its room name `strConfName`.
    virtual void connectionClosed() = 0;
    // The connection dropped without the user closing it, and the client is reconnecting: a
    // notice line says so (connectionClosed has disabled sending, or is about to).
    virtual void connectionLost() {}
    // Logged in again after a drop: a notice line says so and sending works again; the
    // conference window re-enters the room it was in.
    virtual void connectionRestored() {}
};
