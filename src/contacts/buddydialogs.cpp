/*
 * Hands out the two buddy dialogs through the window list's single(), passing a factory for each,
 * and shows them. The openers run in a fixed order: get the dialog, set its owner, present it. The
 * factories take the references and the image pointer stored here, so what those refer to must
 * outlive this object.
 */
#include "contacts/buddydialogs.h"

#include "contacts/frmsendpm.h"
#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"

BuddyDialogs::BuddyDialogs(const frmAddBuddy::Services& services, BuddyTreeModel& buddies,
                           const ImageList* images, ConversationLink& conversations)
    : m_services(services)
    , m_buddies(buddies)
    , m_images(images)
    , m_conversations(conversations) {}

frmAddBuddy* BuddyDialogs::addBuddyDialog() {
    return m_services.windows.single<frmAddBuddy>(
        [this] { return new frmAddBuddy(m_services, m_buddies); });
}

frmSendPM* BuddyDialogs::sendPMDialog() {
    return m_services.windows.single<frmSendPM>(
        [this] { return new frmSendPM(m_services.windows, m_buddies, m_images, m_conversations); });
}

void BuddyDialogs::openAddBuddy(const QString& name) {
    frmAddBuddy* dialog = addBuddyDialog();
    setWindowOwner(*dialog, nullptr);
    presentWindow(*dialog);
    // Filled in once it is shown; the dialog does the rest.
    if (!name.isEmpty())
        dialog->setUserName(name);
}

void BuddyDialogs::openSendPM(QWidget* owner) {
    frmSendPM* dialog = sendPMDialog();
    // The owner is set on each call, since an already open dialog may be asked for by another
    // window.
    setWindowOwner(*dialog, owner);
    presentWindow(*dialog);
}
