/*
 * Turns the command line into a ServerOptions value in one pass from left to right, followed by
 * the checks that involve more than one option. Each argument is split into name and value, then
 * either looked up in a table of number options, which gives the target member and its range, or
 * handled by a chain of branches. The small parsers write their outputs only once the whole value
 * is accepted. The first mistake ends the pass with a message in `error`; what was read before it
 * stays in the returned object, so `error` has to be looked at first.
 */
#include "serveroptions.h"

#include "accountrules.h"

#include <QRegularExpression>

namespace {

// Only the exact lower-case words count: "On", "1" or "true" return false and leave *out as it
// was.
bool parseSwitch(const QString& value, bool* out) {
    if (value == QLatin1String("on")) {
        *out = true;
        return true;
    }
    if (value == QLatin1String("off")) {
        *out = false;
        return true;
    }
    return false;
}

// Accepts 1 to `max`. Text that is no number, such as "12x", and numbers too large for an int both
// clear `ok`, so they are refused like a value out of range. A caller whose lower bound is above 1
// has to check that itself.
bool parsePositive(const QString& value, int max, int* out) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > max)
        return false;
    *out = n;
    return true;
}

// ADDR:PORT, [IPv6]:PORT. The port may be 0 (any free port).
bool parseListen(const QString& value, QString* host, quint16* port) {
    // An IPv6 address has colons of its own, so brackets must mark where it ends: "[::1]:6668"
    // gives host "::1", without the brackets, and port 6668. The plain form allows no colon in the
    // host, so "::1:6668" is refused instead of being split at a guess.
    static const QRegularExpression bracketed(QStringLiteral("^\\[([^\\]]+)\\]:(\\d{1,5})$"));
    static const QRegularExpression plain(QStringLiteral("^([^:\\[\\]]+):(\\d{1,5})$"));
    QRegularExpressionMatch m = bracketed.match(value);
    if (!m.hasMatch())
        m = plain.match(value);
    if (!m.hasMatch())
        return false;
    const int p = m.captured(2).toInt();
    // Five digits reach 99999, which fits an int but not a quint16. Without this check the cast
    // below would wrap, and port 70000 would quietly become 4464.
    if (p > 65535)
        return false;
    *host = m.captured(1);
    *port = quint16(p);
    return true;
}

// nats://[USER:PASSWORD@]HOST:PORT (the scheme may be left out), or tls://... for every
// one, several separated by ",".
bool parseBus(const QString& value) {
    // The groups are scheme, credentials with their "@", host and port; the checks below use 1 and
    // 4. Credentials can't hold a comma, because the list is split at commas before this pattern
    // sees a part. An IPv6 host needs brackets, and what is inside them is checked only for its
    // characters.
    static const QRegularExpression address(QStringLiteral(
        "^(nats://|tls://)?([^@/,]+@)?([A-Za-z0-9._-]+|\\[[0-9A-Fa-f:.]+\\]):(\\d{1,5})$"));
    // Empty parts are kept, and an empty part doesn't match the pattern. So an empty value, a
    // doubled comma and a trailing comma are all refused.
    const QStringList parts = value.split(QLatin1Char(','));
    int secure = 0;
    for (const QString& part : parts) {
        const QRegularExpressionMatch m = address.match(part.trimmed());
        // Port 0 is refused here, unlike in parseListen: it can ask for a free port when
        // listening, but names nothing to connect to.
        if (!m.hasMatch() || m.captured(4).toInt() < 1 || m.captured(4).toInt() > 65535)
            return false;
        secure += m.captured(1) == QLatin1String("tls://");
    }
    // One way for all: a list that is partly in clear text would not be TLS to NATS.
    return !parts.isEmpty() && (secure == 0 || secure == parts.size());
}

} // namespace

// Both halves are read as whole numbers, not as a decimal fraction: "1.10" gives major 1 and minor
// 10. "1" and "1.2.3" don't match. The limit of six digits keeps toInt() from overflowing, so its
// result needs no check.
bool ParseVersion(const QString& text, int* major, int* minor) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,6})\\.(\\d{1,6})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    *major = m.captured(1).toInt();
    *minor = m.captured(2).toInt();
    return true;
}

