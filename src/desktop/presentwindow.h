#pragma once

// Bringing a window before the user, as every opening of a window and every "bring to front"
// of the client does: a minimized window restored (to the state it had before, maximized
// included), shown, raised above the others and given the keyboard.

class QWidget;

void presentWindow(QWidget& window);

// What an arriving message does to its window: it never takes the keyboard from the window
// the user is typing in, of this program or another. A hidden window is shown without being
// activated, a window that is not minimized is raised, and the window is marked as wanting
// attention (the taskbar's hint, minimized or not) until the user activates it.
void drawAttention(QWidget& window);

// Shows a window that is not shown yet without activating it (a window opened by an arriving
// message); a window shown already is left as it is.
void showWithoutActivating(QWidget& window);

// Makes `owner` the owner of `window` (it stays a window of its own, in front of its owner
// and closed with it); a null owner leaves it standing on its own.
void setWindowOwner(QWidget& window, QWidget* owner);
