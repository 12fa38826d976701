/*
 * Hands the two calls that need real effects to the buddy tree model and the connection-close
 * routine.
 */
#include "support/mainwindowdoubles.h"

#include "contacts/buddytreemodel.h"
#include "desktop/windowlist.h"
#include "protocol/connectionclose.h"
#include "protocol/sessionwindow.h"

void RecordingSessionView::ResetBuddyTree() {
    m_buddies.ResetBuddyTree();
}

// The session window is looked up through a callback, when the close path asks for it.
void RecordingSessionView::ConnSock_Close() {
    ++closePathRuns;
    RunConnectionClose(m_session, m_dispatcher, *this,
                       [this] { return m_windows.implementing<SessionWindow>(); });
}