// An option that isn't given keeps the value a new ServerOptions starts with. When one is repeated
// the last value wins, except for --add-user and --import, which collect all of theirs in order.
ServerOptions ServerOptions::parse(const QStringList& arguments) {
    ServerOptions o;
    // Returns a copy of the options with the message set, so that `return fail(...)` both records
    // the mistake and ends the parse.
    auto fail = [&o](const QString& message) {
        o.error = message;
        return o;
    };
    // Options that take a value accept "--name VALUE" and "--name=VALUE".
    static const QStringList withValue = {
        QStringLiteral("--listen"),       QStringLiteral("--db"),
        QStringLiteral("--site"),         QStringLiteral("--max-conf-users"),
        QStringLiteral("--search"),       QStringLiteral("--registration"),
        QStringLiteral("--register-url"), QStringLiteral("--min-version"),
        QStringLiteral("--motd"),         QStringLiteral("--add-user"),
        QStringLiteral("--pwhash-cost"),  QStringLiteral("--max-connections"),
        QStringLiteral("--tls-cert"),     QStringLiteral("--tls-key"),
        QStringLiteral("--plaintext"),    QStringLiteral("--store"),
        QStringLiteral("--import"),       QStringLiteral("--bus"),
        QStringLiteral("--node"),         QStringLiteral("--bus-ca"),
        QStringLiteral("--bus-tls-name"),
    };
    // A row holds a pointer to the member it fills, so a new whole-number option needs only the
    // member, a row here and its line in helpText(); the loop below needs no branch for it. `min`
    // must be at least 1, since parsePositive refuses anything lower.
    struct NumberOption {
        const char* name;
        int ServerOptions::*field;
        int min;
        int max;
    };
    static const NumberOption numbers[] = {
        {"--login-attempts", &ServerOptions::loginAttemptsPerName, 1, 1000},
        {"--login-attempts-per-address", &ServerOptions::loginAttemptsPerAddress, 1, 1000000},
        {"--hash-queue", &ServerOptions::hashQueue, 1, 100000},
        {"--hash-queue-per-address", &ServerOptions::hashQueuePerAddress, 1, 100000},
        {"--login-timeout", &ServerOptions::loginTimeoutSeconds, 1, 3600},
        {"--max-connections-per-address", &ServerOptions::maxConnectionsPerAddress, 1, 1000000},
        {"--max-output-per-connection", &ServerOptions::maxOutputPerConnectionKiB, 16, 1048576},
        {"--max-queued-output", &ServerOptions::maxQueuedOutputKiB, 64, 1 << 30},
        {"--socket-send-buffer", &ServerOptions::socketSendBufferKiB, 4, 65536},
        {"--offline-max-messages", &ServerOptions::offlineMaxMessages, 1, 1000000},
        {"--offline-max-kib", &ServerOptions::offlineMaxKiB, 1, 1048576},
        {"--offline-sender-share", &ServerOptions::offlineSenderSharePercent, 1, 100},
        {"--registrations-per-address", &ServerOptions::registrationsPerAddressPerHour, 1, 1000000},
        {"--registrations-per-minute", &ServerOptions::registrationsPerMinute, 1, 1000000},
        {"--log-lines-per-second", &ServerOptions::logLinesPerSecond, 1, 1000000},
        {"--store-connections", &ServerOptions::storeConnections, 1, 16},
        {"--searches-per-second", &ServerOptions::searchesPerSecond, 1, 1000000},
        {"--searches-per-second-total", &ServerOptions::searchesPerSecondTotal, 1, 1000000},
    };
    // The pointer leads into the static table and stays valid. Null means that the name is not a
    // number option, which alone is no error: it may still be in withValue.
    auto numberOption = [](const QString& name) -> const NumberOption* {
        for (const NumberOption& n : numbers)
            if (name == QLatin1String(n.name))
                return &n;
        return nullptr;
    };
    // Argument 0 is the program's own name. The body moves `i` on once more when it takes the next
    // argument as a value.
    for (int i = 1; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        const int eq = name.indexOf(QLatin1Char('='));
        // Only the first "=" splits, so "--motd=a=b" gives the value "a=b". `hasValue` is kept
        // apart from the value because "--motd=" gives an empty one on purpose and must not take
        // the next argument. "--=x" has its "=" at index 2, is not split and ends as an unknown
        // option.
        if (name.startsWith(QLatin1String("--")) && eq > 2) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            // The pass goes on after --help and --version, so a mistake later on the line still
            // sets `error` beside the flag.
            o.help = true;
            continue;
        }
        if (name == QLatin1String("--version")) {
            o.version = true;
            continue;
        }
        const NumberOption* number = numberOption(name);
        // A name added to withValue also needs a branch in the chain below; without one its value
        // would be read and dropped with no message. By now a "--name=VALUE" argument has lost its
        // value, so the message shows the name alone.
        if (!withValue.contains(name) && !number)
            return fail(QStringLiteral("unknown option: %1").arg(name));
        if (!hasValue) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            // The next argument is taken whatever it looks like: "--motd --help" sets the message
            // to "--help" and shows no help.
            value = arguments.at(++i);
        }

        if (number) {
            // parsePositive checks the upper bound and stores the number, then the second half
            // reads it back from the member to check the lower one, so the order of the two
            // matters. With --max-output-per-connection 10 the member already holds 10 when the
            // minimum of 16 refuses it.
            if (!parsePositive(value, number->max, &(o.*number->field)) ||
                o.*number->field < number->min)
                return fail(QStringLiteral("%1 needs a number from %2 to %3")
                                .arg(name)
                                .arg(number->min)
                                .arg(number->max));
        } else if (name == QLatin1String("--listen")) {
            if (!parseListen(value, &o.listenHost, &o.listenPort))
                return fail(QStringLiteral("--listen needs ADDR:PORT, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--db")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--db needs a file name"));
            o.databaseFile = value;
            // --db and --store choose the same thing, and the later one wins: a file name has to
            // clear the URL of an earlier --store.
            o.postgresUrl.clear();
        } else if (name == QLatin1String("--store")) {
            // The URL may hold a password: no message repeats it.
            if (value.startsWith(QLatin1String("sqlite:"))) {
                // 7 is the length of "sqlite:", so "sqlite:/tmp/a.db" leaves "/tmp/a.db".
                o.databaseFile = value.mid(7);
                o.postgresUrl.clear();
                if (o.databaseFile.isEmpty())
                    return fail(QStringLiteral("--store sqlite: needs a file name"));
            } else if (value.startsWith(QLatin1String("postgresql://")) ||
                       value.startsWith(QLatin1String("postgres://"))) {
                // databaseFile is not cleared here, so it can't tell which store was chosen; a
                // postgresUrl that isn't empty does.
                o.postgresUrl = value;
            } else {
                return fail(QStringLiteral("--store needs sqlite:FILE or postgresql://..."));
            }
        } else if (name == QLatin1String("--site")) {
            o.site = value;
        } else if (name == QLatin1String("--max-conf-users")) {
            // The client reads this as a signed 16-bit number.
            if (!parsePositive(value, 32767, &o.maxConfUsers))
                return fail(QStringLiteral("--max-conf-users needs a number from 1 to 32767"));
        } else if (name == QLatin1String("--search")) {
            if (!parseSwitch(value, &o.search))
                return fail(QStringLiteral("--search needs on or off"));
        } else if (name == QLatin1String("--registration")) {
            if (!parseSwitch(value, &o.registration))
                return fail(QStringLiteral("--registration needs on or off"));
        } else if (name == QLatin1String("--register-url")) {
            o.registerUrl = value;
        } else if (name == QLatin1String("--min-version")) {
            if (!ParseVersion(value, &o.minMajor, &o.minMinor))
                return fail(QStringLiteral("--min-version needs X.Y, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--motd")) {
            o.motd = value;
        } else if (name == QLatin1String("--add-user")) {
            const int colon = value.indexOf(QLatin1Char(':'));
            // The message leaves the value out, since text without a colon may be a password typed
            // alone.
            if (colon < 0)
                return fail(QStringLiteral("--add-user needs NAME:PASSWORD"));
            // The first colon ends the name, and any later one goes to the password check:
            // "bobby:a:b" is user "bobby" with password "a:b". The messages below name the user
            // but never the password.
            const QString user = value.left(colon);
            const QString password = value.mid(colon + 1);
            if (!IsValidUserName(user))
                return fail(QStringLiteral("--add-user: \"%1\" is not a valid user name (5 to 25 "
                                           "letters, digits, \"_\" or \"-\")")
                                .arg(user));
            if (!IsValidPassword(password))
                return fail(QStringLiteral("--add-user: the password for %1 must have 5 to 255 "
                                           "characters, no \":\" and none of the protocol's "
                                           "separators (such as \" ## \")")
                                .arg(user));
            // Accounts are only collected here, in the order given and with repeated names kept;
            // parsing touches no store.
            o.addUsers.append({user, password});
        } else if (name == QLatin1String("--import")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--import needs a file name"));
            // The file isn't opened while parsing, so a path that doesn't exist raises no error
            // here.
            o.importFiles.append(value);
        } else if (name == QLatin1String("--pwhash-cost")) {
            if (value == QLatin1String("min"))
                o.pwhashCost = PasswordHashCost::Min;
            else if (value == QLatin1String("interactive"))
                o.pwhashCost = PasswordHashCost::Interactive;
            else if (value == QLatin1String("moderate"))
                o.pwhashCost = PasswordHashCost::Moderate;
            else
                return fail(QStringLiteral("--pwhash-cost needs min, interactive or moderate"));
        } else if (name == QLatin1String("--max-connections")) {
            if (!parsePositive(value, 1000000, &o.maxConnections))
                return fail(QStringLiteral("--max-connections needs a number from 1 to 1000000"));
        } else if (name == QLatin1String("--tls-cert")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--tls-cert needs a file name"));
            // Certificate and key may come in either order, so whether both are there is checked
            // after the loop.
            o.tlsCertFile = value;
        } else if (name == QLatin1String("--tls-key")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--tls-key needs a file name"));
            o.tlsKeyFile = value;
        } else if (name == QLatin1String("--plaintext")) {
            if (!parseSwitch(value, &o.plaintext))
                return fail(QStringLiteral("--plaintext needs on or off"));
        } else if (name == QLatin1String("--bus")) {
            // The value may hold a password: it is not shown back.
            if (!parseBus(value))
                return fail(QStringLiteral("--bus needs nats://HOST:PORT[,HOST:PORT...] or "
                                           "tls://HOST:PORT[,...]"));
            // Kept as typed, including spaces around the parts, which parseBus trims only for its
            // own check. Code that splits this list has to trim again.
            o.busUrls = value;
        } else if (name == QLatin1String("--node")) {
            if (value.isEmpty() || value.size() > 100)
                return fail(QStringLiteral("--node needs a name of 1 to 100 characters"));
            o.nodeName = value;
        } else if (name == QLatin1String("--bus-ca")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--bus-ca needs a file"));
            o.busCaFile = value;
        } else if (name == QLatin1String("--bus-tls-name")) {
            if (value.isEmpty() || value.size() > 253)
                return fail(QStringLiteral("--bus-tls-name needs a host name"));
            o.busTlsName = value;
        }
    }
    // TLS to NATS checks the servers' certificates against the operator's CA, never against
    // nothing: a tls:// bus needs --bus-ca, and --bus-ca means a tls:// bus.
    const bool busTls = o.busUrls.trimmed().startsWith(QLatin1String("tls://"));
    // These checks wait until all arguments are read, so the order of the options doesn't matter.
    // Looking at the first address is enough to know the whole list, because parseBus refuses a
    // mixed one.
    if (busTls && o.busCaFile.isEmpty())
        return fail(QStringLiteral("a tls:// --bus needs --bus-ca FILE"));
    // busTls is also false when there is no --bus at all, so a CA or a TLS name given alone is
    // refused too. Ignoring them would let an operator believe that the link is checked when it
    // isn't.
    if (!busTls && (!o.busCaFile.isEmpty() || !o.busTlsName.isEmpty()))
        return fail(QStringLiteral("--bus-ca and --bus-tls-name need a tls:// --bus"));
    // True when exactly one of the two is given. Leaving out both is allowed and leaves both names
    // empty.
    if (o.tlsCertFile.isEmpty() != o.tlsKeyFile.isEmpty())
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    return o;
}

