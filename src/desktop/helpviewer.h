#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QTextBrowser;
class QUrl;
class UrlOpener;

// The help window: the help pages in a text browser. Links between the help pages stay in
// the window; every other link goes to the desktop's "open" action (web and mail addresses
// and local files only). Without the help pages it says so instead.
class HelpViewer : public QWidget {
    Q_OBJECT
public:
    static inline const QString NotInstalledText = QStringLiteral("Help is not installed.");

    HelpViewer(const QString& indexPath, UrlOpener& opener, QWidget* owner = nullptr);

    QTextBrowser* browser() const { return m_browser; }
    bool isInstalled() const { return m_installed; }
    void showIndex();

private:
    void followLink(const QUrl& link);

    QString m_indexPath;
    UrlOpener& m_opener;
    QTextBrowser* m_browser = nullptr;
    bool m_installed = false;
};

// Opens the help window at its index page, one window at a time: a second request shows the
// index in the open window and brings it to the front. The window belongs to the window that opened
// it.
class HelpService {
public:
    HelpService(const QString& indexPath, UrlOpener& opener);

    HelpViewer* ShowHelp(QWidget* owner);
    HelpViewer* viewer() const { return m_viewer; }

private:
    QString m_indexPath;
    UrlOpener& m_opener;
    QPointer<HelpViewer> m_viewer;
};
