/*
 * Turns the command line into an AppOptions value without printing or exiting: problems come back
 * as text in the error field, and the help and version requests come back as flags for the caller
 * to act on. A caller should look at the error first, because the other fields may be unset or
 * hold a refused value.
 */
#include "app/appoptions.h"

#include <QCommandLineParser>

namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption home{QStringLiteral("home"),
                            QStringLiteral("Keep settings and messages in DIR (also KELVO_HOME)."),
                            QStringLiteral("DIR")};
    QCommandLineOption server{QStringLiteral("server"),
                              QStringLiteral("Offer HOST[:PORT] as the IM server at login."),
                              QStringLiteral("HOST[:PORT]")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Print the version and exit.")};
    QCommandLineOption help{QStringLiteral("help"), QStringLiteral("Print this help and exit.")};

    Parser() {
        parser.setApplicationDescription(QStringLiteral("Kelvo - I.M. Client"));
        // Makes "-home" mean "--home" instead of the bundled short options h, o, m and e.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(home);
        parser.addOption(server);
        parser.addOption(version);
        parser.addOption(help);
    }
};

} // namespace

bool IsValidServerAddress(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    // Splitting an empty text still yields one empty part, so parts[0] exists. "a:1:2" gives three
    // parts and is refused, as is a bare IPv6 address such as "::1".
    if (parts.size() > 2 || parts[0].trimmed().isEmpty() || parts[0].contains(QLatin1Char(' ')))
        return false;
    if (parts.size() == 2) {
        bool ok = false;
        // "host:" fails the conversion, while "host:0" and "host:70000" convert but fall outside
        // the range.
        const uint port = parts[1].toUInt(&ok);
        return ok && port >= 1 && port <= 65535;
    }
    return true;
}

AppOptions AppOptions::parse(const QStringList& arguments) {
    Parser p;
    AppOptions options;
    // parse() reports a failure through its result, where process() would end the program itself.
    if (!p.parser.parse(arguments)) {
        options.error = p.parser.errorText();
        return options;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        options.error =
            QStringLiteral("Unexpected argument: %1").arg(p.parser.positionalArguments().first());
        return options;
    }
    options.home = p.parser.value(p.home);
    options.server = p.parser.value(p.server);
    options.version = p.parser.isSet(p.version);
    options.help = p.parser.isSet(p.help);
    // Checked only when the option was given, since the empty value of an absent one would be
    // refused; "--server=" is an error.
    if (p.parser.isSet(p.server) && !IsValidServerAddress(options.server))
        options.error =
            QStringLiteral("--server wants HOST or HOST:PORT, not \"%1\"").arg(options.server);
    return options;
}

QString AppOptions::helpText() {
    // Written by hand, not generated from Parser, so a change to the options must be made in both
    // places.
    return QStringLiteral("Usage: kelvo [--home DIR] [--server HOST[:PORT]]\n\n"
                          "Kelvo - I.M. Client\n\n"
                          "Options:\n"
                          "  --home DIR            Keep settings and messages in DIR\n"
                          "                        (default: $KELVO_HOME, else the desktop's\n"
                          "                        configuration and data folders).\n"
                          "  --server HOST[:PORT]  Offer this IM server at login\n"
                          "                        (default: localhost, port 6668).\n"
                          "  --version             Print the version and exit.\n"
                          "  --help                Print this help and exit.\n");
}

QString AppOptions::versionText() {
    return QStringLiteral("kelvo " KELVO_VERSION "\n");
}
