/*
 * Reads accounts from a text file of NAME:PASSWORD lines and turns their passwords into hashes on
 * several threads. The reader checks each line by itself and collects the errors, so one run can
 * report all bad lines of a file. Its accounts still hold their passwords; the hashing step takes
 * such a list, wipes each password once it is hashed and returns the hashes in the same order. The
 * thread count is worked out separately from the cost, because memory limits it as well as
 * processors.
 */
#include "accountimport.h"

#include "accountrules.h"
#include "passwordhasher.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// A name of 25 characters, ":" and a password of 255 characters of up to 4 bytes each.
constexpr qsizetype MaxLineBytes = 25 + 1 + 255 * 4;
// Far more lines of that size than a team has members; a bigger file is not read.
constexpr qint64 MaxFileBytes = 256 * 1024 * 1024;

} // namespace

// Appends to both lists and clears neither. On false, accounts may already hold the good lines of
// the file, so the result must be checked before they are used.
bool ReadAccountFile(const QString& file, QList<NewAccount>* accounts, QStringList* errors) {
    const QFileInfo info(file);
    if (!info.exists()) {
        errors->append(QStringLiteral("--import %1: no such file").arg(file));
        return false;
    }
    if (!info.isFile()) {
        errors->append(QStringLiteral("--import %1: not a file").arg(file));
        return false;
    }
    if (info.size() > MaxFileBytes) {
        errors->append(
            QStringLiteral("--import %1: larger than %2 MiB").arg(file).arg(MaxFileBytes >> 20));
        return false;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        errors->append(QStringLiteral("--import %1: %2").arg(file, in.errorString()));
        return false;
    }
    QByteArray bytes = in.readAll();
    in.close();
    // Errors the caller had collected earlier must not make this file fail, so only growth from
    // here on counts.
    const qsizetype before = errors->size();
    QHash<QByteArray, int> lineOfName;
    int number = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            end = bytes.size();
        // A view into bytes, not a copy: bytes must stay unchanged until the loop is done.
        QByteArrayView line(bytes.constData() + at, end - at);
        at = end + 1;
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        // Skipped lines were counted above, so the numbers in messages match what an editor shows.
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const QString where = QStringLiteral("--import %1, line %2").arg(file).arg(number);
        // The first colon splits the line; a later one stays in the password part and is left to
        // IsValidPassword.
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            errors->append(QStringLiteral("%1: not NAME:PASSWORD").arg(where));
            continue;
        }
        if (line.size() > MaxLineBytes) {
            errors->append(
                QStringLiteral("%1: longer than a user name and a password can be").arg(where));
            continue;
        }
        // A new decoder for each line, so that one line's decoding error does not reject the lines
        // after it.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString name = decoder(line.first(colon));
        QString password = decoder(line.sliced(colon + 1));
        const bool utf8 = !decoder.hasError();
        const bool nameOk = utf8 && IsValidUserName(name);
        const bool passwordOk = utf8 && IsValidPassword(password);
        // The decoded copy serves only the check, so it is overwritten before any branch below can
        // leave this round.
        password.fill(QLatin1Char(' '));
        if (!utf8) {
            errors->append(QStringLiteral("%1: not UTF-8").arg(where));
            continue;
        }
        if (!nameOk) {
            errors->append(QStringLiteral("%1: \"%2\" is not a valid user name (5 to 25 letters, "
                                          "digits, \"_\" or \"-\")")
                               .arg(where, name));
            continue;
        }
        if (!passwordOk) {
            errors->append(QStringLiteral("%1: the password for %2 must have 5 to 255 "
                                          "characters, no \":\" and none of the protocol's "
                                          "separators")
                               .arg(where, name));
            continue;
        }
        // Names with the same key count as duplicates: the first line keeps the name, later ones
        // are errors.
        const QByteArray key = NameKey(name.toLatin1());
        if (const auto first = lineOfName.constFind(key); first != lineOfName.constEnd()) {
            errors->append(
                QStringLiteral("%1: %2 is named on line %3 already").arg(where, name).arg(*first));
            continue;
        }
        lineOfName.insert(key, number);
        accounts->append({name, PasswordBytes(line.sliced(colon + 1)),
                          QStringLiteral("%1:%2").arg(file).arg(number), true});
    }
    PasswordHash::wipe(bytes);
    return errors->size() == before;
}

// With 8 processors, Interactive gives 8 threads and Moderate 4 (4 x 256 MiB = 1 GiB).
int HashThreads(PasswordHashCost cost) {
    // Each hash holds its memory cost for its whole run: at most 1 GiB of them at once.
    int most = QThread::idealThreadCount();
    switch (cost) {
    case PasswordHashCost::Min:
        break;
    case PasswordHashCost::Interactive: // 64 MiB each
        most = std::min(most, 16);
        break;
    case PasswordHashCost::Moderate: // 256 MiB each
        most = std::min(most, 4);
        break;
    }
    return std::max(1, most);
}

QList<QByteArray> HashPasswords(QList<NewAccount>& accounts, PasswordHashCost cost, int threads) {
    const qsizetype n = accounts.size();
    std::vector<QByteArray> hashes(static_cast<size_t>(n));
    NewAccount* const data = accounts.data(); // detached here, before any worker runs
    std::atomic<qsizetype> next{0};
    // Each worker takes the next account until none is left; every slot is written by one
    // worker only.
    auto work = [&]() {
        for (qsizetype i = next++; i < n; i = next++) {
            hashes[size_t(i)] = PasswordHash::hash(data[i].password, cost);
            PasswordHash::wipe(data[i].password);
        }
    };
    // No more threads than accounts: 8 threads for 3 accounts become 3. An empty list gives 1,
    // whose loop ends at once.
    const int count = int(std::clamp<qsizetype>(threads, 1, std::max<qsizetype>(1, n)));
    std::vector<std::thread> workers;
    workers.reserve(size_t(count - 1));
    // Starts at 1 because the calling thread is a worker too.
    for (int t = 1; t < count; ++t)
        workers.emplace_back(work);
    work();
    // The workers use this function's locals by reference, so all must end before the hashes are
    // read or the function returns.
    for (std::thread& worker : workers)
        worker.join();
    return QList<QByteArray>(hashes.begin(), hashes.end());
}
