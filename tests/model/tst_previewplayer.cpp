#include "model/ReviewPreviewPlayer.h"

#include "WorkCaps.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The real Qt Multimedia player on a generated MP3, headless.
class PreviewPlayerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_mp3;

    // The player's pipeline built (its plugins loaded, its threads started,
    // like a tool's start) and the file read; and then the 1.5 s of sound
    // played in real time.
    static constexpr int loadMs = WorkCaps::toolStarts(1).ms();
    static constexpr int playMs = WorkCaps::toolStarts(1).pausesMs(1500).ms();

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_mp3 = m_dir.filePath("tone.mp3");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5",
                                "-c:a", "libmp3lame", "-b:a", "64k", m_mp3});
        QVERIFY(ffmpeg.waitForFinished(WorkCaps::toolStarts(1).ms()));
        QCOMPARE(ffmpeg.exitCode(), 0);
    }

    void loadsPlaysAndReachesTheEnd()
    {
        auto player = makeMediaPreviewPlayer();
        QSignalSpy end(player.get(), &PreviewPlayer::reachedEnd);
        QSignalSpy failed(player.get(), &PreviewPlayer::failed);
        player->load(QUrl::fromLocalFile(m_mp3));
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 1.3, loadMs);
        QVERIFY(player->duration() < 1.8);
        QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > 0.2, playMs);
        QVERIFY(player->isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(end.size(), 1, playMs);
        QCOMPARE(failed.size(), 0);
    }

    void aPositionSetBeforeLoadingIsKept()
    {
        auto player = makeMediaPreviewPlayer();
        player->load(QUrl::fromLocalFile(m_mp3));
        player->setCurrentTime(1.0);
        QCOMPARE(player->currentTime(), 1.0);
        QVERIFY(!player->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 1.3, loadMs);
        QTest::qWait(300);
        QVERIFY(!player->isPlaying());
        QVERIFY(qAbs(player->currentTime() - 1.0) < 0.05);
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > 1.2, playMs);
    }

    void aFileThatIsNoMP3FailsLater()
    {
        const QString bad = m_dir.filePath("garbage.mp3");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'z'));
        f.close();
        auto player = makeMediaPreviewPlayer();
        QSignalSpy failed(player.get(), &PreviewPlayer::failed);
        player->load(QUrl::fromLocalFile(bad));
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, loadMs);
        QVERIFY(!failed.first().first().toString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(PreviewPlayerTest)
#include "tst_previewplayer.moc"
