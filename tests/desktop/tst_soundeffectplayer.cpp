#include "desktop/soundeffectplayer.h"

#include <QDir>
#include <QFile>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Event sounds: missing files play nothing, effects are reused per path and at most five stay
// loaded. Headless machines have no audio device; the effects then stay loading, which must
// neither block nor fail.
class TestSoundEffectPlayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void missingOrUnusableFilePlaysNothing_data();
    void missingOrUnusableFilePlaysNothing();
    void oneEffectPerPathReused();
    void atMostFiveEffectsStayLoaded();

private:
    QString writeWave(const QString& name);
    int liveEffects(const SoundEffectPlayer& player);

    QTemporaryDir m_dir;
};

// A valid 8 kHz mono 16-bit wave file with a short silence.
QString TestSoundEffectPlayer::writeWave(const QString& name) {
    const QString path = m_dir.filePath(name);
    QByteArray samples(800, '\0');
    QByteArray data;
    auto put32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        data.append(b, 4);
    };
    auto put16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        data.append(b, 2);
    };
    data.append("RIFF");
    put32(36 + samples.size());
    data.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    data.append("data");
    put32(samples.size());
    data.append(samples);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
    return path;
}

int TestSoundEffectPlayer::liveEffects(const SoundEffectPlayer& player) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return player.findChildren<QSoundEffect*>().size();
}

void TestSoundEffectPlayer::initTestCase() {
    QVERIFY(m_dir.isValid());
}

void TestSoundEffectPlayer::missingOrUnusableFilePlaysNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("Gone.wav"));
    QTest::newRow("folder") << m_dir.path();
}

void TestSoundEffectPlayer::missingOrUnusableFilePlaysNothing() {
    QFETCH(QString, path);
    SoundEffectPlayer player;
    player.PlaySoundFile(path);
    player.PlaySoundFile(path);
    QVERIFY(player.loadedPaths().isEmpty());
    QCOMPARE(liveEffects(player), 0);
}

void TestSoundEffectPlayer::oneEffectPerPathReused() {
    const QString enter = writeWave(QStringLiteral("Enter.wav"));
    const QString exit = writeWave(QStringLiteral("Exit.wav"));
    SoundEffectPlayer player;
    player.PlaySoundFile(enter);
    player.PlaySoundFile(exit);
    player.PlaySoundFile(enter);
    // The same file under another spelling of its path is the same effect.
    player.PlaySoundFile(m_dir.path() + QStringLiteral("/./Exit.wav"));
    QCOMPARE(player.loadedPaths(), (QStringList{exit, enter}));
    QCOMPARE(liveEffects(player), 2);
}

void TestSoundEffectPlayer::atMostFiveEffectsStayLoaded() {
    QStringList paths;
    for (const char* name : {"UserLogin", "UserLogout", "ReceiveIM", "Enter", "Exit", "Extra"})
        paths << writeWave(QString::fromLatin1(name) + QStringLiteral(".wav"));

    SoundEffectPlayer player;
    for (int i = 0; i < 5; ++i)
        player.PlaySoundFile(paths[i]);
    player.PlaySoundFile(paths[0]); // UserLogin played again: now the most recent
    player.PlaySoundFile(paths[5]); // a sixth sound pushes out the least recent (UserLogout)
    QCOMPARE(player.loadedPaths(), (QStringList{paths[5], paths[0], paths[4], paths[3], paths[2]}));
    QCOMPARE(liveEffects(player), SoundEffectPlayer::MaxEffects);

    player.PlaySoundFile(paths[1]);
    QCOMPARE(player.loadedPaths().first(), paths[1]);
    QVERIFY(!player.loadedPaths().contains(paths[2]));
    QCOMPARE(liveEffects(player), SoundEffectPlayer::MaxEffects);
}

QTEST_MAIN(TestSoundEffectPlayer)
#include "tst_soundeffectplayer.moc"
