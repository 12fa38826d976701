/*
 * Holds the rules for filter texts and default extensions, kept free of any dialog so that each
 * backend can apply the same ones.
 */
#include "desktop/filedialogbackend.h"

#include <QFileInfo>

namespace FileDialogRules {

QString nameFilter(const FileFilter& filter) {
    const QString patterns = filter.patterns.join(QLatin1Char(' '));
    const QString name = filter.name.trimmed();
    if (patterns.isEmpty())
        return name;
    const QString bracketed = QLatin1Char('(') + patterns + QLatin1Char(')');
    // The match must be exact: "Images (*.png)" with the patterns *.png and *.jpg becomes "Images
    // (*.png) (*.png *.jpg)".
    if (name.endsWith(bracketed))
        return name;
    if (name.isEmpty())
        return bracketed;
    return name + QLatin1Char(' ') + bracketed;
}

QString withDefaultExtension(const QString& path, const QString& defaultExt) {
    if (path.isEmpty() || defaultExt.isEmpty())
        return path;
    const QString fileName = QFileInfo(path).fileName();
    // Only the last path part counts: "my.dir/notes" gains the extension, "v1.2" does not.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('.')))
        return path;
    return path + QLatin1Char('.') + defaultExt;
}

} // namespace FileDialogRules
