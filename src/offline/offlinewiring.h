#pragma once

// Puts the offline messages window into the running client: its factory under the form name
// "frmOfflineMessages" (through which the main window's "&Check Offline Messages" and the
// "+OM" handler open it) and the dispatcher's "+OM" handler.

#include "offline/frmofflinemessages.h"

class PMRouting;
struct ClientContext;

void WireOfflineMessages(ClientContext& context, frmOfflineMessages::PMWindowOpener openPMWindow);

// Messages from senders beyond the PM windows' limit are stored as offline messages of the
// logged-in user (sent now), so that the offline window lists them.
void WireOverflowToOfflineMessages(ClientContext& context, PMRouting& routing);
