#pragma once

// The in-memory settings that event handlers consult while the program runs. Filled once at
// start by LoadClientSettings and changed afterwards only by the settings dialog's Save.

#include <QString>

class ErrorReporter;
struct AppPaths;

struct ClientSettings {
    QString SettingsFile; // full path of Parloq.ini

    // Each sound event: the wave file's path and its flag (a check-box value; plays only at 1).
    QString UserLogin;
    qint16 UserLoginEnabled = 0;
    QString UserLogout;
    qint16 UserLogoutEnabled = 0;
    QString ReceiveIM;
    qint16 ReceiveIMEnabled = 0;
    QString Enter;
    qint16 EnterEnabled = 0;
    QString Exit;
    qint16 ExitEnabled = 0;

    qint16 NewPM = 0;       // 1: a window that receives a new PM comes to the foreground
    qint16 MinTray = 0;     // 1: minimising the main window leaves only the tray icon
    qint16 Emote = 0;       // 1: smilie codes are shown as pictures
    qint16 InlineTimes = 0; // 1: each conversation line shows its time before it
    qint16 Notify = 1;      // 1: desktop notifications of what arrives for a window not in front
    qint16 KeepHistory = 1; // 1: the conversations' chat lines are kept in the history
};

// Fills `settings` step by step from the settings file; a step whose value does not convert is
// reported through `reporter` and keeps its previous value, and the next step runs.
void LoadClientSettings(ClientSettings& settings, const AppPaths& paths, ErrorReporter& reporter);
