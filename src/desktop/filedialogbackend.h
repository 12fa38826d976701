#pragma once

// What the shared file dialog object asks of the platform's open and save dialogs, and the
// rules every platform dialog follows when it answers.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QObject;

// One entry of a dialog's file type list: "Text Document (*.txt)" matching "*.txt".
struct FileFilter {
    QString name;
    QStringList patterns;

    bool operator==(const FileFilter& other) const {
        return name == other.name && patterns == other.patterns;
    }
};

struct FileDialogRequest {
    enum Kind { Open, Save };

    Kind kind = Open;
    QObject* owner = nullptr;
    QString title;
    QString initDir;
    QString fileName; // the name offered at first; empty for none
    QList<FileFilter> filters;
    int filterIndex = 1; // 1-based, as the callers count
    QString defaultExt;  // without the dot; empty for none
    int flags = 0;       // CommonDialog::Flag values
};

struct FileDialogAnswer {
    QString path;        // the chosen file, full path
    int filterIndex = 0; // the file type entry in use when the user confirmed (1-based)
};

// Shows a dialog and waits for the user's choice; nullopt when the user cancelled.
class FileDialogBackend {
public:
    virtual ~FileDialogBackend() = default;
    virtual std::optional<FileDialogAnswer> run(const FileDialogRequest& request) = 0;
};

namespace FileDialogRules {

// The entry as a Qt name filter: the name, then its patterns in brackets unless the name
// already ends with exactly those ("Text Document (*.txt)" stays as it is).
QString nameFilter(const FileFilter& filter);

// The path with "." + `defaultExt` added when its file name has no extension (no dot) and a
// default extension is set.
QString withDefaultExtension(const QString& path, const QString& defaultExt);

} // namespace FileDialogRules
