// Quitting while a download runs: at every stage the model's destruction (the
// window going away) returns within 2 s, the requests in flight are
// abandoned, no finishing step starts after the stop, and the downloaded file
// whose finishing was cut short stays as it was.

#include "media/Shell.h"
#include "model/FinishDownloads.h"
#include "model/TunelarchModel.h"

#include "ChildProcesses.h"
#include "FakeTime.h"
#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "ServiceFixtures.h"
#include "WorkCaps.h"
#include "YtDlpStandIn.h"

#include <QtTest>
#include <QDirIterator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// The bound the window must close in. The stop itself takes milliseconds;
// the rest is margin for a loaded machine.
constexpr qint64 quitBoundMs = 2000;

enum class Stage { ytDlpDownloading, playlistNameQuery, catalogueRequestInFlight, catalogueRetryPause, finishingToolRunning };

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray playlistPage(const QString &media)
{
    return QStringLiteral("<!DOCTYPE html><html><head><title>Stalled Mix</title></head><body>\n"
                          "<audio src=\"%1\"></audio>\n<audio src=\"%1?2\"></audio>\n</body></html>\n")
        .arg(media)
        .toUtf8();
}

} // namespace

Q_DECLARE_METATYPE(Stage)

class DownloadQuitTest : public QObject
{
    Q_OBJECT

