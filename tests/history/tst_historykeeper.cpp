#include "history/historykeeper.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "support/recordingmessageservice.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <optional>

#include <sqlite3.h>

namespace {

KeptLine line(const QString& partner, const QString& text) {
    KeptLine l;
    l.conversation = partner;
    l.sender = partner;
    l.chatText = text;
    l.font = QStringLiteral("Arial");
    l.size = QStringLiteral("10");
    return l;
}

// Whether everything committed to the history so far is in its file: a copy of the log of
// our own, which is refused while another connection (the keeper's copier) is copying.
bool logCopiedIntoFile(const QString& path) {
    sqlite3* db = nullptr;
    int frames = -1;
    int copied = -1;
    bool done = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                                nullptr) == SQLITE_OK;
    // A connection knows the file's log only once it has read the file.
    done = done && sqlite3_exec(db, "PRAGMA journal_mode", nullptr, nullptr, nullptr) == SQLITE_OK;
    done = done && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames,
                                             &copied) == SQLITE_OK;
    sqlite3_close(db);
    return done && frames >= 0 && frames == copied;
}

} // namespace

// The keeper as the windows use it: lines of the user logged in, written together when the
// event loop has its turn, nothing at all while the setting is off, and a history that fails
// reported once.
class TestHistoryKeeper : public QObject {
    Q_OBJECT

private:
    struct Parts {
        RecordingMessageService messages;
        ErrorReporter reporter{messages};
        Dispatcher dispatcher{messages, reporter};
        Session session{dispatcher};
        ClientSettings settings;
    };
    std::optional<QTemporaryDir> m_dir;
    std::optional<Parts> m_parts;

    QString file() const { return m_dir->filePath(QStringLiteral("data/history.db")); }
    HistoryKeeper::Services services() {
        return {file(), m_parts->settings, m_parts->session, m_parts->reporter};
    }

private Q_SLOTS:
    void init() {
        m_dir.emplace();
        m_parts.emplace();
        m_parts->session.setCurrentUser(QStringLiteral("me"));
    }
    void cleanup() { m_parts.reset(); }