// The defaults and ranges in this text are written by hand, not taken from the members or the
// number table, so a change there has to be repeated here.
QString ServerOptions::helpText() {
    return QStringLiteral(
        "Usage: kelvo-server [options]\n"
        "The Kelvo IM server.\n"
        "\n"
        "  --listen ADDR:PORT       address to listen on (default 127.0.0.1:6668; port 0 picks\n"
        "                           a free port, shown in the \"listening\" log line)\n"
        "  --db FILE                account database (default kelvo-server.db in the XDG data\n"
        "                           folder); the same as --store sqlite:FILE\n"
        "  --store URL              where accounts, buddy lists and offline messages are kept:\n"
        "                           sqlite:FILE, or a PostgreSQL database\n"
        "                           postgresql://[USER@]HOST[:PORT]/DBNAME[?PARAM=VALUE...]\n"
        "                           that several servers may share (the password from\n"
        "                           PGPASSWORD or ~/.pgpass rather than the URL, which others\n"
        "                           on the machine can see)\n"
        "  --store-connections N    connections to PostgreSQL (default 2)\n"
        "  --site URL               base address of the users' profile pages (default none)\n"
        "  --max-conf-users N       most members of one conference room (default 10)\n"
        "  --search on|off          user search (default on)\n"
        "  --registration on|off    account registration from the client (default on)\n"
        "  --register-url URL       where to register when registration is off\n"
        "  --min-version X.Y        oldest client version let in (default 1.0)\n"
        "  --motd TEXT              message sent to every user after login\n"
        "  --add-user NAME:PASSWORD create or reset an account (may be repeated; the hashes\n"
        "                           are computed on all cores at once)\n"
        "  --import FILE            create or reset the accounts of a file of NAME:PASSWORD\n"
        "                           lines (UTF-8; empty lines and lines starting with # are\n"
        "                           skipped); a bad line is shown by its number and nothing\n"
        "                           is imported\n"
        "  --pwhash-cost COST       the Argon2id cost of new password hashes, paid again at\n"
        "                           every login with that password: interactive (default,\n"
        "                           64 MiB and about 0.1 s of one core), moderate (256 MiB,\n"
        "                           about 0.5 s) or min (8 KiB, well under 1 ms; for tests\n"
        "                           and benchmarks only: it protects the passwords hardly)\n"
        "  --max-connections N      most open connections (default 10000)\n"
        "  --tls-cert FILE          TLS certificate (PEM, may hold the chain); with --tls-key\n"
        "  --tls-key FILE           its private key (PEM). Without both, a self-signed\n"
        "                           certificate and key are made beside the database at the\n"
        "                           first start; the certificate's SHA-256 fingerprint is\n"
        "                           logged at every start\n"
        "  --plaintext on|off       let clients log in without TLS (default off)\n"
        "  --bus nats://HOST:PORT[,HOST:PORT...]  share users, messages and rooms with the\n"
        "                           other nodes on this NATS cluster (credentials in the\n"
        "                           address or in NATS_USER, NATS_PASSWORD or NATS_TOKEN)\n"
        "  --node NAME              this node's name in the logs (default the listen address)\n"
        "  --bus-ca FILE            with tls:// addresses: the CA certificates (PEM) that the\n"
        "                           NATS servers' certificates are checked against\n"
        "  --bus-tls-name NAME      the name their certificates must carry (default the host\n"
        "                           of the first address)\n"
        "\n"
        "Limits against abuse:\n"
        "  --max-connections-per-address N  open connections from one address (default 64)\n"
        "  --login-timeout S        seconds to log in after connecting (default 30)\n"
        "  --login-attempts N       logins of one name from one address a minute (default 3)\n"
        "  --login-attempts-per-address N  logins from one address a minute, successful ones\n"
        "                           given back (default 30)\n"
        "  --hash-queue N           password checks waiting or running (default 64)\n"
        "  --hash-queue-per-address N  of those, for one address (default 4)\n"
        "  --max-output-per-connection KIB  output waiting for one connection (default 4096)\n"
        "  --max-queued-output KIB  output waiting for slow readers, all together (default\n"
        "                           524288, 512 MiB)\n"
        "  --socket-send-buffer KIB the kernel's send buffer of each connection (default 256)\n"
        "  --offline-max-messages N offline messages kept for one recipient (default 1000)\n"
        "  --offline-max-kib K      their size in KiB (default 1024)\n"
        "  --offline-sender-share P percent of both one sender may fill (default 25)\n"
        "  --registrations-per-address N  accounts one address may register an hour (default 5)\n"
        "  --registrations-per-minute N   accounts registered a minute, all addresses (default "
        "60)\n"
        "  --log-lines-per-second N lines about connections a second, server-wide, after a\n"
        "                           burst of ten times as many (default 200)\n"
        "  --searches-per-second N  user searches a second on one connection, after a burst\n"
        "                           of five times as many (default 2)\n"
        "  --searches-per-second-total N  the same on all connections together (default 50)\n"
        "  --help, --version\n");
}
