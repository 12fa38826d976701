#include "messaging/pmrouting.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "desktop/desktopservices.h"
#include "messaging/frmpm.h"
#include "messaging/pmtexts.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"

#include <QLocale>

PMRouting::PMRouting(ClientContext& context, const BuddyTreeModel& buddies, QObject* parent)
    : QObject(parent)
    , m_ctx(context)
    , m_buddies(buddies) {}

frmPM* PMRouting::findPMWindow(const QString& user) const {
    for (QWidget* window : m_ctx.windows.openWindows()) {
        auto* pm = qobject_cast<frmPM*>(window);
        if (pm && PMText::IsCaptionOf(pm->windowTitle(), user))
            return pm;
    }
    return nullptr;
}

int PMRouting::openPMWindowCount() const {
    int count = 0;
    for (QWidget* window : m_ctx.windows.openWindows())
        count += qobject_cast<frmPM*>(window) ? 1 : 0;
    return count;
}

QString PMRouting::OverflowNotice() {
    return QStringLiteral("%1 conversation windows are open, so messages from further senders "
                          "open no new window.")
               .arg(MaxIncomingWindows) +
           QStringLiteral("\r\n") +
           QStringLiteral("They are kept with your offline messages: Tools > Check Offline "
                          "Messages shows them.");
}

void PMRouting::OpenPMWindow(const QString& user) {
    bool found = false;
    reportFailure(m_ctx.reporter, QString(), [&] {
        frmPM* open = findPMWindow(user);
        if (!open)
            return;
        found = true;
        open->setWindowState(open->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        open->show();
        open->raise();
        open->activateWindow();
    });
    if (found)
        return;

    frmPM* window = nullptr;
    reportFailure(m_ctx.reporter, QString(), [&] {
        window = new frmPM(m_ctx, m_buddies);
        window->setHelpViewer(m_showHelp);
        m_ctx.windows.add(window);
    });
    if (!window)
        return;
    reportFailure(m_ctx.reporter, QString(),
                  [&] { window->setWindowTitle(PMText::Caption(user)); });
    reportFailure(m_ctx.reporter, QString(), [&] { window->setToWho(user); });
    reportFailure(m_ctx.reporter, QString(), [&] {
        if (user == PMText::ServerSender) {
            if (QWidget* box = window->findChild<QWidget*>(QStringLiteral("txtSendMsg")))
                box->setEnabled(false);
        }
    });
    reportFailure(m_ctx.reporter, QString(), [&] { window->show(); });
}

const QString& PMRouting::lastReceivedText() {
    if (m_statusText.isNull() || m_statusAge.elapsed() >= StatusTextReuseMs) {
        m_statusText = PMText::LastReceived(m_ctx.clock.now(), QLocale::system());
        m_statusAge.start();
    }
    return m_statusText;
}

void PMRouting::HandlePM(const QString& sender, const QString& chatText, const QString& fontName,
                         const QString& fontSize, const QString& style) {
    reportFailure(m_ctx.reporter, QString(), [&] {
        frmPM* window = findPMWindow(sender);
        if (!window) {
            if (openPMWindowCount() >= MaxIncomingWindows) {
                // Never lost without a word: kept with the offline messages.
                if (!m_overflowStore) {
                    if (m_refusedMessages++ % 1000 == 0)
                        qWarning("kelvo: %d conversation windows are open and nothing keeps "
                                 "messages from further senders (%lld so far)",
                                 MaxIncomingWindows, m_refusedMessages);
                    return;
                }
                m_overflowStore(sender, chatText);
                if (!m_overflowTold) {
                    m_overflowTold = true;
                    m_ctx.messages.ShowMessage(OverflowNotice(), MsgBox::Information, QString(),
                                               nullptr);
                }
                return;
            }
            OpenPMWindow(sender);
            window = findPMWindow(sender);
        }
        if (!window)
            return;
        const bool burstStarts = window->noteIncomingLine();
        window->showLine(chatText, PMText::PartnerColour, sender, fontName, fontSize, style);
        window->setStatusText(lastReceivedText());
        if (m_ctx.settings.NewPM == 1)
            window->bringToForeground();
        // One sound for a burst of lines: lines that come back to back sound as one anyway.
        if (m_ctx.settings.ReceiveIMEnabled == 1 && burstStarts)
            m_ctx.sounds.PlaySoundFile(m_ctx.settings.ReceiveIM);
    });
}
