#pragma once

// Puts the user search window into the running client: its factory under the form name
// "frmSearchUsers" (the main window's "Search &Users" opens it by that name) and the
// dispatcher's "+SU" handler, which answers through the open window or a new hidden one.

#include "account/frmsearchusers.h"

struct ClientContext;

void WireUserSearch(ClientContext& context, frmSearchUsers::PMWindowOpener openPMWindow);
