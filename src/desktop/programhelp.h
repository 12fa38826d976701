#pragma once

// The program's help window and its about box, as every window of the client shows them: one
// help window (at its index page) and one about box, each owned by the window that asked for
// it last.

#include "desktop/helpviewer.h"
#include "desktop/windowlinks.h"

#include <QString>

class UrlOpener;
class WindowList;

class ProgramHelp : public HelpLink {
public:
    // `helpIndex` is the help's index page, `iconFile` the program's icon for the about box.
    ProgramHelp(const QString& helpIndex, const QString& iconFile, UrlOpener& urls,
                WindowList& windows);

    void showHelp(QWidget* owner) override;
    void showAbout(QWidget* owner) override;

    HelpViewer* viewer() const { return m_help.viewer(); }

private:
    HelpService m_help;
    QString m_iconFile;
    WindowList& m_windows;
};
