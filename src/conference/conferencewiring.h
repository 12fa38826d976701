#pragma once

// Builds the conference subsystem of the running program: its links to the main window (owner
// of the room-full message and of the invitation dialogs, and the View Profile command whose
// visibility the member pop-up follows), to the buddy tree, to the PM windows and to the help
// window; its windows in the registry ("frmConfOpen" for the main window's "Open Conference
// Room"); and its room records in the dispatcher ("+CDet", "+CO", "+CE", "+CM", "+CI").

#include <QString>

#include <functional>
#include <memory>

class BuddyTreeModel;
class Conference;
class QWidget;
class frmMain;
struct ClientContext;

std::unique_ptr<Conference> WireConference(ClientContext& context, const BuddyTreeModel& buddies,
                                           frmMain& mainWindow,
                                           std::function<void(const QString& user)> openPMWindow,
                                           std::function<void(QWidget* owner)> showHelp);
