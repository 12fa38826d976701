#pragma once

// The buddy dialogs as the rest of the client opens them: the single "Add A Buddy" and the
// single "Open A PM Window", each made when it is first asked for and made afresh once it has
// closed.

#include "contacts/frmaddbuddy.h"
#include "desktop/windowlinks.h"

class BuddyTreeModel;
class ConversationLink;
class ImageList;
class frmSendPM;

class BuddyDialogs : public BuddyDialogLink {
public:
    // `buddies` is the main window's buddy tree and `images` its pictures (null: none); the
    // chooser opens conversations through `conversations`.
    BuddyDialogs(const frmAddBuddy::Services& services, BuddyTreeModel& buddies,
                 const ImageList* images, ConversationLink& conversations);

    void openAddBuddy(const QString& name = QString()) override;
    void openSendPM(QWidget* owner) override;

    // The open dialog, or a new one (hidden).
    frmAddBuddy* addBuddyDialog();
    frmSendPM* sendPMDialog();

private:
    frmAddBuddy::Services m_services;
    BuddyTreeModel& m_buddies;
    const ImageList* m_images;
    ConversationLink& m_conversations;
};
