/*
 * Forwards help requests to one HelpService and about requests to frmAbout::showFor(), which finds
 * an open box through the shared window list.
 */
#include "desktop/programhelp.h"

#include "desktop/frmabout.h"

ProgramHelp::ProgramHelp(const QString& helpIndex, const QString& iconFile, UrlOpener& urls,
                         WindowList& windows)
    : m_help(helpIndex, urls)
    , m_iconFile(iconFile)
    , m_windows(windows) {}

void ProgramHelp::showHelp(QWidget* owner) {
    m_help.ShowHelp(owner);
}

void ProgramHelp::showAbout(QWidget* owner) {
    frmAbout::showFor(m_windows, owner, m_iconFile);
}
