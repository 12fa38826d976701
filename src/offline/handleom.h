#pragma once

// The "+OM" record: the messages that the server kept for the user while the user was
// offline. They are stored in the offline message database and the offline window shows them.

#include <QString>

struct ClientContext;

// Stores every message of `Messages` (the record's field 1) for `CurrentUser`, then loads the
// offline window and shows it; an open window is brought up without reloading its list. A
// failure is reported with an empty routine name and the window is then not opened; the
// messages stored before the failing one stay.
void HandleOM(ClientContext& context, const QString& Messages);

// Loads the offline window when it is not loaded, and shows it; an open one is brought up
// unchanged.
void ShowOfflineMessages(ClientContext& context);
