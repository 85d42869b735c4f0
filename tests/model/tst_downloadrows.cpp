// The line reader of a download run and the row updates after it.

#include "model/TunelarchModel.h"

#include "WorkCaps.h"

#include <QtTest>
#include <QSignalSpy>
#include <QStandardPaths>

namespace {
// Every test runs under this one run id; the rows it creates get ids of the form "<id>:…", as
// markerLines checks, and rowsOfOtherRunsNeverChange uses a second id to show that rows are kept
// apart per run.
const QString job = QStringLiteral("4B1F2C3D-0000-4000-8000-000000000001");

// Absent progress is written -1 in the tables.
double progressOf(const DownloadItem &item)
{
    return item.progress ? *item.progress : -1.0;
}

// Fields go in the order source, finished file, detail text, review flag. With the review flag
// set, the completed row also comes out failed, as finishingStagesAndCompletion checks for B.
DownloadFinishingResult result(const QString &source, const QString &file, const QString &detail, bool review)
{
    return DownloadFinishingResult{QUrl::fromLocalFile(source), QUrl::fromLocalFile(file), detail, review};
}
} // namespace

// Drives the model's download line reader and its finishing calls directly, with no yt-dlp
// process, and checks the rows and status they leave.
class DownloadRowsTest : public QObject
{
    Q_OBJECT

    qint64 m_now = 0;

