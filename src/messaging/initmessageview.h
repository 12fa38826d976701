#pragma once

#include <QString>

class ConversationView;
class FontToolbar;

// Prepares a conversation window: writes the document head with the safety banner into its
// view, then gives its font toolbar the saved default font ("Font" section of the settings
// file: Name, Size, Bold, Italic, Underlined, in that order). A stored value that does not
// convert throws its Failure and leaves the later values as the toolbar had them.
void InitMessageView(ConversationView& view, FontToolbar& toolbar, const QString& settingsFile);