    void batchWrittenWhenTheLoopHasItsTurn() {
        HistoryKeeper keeper(services());
        QSignalSpy changed(&keeper, &HistoryKeeper::changed);
        for (int i = 0; i < 3; ++i)
            keeper.keepLine(line(QStringLiteral("bob"), QStringLiteral("line%1").arg(i)));
        HistoryStore other(file());
        QCOMPARE(other.conversations().size(), 0);
        QVERIFY(keeper.store()->inTransaction());
        QTRY_VERIFY(!keeper.store()->inTransaction());
        QCOMPARE(changed.count(), 1);
        const QList<HistoryStore::Conversation> list = other.conversations();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].account, QStringLiteral("me"));
        QCOMPARE(other.lastLines(list[0].id, 20).size(), 3);
        // Stamped when kept.
        QVERIFY(qAbs(other.lastLines(list[0].id, 1)[0].time.secsTo(
                    QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(keeper.lastLines(KeptLine::Kind::Private, QStringLiteral("BOB"), 2).size(), 2);
        // Another user's conversations are not this one's.
        m_parts->session.setCurrentUser(QStringLiteral("someone"));
        QCOMPARE(keeper.lastLines(KeptLine::Kind::Private, QStringLiteral("bob"), 2).size(), 0);
    }

    // Lines kept before the loop's turn are in the store for whoever uses it, stamped when
    // they were kept rather than when they were written, and only in the file after the
    // commit.
    void storeHasEveryLineKeptSoFar() {
        HistoryKeeper keeper(services());
        const QDateTime before = QDateTime::currentDateTimeUtc();
        keeper.keepLine(line(QStringLiteral("bob"), QStringLiteral("early%%words")));
        QThread::msleep(300);
        keeper.keepLine(line(QStringLiteral("carol"), QStringLiteral("early%%too")));
        QList<HistoryStore::Match> found;
        QVERIFY(keeper.use(
            [&](HistoryStore& store) { found = store.search(QStringLiteral("early"), 10); }));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[1].sender, QStringLiteral("bob"));
        QVERIFY(found[1].time.msecsTo(before) > -200);
        QVERIFY(found[0].time.msecsTo(before) < -200);
        HistoryStore other(file());
        QCOMPARE(other.conversations().size(), 0);
        QTRY_COMPARE(other.conversations().size(), 2);
    }

    // The pause after the lines indexes them and copies the write-ahead log into the file; the
    // commits before it copy nothing.
    void pauseIndexesAndCopiesTheLog() {
        HistoryKeeper keeper(services());
        keeper.keepLine(line(QStringLiteral("bob"), QStringLiteral("first")));
        keeper.commit();
        QTRY_COMPARE_WITH_TIMEOUT(keeper.store()->unindexedLines(), 0,
                                  HistoryKeeper::IndexDelayMs * 3);
        // That pause's copy runs on a thread of its own: measured once it is done.
        QTRY_VERIFY(logCopiedIntoFile(file()));
        const qint64 before = QFileInfo(file()).size();
        for (int i = 0; i < 1000; ++i)
            keeper.keepLine(line(QStringLiteral("bob"), QStringLiteral("line%%%1").arg(i)));
        keeper.commit();
        QCOMPARE(keeper.store()->unindexedLines(), 1000);
        QCOMPARE(QFileInfo(file()).size(), before);
        QTRY_COMPARE_WITH_TIMEOUT(keeper.store()->unindexedLines(), 0,
                                  HistoryKeeper::IndexDelayMs * 3);
        QTRY_VERIFY(QFileInfo(file()).size() > before + 1000 * 20);
    }

    void settingOffWritesNothing() {
        m_parts->settings.KeepHistory = 0;
        {
            HistoryKeeper keeper(services());
            keeper.keepLine(line(QStringLiteral("bob"), QStringLiteral("private")));
            QCOMPARE(keeper.lastLines(KeptLine::Kind::Private, QStringLiteral("bob"), 20).size(),
                     0);
            QTest::qWait(10);
        }
        // Not even an empty file.
        QVERIFY(!QFile::exists(file()));

        // What exists stays readable, and nothing is added to it.
        m_parts->settings.KeepHistory = 1;
        HistoryKeeper keeper(services());
        keeper.keepLine(line(QStringLiteral("bob"), QStringLiteral("kept")));
        keeper.commit();
        m_parts->settings.KeepHistory = 0;
        keeper.keepLine(line(QStringLiteral("bob"), QStringLiteral("not%%kept")));
        keeper.commit();
        const QList<KeptLine> lines =
            keeper.lastLines(KeptLine::Kind::Private, QStringLiteral("bob"), 20);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].chatText, QStringLiteral("kept"));
        QVERIFY(m_parts->messages.calls().isEmpty());
    }

    void damagedFileReportedOnce() {
        QVERIFY(QDir().mkpath(QFileInfo(file()).absolutePath()));
        QFile damaged(file());
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'x'));
        damaged.close();

        HistoryKeeper keeper(services());
        for (int i = 0; i < 5; ++i)
            keeper.keepLine(line(QStringLiteral("bob"), QStringLiteral("lost")));
        QCOMPARE(keeper.lastLines(KeptLine::Kind::Private, QStringLiteral("bob"), 20).size(), 0);
        QVERIFY(keeper.failed());
        QCOMPARE(m_parts->messages.warnings().size(), 1);
        QVERIFY(m_parts->messages.warnings()[0].contains(QStringLiteral("SQLite")));
        // The file the user may want to rescue is left as it was.
        QCOMPARE(QFileInfo(file()).size(), 8192);
    }
};

QTEST_GUILESS_MAIN(TestHistoryKeeper)
#include "tst_historykeeper.moc"
