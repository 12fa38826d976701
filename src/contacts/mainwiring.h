#pragma once

// Connects the main window to the session's shared services: the error reporter reports over
// it and turns a send on an unconnected socket into the connection-close path; the dispatcher
// owns its boxes by it; and the server records of the session go to their handlers ("+LI" to
// the single login window, "+SO", "+BL", "+LOn", "+LOff" and "+UNV" to the buddy list).

#include <QString>

#include <functional>

class BuddyList;
class frmMain;
struct ClientContext;

void WireMainWindow(ClientContext& context, BuddyList& buddies, frmMain& mainWindow);

// The conversations the main window starts (double-click, "Send &Message", "Send IM") go to
// `openPMWindow`; the buddy dialogs "Add A Buddy" and "Open A PM Window" are created from the
// window registry by their form names.
void WireBuddyDialogs(ClientContext& context, BuddyList& buddies, frmMain& mainWindow,
                      std::function<void(const QString& user)> openPMWindow);