    // A model whose progress clock stands still unless a test moves it.
    std::unique_ptr<TunelarchModel> makeModel()
    {
        auto m = std::make_unique<TunelarchModel>();
        // Each new model restarts the clock at the same value, so the throttle timing of one test
        // does not depend on another. The lambda captures this, so the model must not outlive the
        // test object; each test drops its model before returning.
        m_now = 100000;
        m->setProgressClock([this] { return m_now; });
        return m;
    }

private slots:
    // Qt's test mode points the standard locations at test folders, so the model's settings and
    // data stay out of the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Lines are fed in order (each table line is split at "|"), after which
    // the first row and the status are compared. "~" in a line stands for a
    // tab. Each progress line is one clock interval after the previous one,
    // so the throttle lets every value through.
    void markerLines_data()
    {
        // A progress of -1 means the row has no progress value. An empty stage, title or status
        // means the row or status is not checked.
        QTest::addColumn<QString>("lines");
        QTest::addColumn<bool>("youtubeMusic");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("eta");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("status");

        // From the transcript of a real run against a loopback playlist.
        QTest::newRow("real start line of a playlist item")
            << "TUNELARCH_START:one~one~1~3~NA~Loopback Mix" << false << 1 << "one" << "Starting track 1 of 3"
            << 0.0 << "" << "" << false << "Starting track 1 of 3: one";
        // The speed is trimmed of its spaces. The status keeps the start line's text because
        // progress lines leave the status alone.
        QTest::newRow("real progress lines")
            << "TUNELARCH_START:one~one~1~3~NA~Loopback Mix|TUNELARCH_PROGRESS:one~  0.0%~Unknown~Unknown B/s"
               "|TUNELARCH_PROGRESS:one~100.0%~00:00~ 4.62MiB/s"
            << false << 1 << "one" << "Downloading audio" << 1.0 << "~00:00 remaining \u00B7 4.62MiB/s" << ""
            << false << "Starting track 1 of 3: one";
        // The file line sets progress to 1.0 even though the last value was 50%, and it clears the
        // time-and-speed text.
        QTest::newRow("real file line")
            << "TUNELARCH_START:one~one~1~3~NA~Loopback Mix|TUNELARCH_PROGRESS:one~ 50.0%~00:01~1.00MiB/s"
               "|TUNELARCH_FILE:one~/tmp/out/Loopback Mix/Unknown Artist - one.mp3"
            << false << 1 << "one" << "Audio downloaded \u00B7 waiting for metadata and artwork" << 1.0 << ""
            << "/tmp/out/Loopback Mix/Unknown Artist - one.mp3" << false << "Starting track 1 of 3: one";

        QTest::newRow("two fields") << "TUNELARCH_START:v1~Song" << false << 1 << "Song" << "Starting download" << 0.0
                                    << "" << "" << false << "Starting download: Song";
        // A position of NA is read the same as having no position field.
        QTest::newRow("single video NA position") << "TUNELARCH_START:v1~Song~NA~NA~NA~NA" << false << 1 << "Song"
                                                  << "Starting download" << 0.0 << "" << "" << false
                                                  << "Starting download: Song";
        QTest::newRow("position and count") << "TUNELARCH_START:v1~Song~3~12" << false << 1 << "Song"
                                            << "Starting track 3 of 12" << 0.0 << "" << "" << false
                                            << "Starting track 3 of 12: Song";
        // A count of NA is shown as "?".
        QTest::newRow("count NA") << "TUNELARCH_START:v1~Song~3~NA" << false << 1 << "Song"
                                  << "Starting track 3 of ?" << 0.0 << "" << "" << false
                                  << "Starting track 3 of ?: Song";
        // With no count field, the count comes out empty rather than "?", unlike the NA case
        // above.
        QTest::newRow("position without count field") << "TUNELARCH_START:v1~Song~3" << false << 1 << "Song"
                                                      << "Starting track 3 of " << 0.0 << "" << "" << false
                                                      << "Starting track 3 of : Song";
        // A fifth field that is not NA is put in front of the title as "Artist - Song". YouTube
        // Music runs also get a prefix on the status.
        QTest::newRow("artist, YouTube Music") << "TUNELARCH_START:v1~Song~NA~NA~Artist~Album" << true << 1
                                               << "Artist - Song" << "Starting download" << 0.0 << "" << "" << false
                                               << "YouTube Music \u00B7 Starting download: Artist - Song";
        // A title of NA is kept as it is printed, not dropped.
        QTest::newRow("title NA taken as printed") << "TUNELARCH_START:v1~NA~NA~NA~Artist" << false << 1
                                                   << "Artist - NA" << "Starting download" << 0.0 << "" << "" << false
                                                   << "Starting download: Artist - NA";
        // A second start line for the same id renames the row and changes its stage, but keeps its
        // 0.4 progress and its time text, and still makes no new row.
        QTest::newRow("second start keeps progress")
            << "TUNELARCH_START:v1~Song~1~2|TUNELARCH_PROGRESS:v1~40%~00:10~1MiB/s|TUNELARCH_START:v1~Other~2~2~A"
            << false << 1 << "A - Other" << "Starting track 2 of 2" << 0.4 << "~00:10 remaining \u00B7 1MiB/s" << ""
            << false << "Starting track 2 of 2: A - Other";
        // A start line with no tab makes no row and leaves the status as "before".
        QTest::newRow("single field is ignored, also with ERROR:")
            << "TUNELARCH_START:ERROR: [youtube] abcdefgh: gone" << false << 0 << "" << "" << 0.0 << "" << "" << false
            << "before";

        // " 45.5%" parses to 0.455. A time of NA and a speed of "Unknown" are both dropped, so the
        // time text is empty.
        QTest::newRow("45.5 with a leading space") << "TUNELARCH_START:v1~S|TUNELARCH_PROGRESS:v1~ 45.5%~NA~Unknown"
                                                   << false << 1 << "S" << "Downloading audio" << 0.455 << "" << ""
                                                   << false << "Starting download: S";
        // Percentages are clamped to the range 0 to 1. With no usable time, the text is just the
        // speed, here "x".
        QTest::newRow("150 is 1") << "TUNELARCH_START:v1~S|TUNELARCH_PROGRESS:v1~150%~NA~x" << false << 1 << "S"
                                  << "Downloading audio" << 1.0 << "x" << "" << false << "Starting download: S";
        QTest::newRow("-3 is 0") << "TUNELARCH_START:v1~S|TUNELARCH_PROGRESS:v1~-3%~Unknown~1KiB/s" << false << 1
                                 << "S" << "Downloading audio" << 0.0 << "1KiB/s" << "" << false
                                 << "Starting download: S";
        // A percentage of NA clears the earlier 10% and makes the progress indeterminate. The
        // speed "Unknown B/s" is dropped too.
        QTest::newRow("NA percentage is indeterminate")
            << "TUNELARCH_START:v1~S|TUNELARCH_PROGRESS:v1~10%~NA~NA|TUNELARCH_PROGRESS:v1~NA~NA~Unknown B/s"
            << false << 1 << "S" << "Downloading audio" << -1.0 << "" << "" << false << "Starting download: S";
        QTest::newRow("time and speed") << "TUNELARCH_START:v1~S|TUNELARCH_PROGRESS:v1~1%~00:42~   1.20MiB/s "
                                        << false << 1 << "S" << "Downloading audio" << 0.01
                                        << "~00:42 remaining \u00B7 1.20MiB/s" << "" << false
                                        << "Starting download: S";
        // A progress line with three fields instead of four is ignored, so the stage stays at the
        // start stage.
        QTest::newRow("too few progress fields") << "TUNELARCH_START:v1~S|TUNELARCH_PROGRESS:v1~50%~NA" << false << 1
                                                 << "S" << "Starting download" << 0.0 << "" << "" << false
                                                 << "Starting download: S";
        QTest::newRow("progress for another video") << "TUNELARCH_START:v1~S|TUNELARCH_PROGRESS:v2~50%~NA~NA" << false
                                                    << 1 << "S" << "Starting download" << 0.0 << "" << "" << false
                                                    << "Starting download: S";
        // Only the first tab splits a file line, so a tab inside the path is kept.
        QTest::newRow("file path with a tab") << "TUNELARCH_START:v1~S|TUNELARCH_FILE:v1~/tmp/a~b.mp3" << false << 1
                                              << "S" << "Audio downloaded \u00B7 waiting for metadata and artwork"
                                              << 1.0 << "" << "/tmp/a\tb.mp3" << false << "Starting download: S";
        QTest::newRow("file line for another video") << "TUNELARCH_START:v1~S|TUNELARCH_FILE:v2~/tmp/x.mp3" << false
                                                     << 1 << "S" << "Starting download" << 0.0 << "" << "" << false
                                                     << "Starting download: S";
        // A progress line after the file line puts the stage back to downloading. A speed of NA,
        // unlike "Unknown", is kept in the text as printed.
        QTest::newRow("progress after the file line")
            << "TUNELARCH_START:v1~S|TUNELARCH_FILE:v1~/tmp/x.webm|TUNELARCH_PROGRESS:v1~99%~NA~NA" << false << 1
            << "S" << "Downloading audio" << 0.99 << "NA" << "/tmp/x.webm" << false << "Starting download: S";
        // An ERROR line whose bracketed extractor is followed by the row's id marks that row
        // failed with no progress, and it changes the status.
        QTest::newRow("error line, YouTube")
            << "TUNELARCH_START:abcdefgh~S|TUNELARCH_PROGRESS:abcdefgh~5%~00:10~1KiB/s"
               "|ERROR: [youtube] abcdefgh: Video unavailable"
            << false << 1 << "S" << "Unavailable on YouTube; continuing with the other tracks" << -1.0 << "" << ""
            << true << "One YouTube item is unavailable; continuing with the playlist…";
        QTest::newRow("error line, YouTube Music")
            << "TUNELARCH_START:abcdefgh~S|ERROR: [youtube] abcdefgh: Private video" << true << 1 << "S"
            << "Unavailable in this YouTube Music playlist; continuing with the other tracks" << -1.0 << "" << ""
            << true << "One YouTube Music item is unavailable; continuing with the playlist…";
        // A row that already has its file stays as it was and is not failed, but the status still
        // reports the unavailable item.
        QTest::newRow("error line for a row with a file")
            << "TUNELARCH_START:abcdefgh~S|TUNELARCH_FILE:abcdefgh~/tmp/s.mp3|ERROR: [youtube] abcdefgh: late" << false
            << 1 << "S" << "Audio downloaded \u00B7 waiting for metadata and artwork" << 1.0 << "" << "/tmp/s.mp3"
            << false << "One YouTube item is unavailable; continuing with the playlist…";
        // An ERROR line with no id after the extractor changes no row and leaves the status alone.
        QTest::newRow("error line without a video id")
            << "TUNELARCH_START:v1~S|ERROR: Unable to download webpage: HTTP Error 404" << false << 1 << "S"
            << "Starting download" << 0.0 << "" << "" << false << "Starting download: S";
        QTest::newRow("other lines") << "[download] Destination: x|WARNING: something" << false << 0 << "" << "" << 0.0
                                     << "" << "" << false << "before";
    }
    void markerLines()
    {
        QFETCH(QString, lines);
        QFETCH(bool, youtubeMusic);
        QFETCH(int, rows);
        auto m = makeModel();
        m->setStatus("before");
        for (QString line : lines.split(u'|')) {
            line.replace(u'~', u'\t');
            // Each line comes a full interval after the one before, so the throttle lets every
            // progress value through at once.
            m_now += TunelarchModel::progressIntervalMs;
            m->handleDownloadLine(line, job, youtubeMusic);
        }
        QCOMPARE(m->downloadItems().size(), rows);
        QTEST(m->status(), "status");
        // Tables that expect no row only check the status.
        if (rows == 0)
            return;
        const DownloadItem &item = m->downloadItems().at(0);
        QVERIFY(item.id.startsWith(job + u':'));
        QTEST(item.title, "title");
        QTEST(item.stage, "stage");
        QTEST(progressOf(item), "progress");
        QTEST(item.eta, "eta");
        QTEST(item.fileURL ? item.fileURL->toLocalFile() : QString(), "file");
        QTEST(item.failed, "failed");
        // Nothing the line reader does completes a row; only completeDownloadItem does.
        QVERIFY(!item.complete);
    }

