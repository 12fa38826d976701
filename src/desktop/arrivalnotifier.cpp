/*
 * Turns an arrival into at most one notification: arrived asks the setting, chooses the service or
 * the tray, and shortens the text through bodyOf. The open action travels inside a guard tied to
 * m_alive, which the destructor clears.
 */
#include "desktop/arrivalnotifier.h"

#include "wire/wirecodec.h"

#include <utility>

ArrivalNotifier::ArrivalNotifier(NotificationService& service, TrayBalloon& tray,
                                 std::function<bool()> enabled)
    : m_service(service)
    , m_tray(tray)
    , m_enabled(std::move(enabled)) {}

ArrivalNotifier::~ArrivalNotifier() {
    *m_alive = false;
}

void ArrivalNotifier::arrived(const QString& key, const QString& sender, const QString& chatText,
                              std::function<void()> open) {
    // An empty enabled function counts as switched on.
    if (m_enabled && !m_enabled())
        return;
    // Asked first: with neither a service nor a tray, an arrival costs nothing more.
    const bool service = m_service.isAvailable();
    if (!service && !m_tray.canShowBalloon())
        return;
    const QString body = bodyOf(chatText);
    // The click holds only a weak reference, so it may be kept longer than the notifier without
    // touching freed members.
    std::function<void()> clicked = [alive = std::weak_ptr<bool>(m_alive), open = std::move(open)] {
        const std::shared_ptr<bool> living = alive.lock();
        if (living && *living && open)
            open();
    };
    if (service)
        m_service.show(key, sender, body, std::move(clicked));
    else
        m_tray.showBalloon(sender, body, std::move(clicked));
}

QString ArrivalNotifier::bodyOf(const QString& chatText) {
    QString text = SpacesFromChatText(chatText);
    // Control characters from the wire show as nothing, or as boxes: out, as white space.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    const QString spaced = text.simplified();
    if (spaced.size() <= MaxBodyLength)
        return spaced;
    // If character 120 is the first half of a surrogate pair, the cut moves back to 119 and drops
    // the whole character.
    int cut = MaxBodyLength;
    if (spaced.at(cut - 1).isHighSurrogate())
        --cut;
    return spaced.left(cut).trimmed() + QChar(0x2026);
}
