#pragma once

// The settings windows as the main window opens them through the window registry: the
// settings dialog ("Edit &Settings") and the server list editor ("E&dit Server List"), both
// owned by the main window. The editor's menu item stays hidden; the main window's keyboard
// shortcut ServerListShortcut runs it all the same.

#include <QKeySequence>

class QWidget;
struct ClientContext;

inline const QKeySequence ServerListShortcut(QStringLiteral("Ctrl+Shift+E"));

void WireSettingsWindows(ClientContext& context, QWidget* mainWindow);