    void rowsOfOtherRunsNeverChange()
    {
        auto m = makeModel();
        const QString other = QStringLiteral("7C000000-0000-4000-8000-000000000002");
        m->handleDownloadLine("TUNELARCH_START:v1\tOld", other, false);
        m->handleDownloadLine("TUNELARCH_FILE:v1\t/tmp/v1.mp3", other, false);
        m->handleDownloadLine("TUNELARCH_START:v1\tNew", job, false);
        QCOMPARE(m->downloadItems().size(), 2);
        m->handleDownloadLine("TUNELARCH_PROGRESS:v1\t30%\tNA\tNA", job, false);
        // The other run's row does hold this file, but the stage is scoped to job, whose v1 row
        // has no file, so no row changes.
        m->updateFinishingStage(QUrl::fromLocalFile("/tmp/v1.mp3"), "Reading audio and existing tags", job);
        QCOMPARE(m->downloadItems().at(0).title, QStringLiteral("Old"));
        // The other run's row keeps the 1.0 its file line set, even though job's progress line
        // came later for the same video id.
        QCOMPARE(m->downloadItems().at(0).progress, std::optional<double>(1.0));
        QCOMPARE(m->downloadItems().at(1).progress, std::optional<double>(0.3));
    }

    void finishingStagesAndCompletion()
    {
        auto m = makeModel();
        m->handleDownloadLine("TUNELARCH_START:a\tSong A", job, false);
        m->handleDownloadLine("TUNELARCH_START:b\tSong B", job, false);
        // The path is cleaned when it is stored, so the lookup by /out/A.mp3 below matches it.
        m->handleDownloadLine("TUNELARCH_FILE:a\t/out/./x/../A.mp3", job, false);
        m->handleDownloadLine("TUNELARCH_FILE:b\t/out/B.mp3", job, false);

        // found by the standardised path
        m->updateFinishingStage(QUrl::fromLocalFile("/out/A.mp3"), "Matching metadata and album", job);
        QCOMPARE(m->downloadItems().at(0).stage, QStringLiteral("Matching metadata and album"));
        // A finishing stage clears the row's progress, so the row shows as indeterminate while it
        // finishes.
        QVERIFY(!m->downloadItems().at(0).progress);
        // another path or another run: nothing
        m->updateFinishingStage(QUrl::fromLocalFile("/out/C.mp3"), "x", job);
        m->updateFinishingStage(QUrl::fromLocalFile("/out/B.mp3"), "x", "OTHER");
        QCOMPARE(m->downloadItems().at(1).stage, QStringLiteral("Audio downloaded \u00B7 waiting for metadata and artwork"));

        // Completion takes the title from the finished file's base name, points the row at that
        // file, sets the stage to "Ready", stores the technical text and sets progress to 1.0.
        m->completeDownloadItem(result("/out/A.mp3", "/out/Artist - Song A.mp3",
                                       "Catalogue metadata completed \u00B7 Lumvex-compatible artwork embedded", false),
                                job, "MP3 \u00B7 320 kbps");
        const DownloadItem &a = m->downloadItems().at(0);
        QCOMPARE(a.stage, QStringLiteral("Ready"));
        QCOMPARE(a.title, QStringLiteral("Artist - Song A"));
        QCOMPARE(a.fileURL, std::optional<QUrl>(QUrl::fromLocalFile("/out/Artist - Song A.mp3")));
        QCOMPARE(a.technicalDetails, QStringLiteral("MP3 \u00B7 320 kbps"));
        QCOMPARE(a.progress, std::optional<double>(1.0));
        QVERIFY(a.complete);
        QVERIFY(!a.failed);

        // A result that needs review takes its detail text as the stage and leaves the row both
        // complete and failed.
        m->completeDownloadItem(result("/out/B.mp3", "/out/B2.mp3", "Downloaded and normalized \u00B7 review Genre", true),
                                job, QString());
        const DownloadItem &b = m->downloadItems().at(1);
        QCOMPARE(b.stage, QStringLiteral("Downloaded and normalized \u00B7 review Genre"));
        QVERIFY(b.complete);
        QVERIFY(b.failed);
    }

