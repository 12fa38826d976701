#pragma once

#include "desktop/filedialogbackend.h"

#include <QList>
#include <QString>

class QObject;

// The shared open and save dialog object (`ctlCD`). Its properties keep their last values
// from one use to the next, so each caller sets the ones it needs before showing a dialog.
// The texts are kept the way the platform dialog buffers hold them: NUL-terminated, the
// filter as NUL-separated pairs.
class CommonDialog {
public:
    enum Flag : int {
        OverwritePrompt = 0x2,
        HideReadOnly = 0x4,
        NoChangeDir = 0x8,
        PathMustExist = 0x800,
        FileMustExist = 0x1000,
    };
    static constexpr int DefaultFlags = 6158; // all five above (hexadecimal 180E)
    static constexpr int FileNameBufferSize = 1024;
    static constexpr int FileTitleBufferSize = 256;

    explicit CommonDialog(FileDialogBackend& backend);

    // The chosen path. Reading returns it without NULs and empties the buffer, so a second
    // read returns "".
    QString FileName();
    void setFileName(const QString& value);

    // The chosen file's name without its folder.
    QString FileTitle() const;
    void setFileTitle(const QString& value);

    // Pairs of type name and patterns separated by "|": "Text Document (*.txt)|*.txt".
    QString Filter() const;
    void setFilter(const QString& value);

    QString DialogTitle() const;
    void setDialogTitle(const QString& value);

    QString InitDir() const;
    void setInitDir(const QString& value);

    // Without dots: "txt".
    QString DefaultExt() const { return m_defaultExt; }
    void setDefaultExt(const QString& value);

    int FilterIndex() const { return m_filterIndex; }
    void setFilterIndex(int value) { m_filterIndex = value; }

    int Flags() const { return m_flags; }
    void setFlags(int value) { m_flags = value; }

    // The entries of Filter, as the dialog lists them.
    QList<FileFilter> filters() const;

    // Show the dialog owned by `owner` (a window; null for none) with these properties and
    // copy the results back. Non-zero when the user confirmed a file, 0 when cancelled.
    int ShowOpen(QObject* owner, int filterIndex);
    int ShowSave(QObject* owner, int filterIndex);

private:
    int show(FileDialogRequest::Kind kind, QObject* owner, int filterIndex);

    FileDialogBackend& m_backend;
    QString m_fileName;
    QString m_fileTitle;
    QString m_filter;
    QString m_dialogTitle;
    QString m_initDir;
    QString m_defaultExt = QStringLiteral("txt");
    int m_filterIndex = 0;
    int m_flags = DefaultFlags;
};
