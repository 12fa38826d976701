/*
 * Shows local help pages in a window and hands other links to ShellOpen(). HelpService creates the
 * viewer or returns an open one to its index. Its QPointer becomes null when the closed viewer is
 * destroyed, so the next request builds a new one.
 */
#include "desktop/helpviewer.h"

#include "desktop/desktopservices.h"
#include "desktop/presentwindow.h"
#include "protocol/appconstants.h"

#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {
bool isHelpPage(const QFileInfo& file) {
    const QString suffix = file.suffix().toLower();
    return file.isFile() && (suffix == QLatin1String("html") || suffix == QLatin1String("htm"));
}
} // namespace

HelpViewer::HelpViewer(const QString& indexPath, UrlOpener& opener, QWidget* owner)
    : QWidget(owner, Qt::Window)
    , m_indexPath(indexPath)
    , m_opener(opener) {
    setObjectName(QStringLiteral("frmHelp"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(App::Title + QStringLiteral(" Help"));
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("brwHelp"));
    // The browser must not follow links itself: followLink() decides where a click goes.
    m_browser->setOpenLinks(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(640, 480);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &HelpViewer::followLink);
    showIndex();
}

void HelpViewer::showIndex() {
    const QFileInfo index(m_indexPath);
    // Checked again at each call, so help pages that appear or vanish while the window is open are
    // noticed.
    m_installed = isHelpPage(index);
    if (!m_installed) {
        m_browser->setPlainText(NotInstalledText);
        return;
    }
    m_browser->setSearchPaths({index.absolutePath()});
    m_browser->setSource(QUrl::fromLocalFile(index.absoluteFilePath()));
}

void HelpViewer::followLink(const QUrl& link) {
    // Relative links count from the current page: "b.html" on /help/a.html becomes /help/b.html. A
    // local target that is missing or is not an .html or .htm file falls through to ShellOpen().
    const QUrl target = m_browser->source().resolved(link);
    if (target.isLocalFile()) {
        const QFileInfo file(target.toLocalFile());
        if (isHelpPage(file)) {
            m_browser->setSource(target);
            return;
        }
    }
    ShellOpen(m_opener, target.toString());
}

HelpService::HelpService(const QString& indexPath, UrlOpener& opener)
    : m_indexPath(indexPath)
    , m_opener(opener) {}

HelpViewer* HelpService::ShowHelp(QWidget* owner) {
    if (m_viewer)
        m_viewer->showIndex();
    else
        m_viewer = new HelpViewer(m_indexPath, m_opener, owner ? owner->window() : nullptr);
    presentWindow(*m_viewer);
    return m_viewer;
}
