// The real Qt Multimedia player (GStreamer), headless: playing a generated
// MP3 where it may play into GStreamer's silent stand-in, and each way it
// fails to play here: a file that cannot be decoded, no sound output, no
// audio sink at all, and the model's status line when Play meets no sound
// output. The settings of the sound system are a process's own, so those
// cases run in a child process of this test with their own environment.

#include "model/ReviewPreviewPlayer.h"
#include "model/TunelarchModel.h"

#include "LazyStandIns.h"
#include "Mp3Fixtures.h"
#include "WorkCaps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// The player's pipeline built (its plugins loaded, its threads started, like
// a tool's start) and the file read; and then the 1.5 s of sound played in
// real time.
constexpr int loadMs = WorkCaps::toolStarts(1).ms();
constexpr int playMs = WorkCaps::toolStarts(1).pausesMs(1500).ms();

// The child started with "--play <file> <required|optional>": plays the file
// and prints how it went: "output <0|1>" (whether the machine has a sound
// output), then "started" or "failed <reason>".
int playInChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const SoundOutput output = qstrcmp(argv[3], "required") == 0 ? SoundOutput::required : SoundOutput::optional;
    std::printf("output %d\n", hasSoundOutput() ? 1 : 0);
    auto player = makeMediaPreviewPlayer(output);
    QSignalSpy started(player.get(), &PreviewPlayer::started);
    QSignalSpy failed(player.get(), &PreviewPlayer::failed);
    player->load(QUrl::fromLocalFile(QFile::decodeName(argv[2])));
    player->play();
    if (!QTest::qWaitFor([&] { return !started.isEmpty() || !failed.isEmpty(); }, playMs))
        return 4;
    if (!failed.isEmpty())
        std::printf("failed %s\n", failed.first().first().toString().toUtf8().constData());
    else
        std::printf("started\n");
    return 0;
}

// The child started with "--preview <file> [<stand-in>]": a model with its
// own player plays a card of the file, as the card's Play button does, and
// prints "output <0|1>" and then the status line once the player has failed
// or the sound started. With a stand-in ("missing", "lacking") the playback
// module is opened from it (LazyStandIns.h).
int previewInChild(int argc, char **argv)
{
    if (argc == 4)
        LazyLibrary::standInForTesting(LazyStandIns::playbackModule, LazyStandIns::file(argv[3]));
    QCoreApplication app(argc, argv);
    std::printf("output %d\n", hasSoundOutput() ? 1 : 0);
    TunelarchModel model;
    const ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile(QFile::decodeName(argv[2])), .title = "tone"};
    model.artworkCandidatesModel()->setCards({card});
    model.setStatus(QStringLiteral("Ready"));
    model.togglePlayback(card.id);
    // Failed (the status says so), or playing with the position moving.
    if (!QTest::qWaitFor([&] { return model.status() != "Ready" || model.playbackTime() > 0.2; }, playMs))
        return 4;
    std::printf("%s\n", model.status().toUtf8().constData());
    return 0;
}

struct ChildOutcome {
    bool ran = false;
    bool soundOutput = false;
    QString line; // the child's last line
};

ChildOutcome runChild(const QStringList &arguments, const QProcessEnvironment &environment, int toolStarts)
{
    ChildOutcome out;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // The child's own start and the tools it waits for, then its own wait.
    if (!child.waitForFinished(WorkCaps::toolStarts(toolStarts).ms() + playMs)) {
        child.kill();
        child.waitForFinished(10000);
        return out;
    }
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (child.exitCode() != 0 || lines.isEmpty())
        return out;
    out.ran = true;
    out.soundOutput = lines.first() == "output 1";
    out.line = lines.last();
    return out;
}

// An environment without a sound server: the PulseAudio protocol pointed at
// a socket that is not there (PipeWire serves that protocol too).
QProcessEnvironment withoutSoundServer()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    return environment;
}

} // namespace

class PreviewPlayerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_mp3;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_mp3 = m_dir.filePath("tone.mp3");
        Mp3Fixtures::Spec spec;
        spec.seconds = 1.5;
        QVERIFY(Mp3Fixtures::writeMp3(m_mp3, spec));
    }

    void loadsPlaysAndReachesTheEnd()
    {
        auto player = makeMediaPreviewPlayer(SoundOutput::optional);
        QSignalSpy started(player.get(), &PreviewPlayer::started);
        QSignalSpy end(player.get(), &PreviewPlayer::reachedEnd);
        QSignalSpy failed(player.get(), &PreviewPlayer::failed);
        player->load(QUrl::fromLocalFile(m_mp3));
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 1.3, loadMs);
        QVERIFY(player->duration() < 1.8);
        QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > 0.2, playMs);
        QVERIFY(player->isPlaying());
        QCOMPARE(started.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(end.size(), 1, playMs);
        QCOMPARE(started.size(), 1);
        QCOMPARE(failed.size(), 0);
    }

    void aPositionSetBeforeLoadingIsKept()
    {
        auto player = makeMediaPreviewPlayer(SoundOutput::optional);
        QSignalSpy started(player.get(), &PreviewPlayer::started);
        player->load(QUrl::fromLocalFile(m_mp3));
        player->setCurrentTime(1.0);
        QCOMPARE(player->currentTime(), 1.0);
        QVERIFY(!player->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 1.3, loadMs);
        QTest::qWait(300);
        QVERIFY(!player->isPlaying());
        QVERIFY(qAbs(player->currentTime() - 1.0) < 0.05);
        // A seek is no start of the sound.
        QCOMPARE(started.size(), 0);
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > 1.2, playMs);
        QCOMPARE(started.size(), 1);
    }

    // Files that are named .mp3 but cannot be decoded: GStreamer's own
    // reason comes, some time after the call, and the sound never starts.
    void aFileThatCannotBeDecodedFailsLater_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text bytes") << QByteArray(4096, 'z');
        QTest::newRow("an empty file") << QByteArray();
        // An ID3v2.3 header of a 10-byte tag of zeros, and no audio after it.
        QTest::newRow("a tag and no audio") << QByteArray("ID3\x03\x00\x00\x00\x00\x00\x0a", 10) + QByteArray(10, '\0');
    }

    void aFileThatCannotBeDecodedFailsLater()
    {
        QFETCH(QByteArray, bytes);
        const QString bad = m_dir.filePath("bad.mp3");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
        f.close();
        auto player = makeMediaPreviewPlayer(SoundOutput::optional);
        QSignalSpy failed(player.get(), &PreviewPlayer::failed);
        QSignalSpy started(player.get(), &PreviewPlayer::started);
        player->load(QUrl::fromLocalFile(bad));
        player->play();
        QCOMPARE(failed.size(), 0); // never from inside the call
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, loadMs);
        const QString reason = failed.first().first().toString();
        qInfo("%s", qPrintable(reason));
        QVERIFY(!reason.isEmpty());
        QVERIFY2(reason != "This computer has no sound output.", qPrintable(reason));
        QCOMPARE(started.size(), 0);
    }

    // No sound server and no ALSA device: the player that needs a sound
    // output says there is none, and one that may play without it plays.
    void noSoundOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("needed") << "required" << "failed This computer has no sound output.";
        QTest::newRow("not needed") << "optional" << "started";
    }

    void noSoundOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, outcome);
        const ChildOutcome child = runChild({"--play", m_mp3, output}, withoutSoundServer(), 1);
        QVERIFY2(child.ran, "the child did not end");
        if (child.soundOutput)
            QSKIP("this machine has an ALSA playback device, which GStreamer may play to");
        QCOMPARE(child.line, outcome);
    }

    // GStreamer without its audio sink chooser (its plugin left out of the
    // registry): the player cannot build its output and says so in
    // GStreamer's words.
    void noAudioSink()
    {
        QStringList found;
        for (const QString &dir : QDir("/usr/lib").entryList({"*-linux-gnu*"}, QDir::Dirs))
            if (QFile::exists("/usr/lib/" + dir + "/gstreamer-1.0/libgstautodetect.so"))
                found << "/usr/lib/" + dir + "/gstreamer-1.0";
        if (found.size() != 1)
            QSKIP("GStreamer's plugin folder was not found");
        QTemporaryDir plugins;
        QVERIFY(plugins.isValid());
        for (const QString &name : QDir(found.first()).entryList({"libgst*.so"}, QDir::Files))
            if (name != "libgstautodetect.so")
                QVERIFY(QFile::link(found.first() + "/" + name, plugins.filePath(name)));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.path());
        environment.insert("GST_PLUGIN_PATH_1_0", plugins.path());
        environment.insert("GST_REGISTRY_1_0", plugins.filePath("registry.bin"));
        // The child builds the registry anew: GStreamer's scanner runs once.
        const ChildOutcome child = runChild({"--play", m_mp3, "optional"}, environment, 2);
        QVERIFY2(child.ran, "the child did not end");
        qInfo("%s", qPrintable(child.line));
        QVERIFY2(child.line.startsWith("failed ") && child.line.size() > 7, qPrintable(child.line));
    }

    // Play through the model where there is no sound output: the status line
    // says so as the card's preview words it.
    void theModelSaysThereIsNoSoundOutput()
    {
        const ChildOutcome child = runChild({"--preview", m_mp3}, withoutSoundServer(), 1);
        QVERIFY2(child.ran, "the child did not end");
        if (child.soundOutput)
            QSKIP("this machine has an ALSA playback device, which GStreamer may play to");
        QCOMPARE(child.line, "Could not preview tone.mp3: This computer has no sound output.");
    }

    // The playback module missing, or lacking one of its two functions: Play
    // says why in the status line, nothing of the module is called (the
    // stand-in ends the process on any call), and there is no sound output
    // to speak of.
    void theModelSaysWhyWithoutItsModule_data()
    {
        LazyStandIns::addRows();
    }

    void theModelSaysWhyWithoutItsModule()
    {
        QFETCH(QByteArray, standIn);
        const ChildOutcome child =
            runChild({"--preview", m_mp3, QString::fromUtf8(standIn)}, QProcessEnvironment::systemEnvironment(), 1);
        QVERIFY2(child.ran, "the child did not end well");
        QVERIFY(!child.soundOutput);
        QCOMPARE(child.line, QStringLiteral("Could not preview tone.mp3: The audio player cannot be used: ")
                                 + LazyStandIns::problem(LazyStandIns::playbackModule, standIn,
                                                         "tunelarchHasSoundOutput")
                                 + ".");
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--play") == 0)
        return playInChild(argc, argv);
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "--preview") == 0)
        return previewInChild(argc, argv);
    QCoreApplication app(argc, argv);
    PreviewPlayerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_previewplayer.moc"
