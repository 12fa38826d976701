#include "offline/offlinemessages.h"

#include "desktop/apppaths.h"
#include "desktop/desktopservices.h"
#include "desktop/notifications.h"
#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"
#include "offline/offlinemessagestore.h"
#include "offline/storeofflinemessages.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "wire/wirecodec.h"

OfflineMessages::OfflineMessages(const frmOfflineMessages::Services& services, Clock& clock,
                                 ConversationLink& conversations)
    : m_services(services)
    , m_clock(clock)
    , m_conversations(conversations) {}

frmOfflineMessages* OfflineMessages::offlineWindow() {
    // A new window loads itself: it shows and fills its list.
    return m_services.windows.single<frmOfflineMessages>(
        [this] { return frmOfflineMessages::Load(m_services, m_conversations); });
}

void OfflineMessages::openOfflineMessages() {
    frmOfflineMessages* window = offlineWindow();
    setWindowOwner(*window, nullptr);
    presentWindow(*window);
}

namespace {

// Who a batch is from: its senders in order, each once, the first few of them.
QString sendersOf(const QList<OfflineMessageEntry>& entries) {
    constexpr int Shown = 3;
    QStringList senders;
    for (const OfflineMessageEntry& entry : entries) {
        if (!entry.wellFormed || senders.contains(entry.sender))
            continue;
        if (senders.size() == Shown)
            return senders.join(QStringLiteral(", ")) + QStringLiteral(", ") + QChar(0x2026);
        senders.append(entry.sender);
    }
    return senders.join(QStringLiteral(", "));
}

} // namespace

void OfflineMessages::HandleOM(const QString& Messages) {
    const auto* before = m_services.windows.find<frmOfflineMessages>();
    const bool wasActive = before && before->isActiveWindow();
    const bool stored = reportFailure(m_services.reporter, QString(), [&] {
        StoreOfflineMessages(m_services.paths.databaseFile(), Messages,
                             m_services.session.CurrentUser());
    });
    if (!stored)
        return;
    if (auto* open = m_services.windows.find<frmOfflineMessages>())
        open->loginMessagesStored();
    showOfflineMessages();
    if (m_arrivals && !wasActive) {
        const QList<OfflineMessageEntry> entries = ParseOfflineMessages(Messages);
        if (!entries.isEmpty() && entries.first().wellFormed)
            m_arrivals->arrived(QStringLiteral("offline"), sendersOf(entries), entries.first().text,
                                [this] { showOfflineMessages(); });
    }
}

void OfflineMessages::showOfflineMessages() {
    frmOfflineMessages* window = offlineWindow();
    // Brought up unchanged, unless it still lists the messages of a user who logged out.
    window->reloadForCurrentUser();
    setWindowOwner(*window, nullptr);
    presentWindow(*window);
}

void OfflineMessages::keepMessage(const QString& sender, const QString& chatText) {
    OfflineMessageStore store(m_services.paths.databaseFile());
    // The time in the form the server writes for offline messages.
    store.insertMessage(chatText, sender,
                        m_clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        m_services.session.CurrentUser());
}
