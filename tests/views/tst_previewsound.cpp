// The card's Play button pressed through the real QML over the real model and
// the real Qt Multimedia player, on a machine without a sound output (the
// sound server pointed at nothing): the status line says why nothing plays;
// where the player may play into GStreamer's silent stand-in, a file that
// cannot be decoded says GStreamer's reason and a good one plays.

#include "LazyStandIns.h"
#include "Mp3Fixtures.h"
#include "QmlWindowTest.h"
#include "ScreenProbes.h"
#include "WorkCaps.h"
#include "model/ReviewPreviewPlayer.h"
#include "model/TunelarchModel.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The real pipeline's start and a second of its sound, played in real time.
constexpr int playMs = WorkCaps::toolStarts(1).pausesMs(1000).ms();

// What GStreamer says of a file it cannot decode, asked without the window.
QString decodingFailureOf(const QString &path)
{
    auto player = makeMediaPreviewPlayer(SoundOutput::optional);
    QSignalSpy failed(player.get(), &PreviewPlayer::failed);
    player->load(QUrl::fromLocalFile(path));
    player->play();
    return failed.wait(playMs) ? failed.first().first().toString() : QString();
}

} // namespace

class PreviewSoundTest : public QmlWindowTest
{
    Q_OBJECT

    QTemporaryDir m_files;

    // The card of the one file in the list.
    QQuickItem *card()
    {
        QQuickItem *found = nullptr;
        QTest::qWaitFor([&] { return (found = one(QStringLiteral("reviewCard"))) != nullptr; }, frameCap);
        return found;
    }

    QString playSymbol() { return one("playSymbol", card())->property("name").toString(); }

private slots:
    void initTestCase()
    {
        startCollectingWarnings();
        QVERIFY(m_files.isValid());
        Mp3Fixtures::Spec spec;
        spec.seconds = 30;
        QVERIFY(Mp3Fixtures::writeMp3(m_files.filePath("tone.mp3"), spec));
        QVERIFY(Mp3Fixtures::writeGarbage(m_files.filePath("garbage.mp3")));
    }

    void init() { forgetWarnings(); }

    void cleanup()
    {
        closeWindow();
        QStringList warnings = takeWarnings();
        // The sound system's notes on the sound server it cannot reach.
        warnings.removeIf([](const QString &w) {
            return w.startsWith(QStringLiteral("PulseAudioService: ")) || w.contains(QStringLiteral("Failed to connect: "))
                // the module's stand-in, which LazyLibrary names once
                || (LazyStandIns::inChild() && (w.contains(QString::fromUtf8(LazyStandIns::file("missing")))
                                                || w.contains(QString::fromUtf8(LazyStandIns::file("lacking")))));
        });
        ScreenProbes::expectNoWarnings(warnings);
    }

    void pressPlay_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("soundNeeded");
        QTest::addColumn<QString>("reason"); // empty: it plays
        QTest::newRow("no sound output") << "tone.mp3" << true << "This computer has no sound output.";
        QTest::newRow("a file that cannot be decoded") << "garbage.mp3" << false << "GStreamer's";
        QTest::newRow("plays into the silent stand-in") << "tone.mp3" << false << "";
    }

    void pressPlay()
    {
        QFETCH(QString, file);
        QFETCH(bool, soundNeeded);
        QFETCH(QString, reason);
        if (hasSoundOutput())
            QSKIP("this machine has an ALSA playback device, which GStreamer may play to");
        if (reason == "GStreamer's") {
            reason = decodingFailureOf(m_files.filePath(file));
            QVERIFY(!reason.isEmpty());
        }
        QVERIFY(openWindow(QSize(1100, 900), AppView::artwork));
        if (!soundNeeded)
            m_model->setPreviewPlayerFactory([] { return makeMediaPreviewPlayer(SoundOutput::optional); });
        QSignalSpy audited(m_model, &TunelarchModel::localAuditFinished);
        m_model->findArtwork({QUrl::fromLocalFile(m_files.filePath(file))});
        QVERIFY(QTest::qWaitFor([&] { return !audited.isEmpty(); }, capForToolRuns(WorkCaps::toolStartsPerAuditedFile)));
        QVERIFY(settle());
        QVERIFY(card());
        QCOMPARE(playSymbol(), QStringLiteral("play.fill"));
        m_model->setStatus(QStringLiteral("Ready"));

        click(one("playButton", card()));
        if (reason.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(playSymbol(), QStringLiteral("pause.fill"), frameCap);
            QTRY_VERIFY_WITH_TIMEOUT(m_model->playbackTime() > 0.5, playMs);
            QCOMPARE(m_model->status(), QStringLiteral("Ready"));
            click(one("playButton", card()));
            QTRY_COMPARE_WITH_TIMEOUT(playSymbol(), QStringLiteral("play.fill"), frameCap);
            return;
        }
        const QString expected = QStringLiteral("Could not preview ") + file + QStringLiteral(": ") + reason;
        QTRY_COMPARE_WITH_TIMEOUT(text(one("statusText")), expected, playMs);
        QCOMPARE(m_model->status(), expected);
        QVERIFY(!m_model->playbackID().has_value());
        QTRY_COMPARE_WITH_TIMEOUT(playSymbol(), QStringLiteral("play.fill"), frameCap);
    }

    // Play pressed where the playback module is missing or lacks one of its
    // functions: the status line gives the reason, the button goes back to
    // Play, and nothing of the module is called (its stand-in ends the
    // process on any call). Each row runs in a child of this test, which
    // opens the module from the stand-in.
    void pressPlayWithoutItsModule_data()
    {
        LazyStandIns::addRows();
    }

    void pressPlayWithoutItsModule()
    {
        QFETCH(QByteArray, standIn);
        if (!LazyStandIns::inChild()) {
            QVERIFY(LazyStandIns::passesInChild(LazyStandIns::playbackModule, standIn,
                                                capForToolRuns(WorkCaps::toolStartsPerAuditedFile + 4)));
            return;
        }
        QVERIFY(openWindow(QSize(1100, 900), AppView::artwork));
        QSignalSpy audited(m_model, &TunelarchModel::localAuditFinished);
        m_model->findArtwork({QUrl::fromLocalFile(m_files.filePath("tone.mp3"))});
        QVERIFY(QTest::qWaitFor([&] { return !audited.isEmpty(); }, capForToolRuns(WorkCaps::toolStartsPerAuditedFile)));
        QVERIFY(settle());
        QVERIFY(card());
        m_model->setStatus(QStringLiteral("Ready"));

        click(one("playButton", card()));
        const QString expected = QStringLiteral("Could not preview tone.mp3: The audio player cannot be used: ")
            + LazyStandIns::problem(LazyStandIns::playbackModule, standIn, "tunelarchHasSoundOutput") + ".";
        QTRY_COMPARE_WITH_TIMEOUT(text(one("statusText")), expected, playMs);
        QVERIFY(!m_model->playbackID().has_value());
        QTRY_COMPARE_WITH_TIMEOUT(playSymbol(), QStringLiteral("play.fill"), frameCap);
    }
};

int main(int argc, char **argv)
{
    // No sound server, whatever the machine runs: the PulseAudio protocol
    // (PipeWire serves it too) pointed at a socket that is not there.
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    // A row run in a child of its own opens the playback module from a
    // stand-in before anything asks for it.
    LazyStandIns::Arguments arguments(argc, argv);
    return QmlWindowTest::run<PreviewSoundTest>(arguments.count(), arguments.values());
}

#include "tst_previewsound.moc"
