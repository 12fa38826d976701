#pragma once

#include "desktop/filedialogbackend.h"

class QFileDialog;

// The open and save dialogs on QFileDialog, modal to the owner's window. Open asks for an
// existing file; save asks before overwriting and adds the default extension to a name that
// has none.
class QtFileDialogBackend : public FileDialogBackend {
public:
    std::optional<FileDialogAnswer> run(const FileDialogRequest& request) override;

    // Sets the dialog up for the request (title, folder, offered name, file types, mode).
    static void configure(QFileDialog& dialog, const FileDialogRequest& request);
    // The answer of a dialog the user confirmed.
    static FileDialogAnswer answer(const QFileDialog& dialog, const FileDialogRequest& request);

protected:
    // Shows the dialog and waits; true when the user confirmed.
    virtual bool exec(QFileDialog& dialog);
};
