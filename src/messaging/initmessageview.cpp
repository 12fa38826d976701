/*
 * Fills a conversation view with its banner, then copies the font defaults from the settings file
 * into the toolbar.
 */
#include "messaging/initmessageview.h"

#include "desktop/fonttoolbar.h"
#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "settings/inifile.h"
#include "wire/wirecodec.h"

void InitMessageView(ConversationView& view, FontToolbar& toolbar, const QString& settingsFile) {
    view.writeBanner(MessageViewBanner());

    const QString section = QStringLiteral("Font");
    // The fallbacks are text too, so a missing key goes through the same conversion as a stored
    // one: "10" becomes the size 10.
    const auto read = [&](const char* key, const char* defaultValue) {
        return ReadINI(section, QLatin1String(key), QLatin1String(defaultValue), settingsFile);
    };
    toolbar.setFontName(read("Name", "MS Sans Serif"));
    toolbar.setFontSize(ToInt16(read("Size", "10")));
    toolbar.setBold(ToBoolean(read("Bold", "False")));
    toolbar.setItalic(ToBoolean(read("Italic", "False")));
    toolbar.setUnderlined(ToBoolean(read("Underlined", "False")));
}
