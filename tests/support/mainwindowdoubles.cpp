#include "support/mainwindowdoubles.h"

#include "contacts/buddytreemodel.h"
#include "protocol/connectionclose.h"

void RecordingSessionView::ResetBuddyTree() {
    m_buddies.ResetBuddyTree();
}

void RecordingSessionView::ConnSock_Close() {
    ++closePathRuns;
    RunConnectionClose(m_session, m_dispatcher, *this, m_windows);
}
