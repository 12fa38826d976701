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

#include <utility>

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
    messagesStored(Messages, wasActive);
}

// The window shows what was stored; the user is told, unless `silently` (the window was in
// front already, or nothing new came).
void OfflineMessages::messagesStored(const QString& Messages, bool silently) {
    if (auto* open = m_services.windows.find<frmOfflineMessages>())
        open->loginMessagesStored();
    showOfflineMessages();
    if (m_arrivals && !silently) {
        const QList<OfflineMessageEntry> entries = ParseOfflineMessages(Messages);
        if (!entries.isEmpty() && entries.first().wellFormed)
            m_arrivals->arrived(QStringLiteral("offline"), sendersOf(entries), entries.first().text,
                                [this] { showOfflineMessages(); });
    }
}

void OfflineMessages::HandleOMStored(const QString& Messages, const QString& store) {
    const auto* before = m_services.windows.find<frmOfflineMessages>();
    const bool wasActive = before && before->isActiveWindow();
    const QString user = m_services.session.CurrentUser();
    if (user != m_loginUser) {
        m_sentThisLogin.clear();
        m_loginUser = user;
    }
    AcknowledgedStore result;
    const bool stored = reportFailure(m_services.reporter, QString(), [&] {
        OfflineMessageStore database(m_services.paths.databaseFile());
        result = StoreAcknowledgedMessages(database, Messages, store, user);
    });
    if (!stored)
        return; // nothing confirmed: the server keeps the messages and sends them again
    m_sentThisLogin[store] += result.ids;
    if (!result.ids.isEmpty()) {
        // Committed: the server may delete them now.
        const bool sent = reportFailure(m_services.reporter, QString(), [&] {
            m_services.session.send(
                Wire::buildCommand(u"cmdOA", {user, result.ids.join(QLatin1Char(','))}));
        });
        if (!sent)
            return;
    }
    // Messages delivered again and stored before are no news.
    messagesStored(Messages, wasActive || result.stored == 0);
}

void OfflineMessages::HandleOE(const QString&, const QString& store) {
    const QString user = m_services.session.CurrentUser();
    if (user != m_loginUser)
        m_sentThisLogin.clear();
    QHash<QString, QStringList> sent = std::exchange(m_sentThisLogin, {});
    m_loginUser.clear();
    // The store is named even when this login brought no message from it.
    if (!store.isEmpty() && !sent.contains(store))
        sent.insert(store, QStringList());
    reportFailure(m_services.reporter, QString(), [&] {
        OfflineMessageStore database(m_services.paths.databaseFile());
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            database.forgetDelivered(it.key(), user, it.value());
    });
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
