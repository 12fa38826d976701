#pragma once

// Bringing a window before the user, as every opening of a window and every "bring to front"
// of the client does: a minimized window restored (to the state it had before, maximized
// included), shown, raised above the others and given the keyboard.

class QWidget;

void presentWindow(QWidget& window);

// Makes `owner` the owner of `window` (it stays a window of its own, in front of its owner
// and closed with it); a null owner leaves it standing on its own.
void setWindowOwner(QWidget& window, QWidget* owner);
