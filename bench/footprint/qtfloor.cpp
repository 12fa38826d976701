// footprint-qtfloor: the toolkit's floor for the footprint benchmark. A bare Qt Widgets main
// window with what a buddy list window is built from (a tree, a tool bar, a status bar) and
// nothing else: no network, no database, no sound, no settings. What Kelvo costs above this
// is what Kelvo itself adds.

#include <QApplication>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Qt floor"));

    QToolBar* toolbar = window.addToolBar(QStringLiteral("Tools"));
    const QStyle* style = window.style();
    toolbar->addAction(style->standardIcon(QStyle::SP_FileDialogNewFolder), QStringLiteral("Add"));
    toolbar->addAction(style->standardIcon(QStyle::SP_DialogOpenButton), QStringLiteral("Open"));
    toolbar->addAction(style->standardIcon(QStyle::SP_DialogHelpButton), QStringLiteral("Help"));

    QStandardItemModel model;
    for (const char* group : {"Online", "Offline"}) {
        auto* item = new QStandardItem(QString::fromLatin1(group));
        for (int i = 1; i <= 3; ++i)
            item->appendRow(new QStandardItem(QStringLiteral("buddy%1").arg(i)));
        model.appendRow(item);
    }
    QTreeView tree;
    tree.setHeaderHidden(true);
    tree.setModel(&model);
    tree.expandAll();
    window.setCentralWidget(&tree);

    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(239, 429); // the size of Kelvo's main window at 96 DPI
    window.show();
    return app.exec();
}
