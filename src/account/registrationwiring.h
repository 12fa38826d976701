#pragma once

// The registration dialog as the client reaches it: the single window, owned by the main
// window and created on demand (by type, and by its form name "frmRegistration" for the login
// window's "Create &Account..."), and the dispatcher's "+RU", which goes to the open dialog or
// to a new hidden one.

class QWidget;
class SessionView;
struct ClientContext;

void WireRegistration(ClientContext& context, SessionView& mainView, QWidget* mainWindow);
