#include "desktop/lazysoundplayer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The sound module is loaded at the first sound that can play, from ../lib/kelvo beside the
// client, and not before; without the module nothing plays and nothing fails.
class TestLazySoundPlayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void unplayablePathLoadsNothing_data();
    void unplayablePathLoadsNothing();
    void firstPlayableSoundLoadsTheModule();
    void missingModulePlaysNothing();

private:
    QString m_modulePath;
    QString m_sound;
    QTemporaryDir m_dir;
};

void TestLazySoundPlayer::initTestCase() {
    const QString client = qEnvironmentVariable("KELVO_CLIENT_BIN");
    const QString sources = qEnvironmentVariable("KELVO_SOURCE_DIR");
    if (client.isEmpty() || sources.isEmpty())
        QSKIP("KELVO_CLIENT_BIN and KELVO_SOURCE_DIR are set by CTest");
    m_modulePath = LazySoundPlayer::modulePathFor(QFileInfo(client).absolutePath());
    m_sound = sources + QStringLiteral("/share/Sounds/ReceiveIM.wav");
    QVERIFY(QFileInfo::exists(m_sound));
    QVERIFY(m_dir.isValid());
}

void TestLazySoundPlayer::unplayablePathLoadsNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("none.wav"));
    QTest::newRow("a folder") << m_dir.path();
}

void TestLazySoundPlayer::unplayablePathLoadsNothing() {
    QFETCH(QString, path);
    LazySoundPlayer player(m_modulePath);
    player.PlaySoundFile(path);
    QVERIFY(!player.isLoaded());
    // A playable sound afterwards still loads it: the failed one did not use up the attempt.
    player.PlaySoundFile(m_sound);
    QVERIFY(player.isLoaded());
}

void TestLazySoundPlayer::firstPlayableSoundLoadsTheModule() {
    LazySoundPlayer player(m_modulePath);
    QVERIFY(!player.isLoaded());
    player.PlaySoundFile(m_sound);
    QVERIFY(player.isLoaded());
    // Later sounds go to the same player; on a machine without audio they stay silent.
    player.PlaySoundFile(m_sound);
    QVERIFY(player.isLoaded());
}

void TestLazySoundPlayer::missingModulePlaysNothing() {
    LazySoundPlayer player(m_dir.filePath(QStringLiteral("no-such-module")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^kelvo: sounds are off")));
    player.PlaySoundFile(m_sound);
    QVERIFY(!player.isLoaded());
    // Tried once: no warning for every further sound.
    player.PlaySoundFile(m_sound);
    QVERIFY(!player.isLoaded());
}

QTEST_GUILESS_MAIN(TestLazySoundPlayer)
#include "tst_lazysoundplayer.moc"
