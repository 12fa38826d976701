/*
 * Runs a file request through a QFileDialog: run() sets the dialog up with configure(), waits in
 * exec() and collects the choice with answer(). A cancelled dialog and an empty path both give no
 * answer. exec() is virtual, so a subclass can replace the waiting part while the setup and the
 * answer stay the same.
 */
#include "desktop/qtfiledialogbackend.h"

#include "desktop/commondialog.h"

#include <QDir>
#include <QFileDialog>

std::optional<FileDialogAnswer> QtFileDialogBackend::run(const FileDialogRequest& request) {
    QWidget* owner = qobject_cast<QWidget*>(request.owner);
    QFileDialog dialog(owner ? owner->window() : nullptr);
    configure(dialog, request);
    if (!exec(dialog))
        return std::nullopt;
    const FileDialogAnswer result = answer(dialog, request);
    if (result.path.isEmpty())
        return std::nullopt;
    return result;
}

void QtFileDialogBackend::configure(QFileDialog& dialog, const FileDialogRequest& request) {
    // Blocks the owner's window only; without this, exec() would make the dialog modal for the
    // whole application.
    if (dialog.parentWidget())
        dialog.setWindowModality(Qt::WindowModal);
    if (!request.title.isEmpty())
        dialog.setWindowTitle(request.title);
    if (request.kind == FileDialogRequest::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The Qt option is the inverse of the request's flag, hence the negation.
        dialog.setOption(QFileDialog::DontConfirmOverwrite,
                         !(request.flags & CommonDialog::OverwritePrompt));
        dialog.setDefaultSuffix(request.defaultExt);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode((request.flags & CommonDialog::FileMustExist) ? QFileDialog::ExistingFile
                                                                         : QFileDialog::AnyFile);
    }

    QStringList nameFilters;
    for (const FileFilter& filter : request.filters)
        nameFilters << FileDialogRules::nameFilter(filter);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        // Filter indexes in requests count from 1: with three filters, 2 selects position 1, while
        // 0 or 4 falls back to the first.
        const int index = request.filterIndex >= 1 && request.filterIndex <= nameFilters.size()
                              ? request.filterIndex - 1
                              : 0;
        dialog.selectNameFilter(nameFilters[index]);
    }

    if (!request.initDir.isEmpty() && QDir(request.initDir).exists())
        dialog.setDirectory(request.initDir);
    // Comes after setDirectory(), so that a bare name is taken in the requested folder.
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
}

FileDialogAnswer QtFileDialogBackend::answer(const QFileDialog& dialog,
                                             const FileDialogRequest& request) {
    FileDialogAnswer result;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return result;
    result.path = files.first();
    if (request.kind == FileDialogRequest::Save)
        result.path = FileDialogRules::withDefaultExtension(result.path, request.defaultExt);
    // Back to counting from 1: position 1 becomes 2. A filter not found in the list leaves the
    // requested index.
    const qsizetype filter = dialog.nameFilters().indexOf(dialog.selectedNameFilter());
    result.filterIndex = filter >= 0 ? int(filter) + 1 : request.filterIndex;
    return result;
}

bool QtFileDialogBackend::exec(QFileDialog& dialog) {
    return dialog.exec() == QDialog::Accepted;
}
