#pragma once

// Recording stand-ins for the typed links between the client's parts, for windows tested
// without the part at the other end.

#include "desktop/windowlinks.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// Notes every conversation asked for; `then`, when set, opens it for real.
class RecordingConversationLink : public ConversationLink {
public:
    void OpenPMWindow(const QString& user) override {
        opened << user;
        if (then)
            then(user);
    }
    QStringList opened;
    std::function<void(const QString&)> then;
};

// Notes the windows that asked for help and for the about box; `thenAbout`, when set, shows
// the about box for real.
class RecordingHelpLink : public HelpLink {
public:
    void showHelp(QWidget* owner) override { helpOwners << owner; }
    void showAbout(QWidget* owner) override {
        aboutOwners << owner;
        if (thenAbout)
            thenAbout(owner);
    }
    QList<QWidget*> helpOwners;
    QList<QWidget*> aboutOwners;
    std::function<void(QWidget*)> thenAbout;
};

// Whether profiles are shown, as the test sets it.
class FixedProfileLink : public ProfileLink {
public:
    bool profilesShown() const override { return shown; }
    bool shown = true;
};
