#pragma once

// The private-message part of the program's wiring: the dispatcher's "+PM" goes to HandlePM,
// the main window opens conversations through OpenPMWindow, and the window registry creates
// the buddy dialogs "frmAddBuddy" and "frmSendPM".

class BuddyList;
class PMRouting;
class frmMain;
struct ClientContext;

void WirePrivateMessages(ClientContext& context, BuddyList& buddies, frmMain& mainWindow,
                         PMRouting& routing);
