#include "app/appoptions.h"
#include "desktop/apppaths.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const AppOptions options = AppOptions::parse(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "kelvo: %s\n%s", qPrintable(options.error),
                     qPrintable(AppOptions::helpText()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(AppOptions::helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(qPrintable(AppOptions::versionText()), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvo"));
    QApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
    const AppPaths paths = AppPaths::resolve(options.home, qEnvironmentVariable("KELVO_HOME"),
                                             QApplication::applicationDirPath());
    paths.ensureUserDirs();
    std::fputs(qPrintable(AppOptions::versionText()), stdout);
    return 0;
}