    // Progress reaches the screen at most every interval; the last value of a
    // burst lands when the interval is over, or before the row changes again.
    void progressIsThrottled()
    {
        auto m = makeModel();
        m->handleDownloadLine("TUNELARCH_START:v\tS", job, false);
        QSignalSpy changed(m->downloadItemsModel(), &QAbstractItemModel::dataChanged);
        // Counts only the dataChanged signals whose role list, the third argument, includes
        // ProgressRole. Stage or title changes are left out.
        auto progressChanges = [&] {
            int n = 0;
            for (const auto &args : changed)
                if (args.at(2).value<QList<int>>().contains(DownloadItemListModel::ProgressRole))
                    ++n;
            return n;
        };
        // The first value after the start line gets through at once, so it counts as the first
        // progress change.
        m->handleDownloadLine("TUNELARCH_PROGRESS:v\t10%\t00:09\tNA", job, false);
        QCOMPARE(m->downloadItems().at(0).progress, std::optional<double>(0.1));
        // These nine values, 40 ms apart, all come within one interval of the first, so each is
        // held back and only the newest is kept.
        for (int p = 11; p <= 19; ++p) {
            m_now += 40;
            m->handleDownloadLine(QStringLiteral("TUNELARCH_PROGRESS:v\t%1%\t00:09\tNA").arg(p), job, false);
        }
        QCOMPARE(progressChanges(), 1);
        QCOMPARE(m->downloadItems().at(0).progress, std::optional<double>(0.1));
        QCOMPARE(m->downloadItems().at(0).stage, QStringLiteral("Downloading audio"));

        // the timer lands the last value once the interval is over
        m_now += TunelarchModel::progressIntervalMs;
        // The move of the fake clock only lets the pending timer's check see that the interval is
        // over. The timer itself runs in real time, so this waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(m->downloadItems().at(0).progress, std::optional<double>(0.19),
                                  WorkCaps::inProcessMs());
        QCOMPARE(progressChanges(), 2);

        // held back, then the file line: the held value lands first
        m_now += 10;
        // This line comes only 10 ms after the last value landed, so 99% is held back.
        m->handleDownloadLine("TUNELARCH_PROGRESS:v\t99%\tNA\tNA", job, false);
        QCOMPARE(m->downloadItems().at(0).progress, std::optional<double>(0.19));
        m->handleDownloadLine("TUNELARCH_FILE:v\t/tmp/v.mp3", job, false);
        // The file line first lands the held 99%, which is the third change, and then its own 1.0,
        // which is the fourth.
        QCOMPARE(progressChanges(), 4);
        QCOMPARE(m->downloadItems().at(0).progress, std::optional<double>(1.0));
        // Waits for longer than any timer left pending, so a late timer cannot put the stale 99%
        // back over 1.0.
        QTest::qWait(2 * TunelarchModel::progressIntervalMs / 5);
        QCOMPARE(m->downloadItems().at(0).progress, std::optional<double>(1.0));
    }
};

// Runs without a GUI application, since only the item model and its signals are used.
QTEST_GUILESS_MAIN(DownloadRowsTest)
#include "tst_downloadrows.moc"
