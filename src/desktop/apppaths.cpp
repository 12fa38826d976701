/*
 * Works out the resource folder and the user's folders as paths; resolve creates none of them,
 * which is left to ensureUserDirs.
 */
#include "desktop/apppaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString AppPaths::findResourceDir(const QString& executableDir) {
    const QDir exe(executableDir);
    if (QFileInfo(exe.filePath(QStringLiteral("Smilies"))).isDir())
        return QDir::cleanPath(exe.absolutePath());
    // Returned without a check that it exists: /opt/k/bin gives /opt/k/share/kelvo.
    return QDir::cleanPath(exe.absoluteFilePath(QStringLiteral("../share/kelvo")));
}

AppPaths AppPaths::resolve(const QString& homeOption, const QString& homeEnvironment,
                           const QString& executableDir) {
    AppPaths paths;
    paths.resourceDir = findResourceDir(executableDir);
    const QString home = !homeOption.isEmpty() ? homeOption : homeEnvironment;
    if (!home.isEmpty()) {
        // A relative home is fixed against the working directory now, so a later change of
        // directory does not move the user's files.
        paths.configDir = QDir::cleanPath(QDir(home).absolutePath());
        paths.dataDir = paths.configDir;
    } else {
        paths.configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        paths.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    return paths;
}

bool AppPaths::ensureUserDirs() const {
    QDir dir;
    return dir.mkpath(configDir) && dir.mkpath(dataDir);
}