    QString m_fixture; // a downloaded MP3 as yt-dlp leaves it
    QTemporaryDir m_fixtures;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_fixture = m_fixtures.filePath("Loop Artist - Night Drive.mp3");
        Mp3Fixtures::Spec spec;
        spec.tags = {{"artist", "Loop Artist"}, {"title", "Night Drive"}, {"album", "Night Album"}};
        QVERIFY(Mp3Fixtures::writeMp3(m_fixture, spec));
    }
    void init() { forgetLookupState(); }
    void cleanup()
    {
        ArtworkService::Seams::reset();
        Shell::setToolFoldersForTesting({});
    }

    void closesWithinTwoSeconds_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::newRow("yt-dlp downloading") << Stage::ytDlpDownloading;
        QTest::newRow("yt-dlp reading the playlist name") << Stage::playlistNameQuery;
        QTest::newRow("a catalogue request that is never answered") << Stage::catalogueRequestInFlight;
        QTest::newRow("a catalogue request pausing before its retry") << Stage::catalogueRetryPause;
        QTest::newRow("a finishing tool that does not end") << Stage::finishingToolRunning;
    }
    void closesWithinTwoSeconds()
    {
        QFETCH(Stage, stage);
        const bool realTool = stage == Stage::ytDlpDownloading || stage == Stage::playlistNameQuery;
        const QString ytDlp = QStandardPaths::findExecutable("yt-dlp");
        if (realTool && ytDlp.isEmpty())
            QSKIP("yt-dlp is needed");

        LoopbackServer::Response never;
        never.stall = true;
        LoopbackServer site;
        site.on("/playlist.html", stage == Stage::playlistNameQuery ? never
                                                                     : LoopbackServer::text(playlistPage("/media/a.mp3")));
        site.on("/media/a.mp3", never);
        LoopbackServer catalogues;
        catalogues.setHandler([stage, never](const LoopbackServer::Request &) -> std::optional<LoopbackServer::Response> {
            return stage == Stage::catalogueRetryPause ? LoopbackServer::status(503) : never;
        });
        pointServicesAt(catalogues);

        QTemporaryDir out;
        QTemporaryDir tools;
        if (stage == Stage::finishingToolRunning) {
            // The finishing's first probe never ends.
            QFile probe(tools.filePath("ffprobe"));
            QVERIFY(probe.open(QIODevice::WriteOnly));
            probe.write("#!/bin/sh\nexec sleep 300\n");
            probe.close();
            QVERIFY(probe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            Shell::setToolFoldersForTesting(QStringList{tools.path() + "/"} + Shell::toolFolders());
        }
        YtDlpStandIn standIn;
        const QString downloaded = out.filePath(QFileInfo(m_fixture).fileName());
        QString link = site.url("/playlist.html?list=stalled").toString();
        if (!realTool) {
            QVERIFY(QFile::copy(m_fixture, downloaded));
            standIn.setOutput({"TUNELARCH_START:aaaaaaaaaaa\tNight Drive\tNA\tNA\tLoop Artist\tNA",
                               "TUNELARCH_FILE:aaaaaaaaaaa\t" + downloaded});
            link = QStringLiteral("https://youtu.be/aaaaaaaaaaa");
        }

        auto m = std::make_unique<TunelarchModel>();
        m->setOutputFolder(QUrl::fromLocalFile(out.path()));
        m->startDownloadJob({link, QUrl(link), m->outputFolder(), false, realTool ? ytDlp : standIn.path(),
                             "0A1B2C3D-0000-4000-8000-00000000BBBB"});

        // Wait for the stage: up to two runs of the real yt-dlp (each a Python
        // start worth five tool starts) and its requests for the page and the
        // media, or the stand-in's run and the finishing's first probes.
        const int toReachTheStage = WorkCaps::toolStarts(2 * 5 + 3).requests(4).ms();
        switch (stage) {
        case Stage::ytDlpDownloading:
            QTRY_VERIFY_WITH_TIMEOUT(site.count("/media/a.mp3") > 0, toReachTheStage);
            QTRY_COMPARE_WITH_TIMEOUT(m->downloadItems().size(), 1, toReachTheStage);
            break;
        case Stage::playlistNameQuery:
            QTRY_VERIFY_WITH_TIMEOUT(site.count("/playlist.html") > 0, toReachTheStage);
            QCOMPARE(m->downloadItems().size(), 0);
            break;
        case Stage::catalogueRequestInFlight:
        case Stage::catalogueRetryPause:
            QTRY_VERIFY_WITH_TIMEOUT(catalogues.count() > 0, toReachTheStage);
            QTRY_COMPARE_WITH_TIMEOUT(m->status(),
                                      QStringLiteral("Finishing 1 of 1: ") + QFileInfo(downloaded).fileName(),
                                      toReachTheStage);
            break;
        case Stage::finishingToolRunning:
            QTRY_VERIFY_WITH_TIMEOUT(childrenRunning("sleep") > 0, toReachTheStage);
            break;
        }
        const int requestsBefore = catalogues.count();

        QElapsedTimer clock;
        clock.start();
        m.reset(); // the window goes away
        const qint64 took = clock.elapsed();
        QVERIFY2(took < quitBoundMs, qPrintable(QString::number(took) + " ms"));

        QCOMPARE(childrenRunning("yt-dlp"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(childrenRunning("sleep"), 0, WorkCaps::toolStarts(1).ms()); // its end
        // No request started after the stop (the retry pause ended without its retry).
        QCOMPARE(catalogues.count(), requestsBefore);
        if (!realTool) {
            // the file whose finishing was cut short is as yt-dlp left it, and alone
            QCOMPARE(contents(downloaded), contents(m_fixture));
            QCOMPARE(entriesOf(out.path()), QStringList{QFileInfo(downloaded).fileName()});
        }
    }

    // A stop raised while a stage is announced keeps that stage and every
    // later one from starting: no result, no request after it, the file as it
    // was downloaded.
    void noStepStartsAfterTheStop_data()
    {
        QTest::addColumn<QString>("stopAt");
        for (const char *stage : {"Reading audio and existing tags", "Matching metadata and album",
                                  "Finding verified album artwork", "Writing tags and Lumvex-compatible artwork"})
            QTest::newRow(stage) << QString::fromUtf8(stage);
    }
    void noStepStartsAfterTheStop()
    {
        QFETCH(QString, stopAt);
        LoopbackServer catalogues; // answers 404 at once
        pointServicesAt(catalogues);
        FakeTime time;
        QTemporaryDir dir;
        const QString file = dir.filePath(QFileInfo(m_fixture).fileName());
        QVERIFY(QFile::copy(m_fixture, file));

        bool stop = false;
        QStringList stages;
        int requestsAtStop = -1;
        const QList<DownloadFinishingResult> results = ArtworkService::finishDownloadedFiles(
            {QUrl::fromLocalFile(file)}, false,
            [&](qint64, qint64, const QUrl &, const QString &stage) {
                QVERIFY(!stop);
                stages.append(stage);
                if (stage == stopAt) {
                    stop = true;
                    requestsAtStop = catalogues.count();
                }
            },
            [&] { return stop; });

        QVERIFY(results.isEmpty());
        QCOMPARE(stages.last(), stopAt);
        QCOMPARE(catalogues.count(), requestsAtStop);
        QCOMPARE(contents(file), contents(m_fixture));
        QCOMPARE(entriesOf(dir.path()), QStringList{QFileInfo(file).fileName()});
    }
};

QTEST_MAIN(DownloadQuitTest)
#include "tst_downloadquit.moc"
