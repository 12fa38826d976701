#pragma once

// Brings a window before the user, as every opening of a window and every "bring to front" of
// the client does: a minimized window restored (to the state it had before, maximized
// included), shown, raised above the others and given the keyboard.

class QWidget;

void presentWindow(QWidget& window);
