// The download job against a stand-in yt-dlp: the exact argument lists, the
// odd output the real tool prints only online, the failure paths, the busy
// guard and ending a running yt-dlp on quit.

#include "model/DownloadCommand.h"
#include "model/TunelarchModel.h"
#include "media/Shell.h"
#include "records/FileNames.h"

#include "FakeTime.h"
#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "OrdinaryUser.h"
#include "ServiceFixtures.h"
#include "WorkCaps.h"
#include "YtDlpStandIn.h"

#include <QtTest>
#include <QApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each run of the stand-in yt-dlp starts a handful of commands (its script's
// cat, dirname, sleep).
constexpr int toolStartsPerStandInRun = 8;

// Builds the exact list the model must pass to yt-dlp for the download run, compared entry by
// entry. The shared part has 34 entries; a non-music link adds one --parse-metadata pair, giving
// 36, as youtubeLinkArguments and youtubeMusicPlaylistArguments count.
QStringList expectedDownloadArguments(const QString &link, bool music)
{
    QStringList args = {"--ignore-errors", "--no-overwrites", "--windows-filenames", "--yes-playlist",
                        "--playlist-end", "100", "--format", "bestaudio/best", "--extract-audio",
                        "--audio-format", "mp3", "--audio-quality", "0", "--embed-metadata"};
    // The extra rule is used only for non-music links. It matches the joined "uploader|title" text
    // against the pattern and, on a match, takes artist, title and album from a title of the form
    // "artist - title - album".
    if (!music)
        args << "--parse-metadata"
             << "%(uploader)s|%(title)s:(?i:Music)\\|(?P<artist>.+?) - (?P<title>.+?) - (?P<album>.+)";
    args << "--parse-metadata" << "webpage_url:%(meta_comment)s"
         << "--embed-thumbnail" << "--convert-thumbnails" << "jpg" << "--progress" << "--newline"
         << "--print"
         << "before_dl:TUNELARCH_START:%(id)s\t%(track,title)s\t%(playlist_index)s\t%(n_entries)s\t"
            "%(artist,creator,uploader)s\t%(album,playlist_title)s"
         << "--progress-template"
         << "download:TUNELARCH_PROGRESS:%(info.id)s\t%(progress._percent_str)s\t%(progress._eta_str)s\t"
            "%(progress._speed_str)s"
         << "--print" << "after_move:TUNELARCH_FILE:%(id)s\t%(filepath)s"
         << "--parse-metadata"
         << (music ? "%(artist,creator|Unknown Artist)S:(?P<tunelarch_artist>.+)"
                   : "%(artist,creator,uploader|Unknown Artist)S:(?P<tunelarch_artist>.+)")
         << "--parse-metadata" << "%(track,title)S:(?P<tunelarch_title>.+)"
         << "--output" << "%(tunelarch_artist|Unknown Artist).60B - %(tunelarch_title).150B.%(ext)s" << link;
    return args;
}

bool mp3(const QString &path, const QString &artist, const QString &title)
{
    // Targets often sit inside a playlist folder that does not yet exist in a fresh temporary dir,
    // so the parents are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    Mp3Fixtures::Spec spec;
    spec.tags = {{"artist", artist}, {"title", title}};
    spec.seconds = 1;
    return Mp3Fixtures::writeMp3(path, spec);
}

// The child started with "--download-as-nobody <folder> <yt-dlp>": gives up
// root, runs a download into the folder and prints the status line it ends
// with.
int downloadAsNobodyInChild(int argc, char **argv)
{
    // Exit codes 3 and 4 mean "could not drop root" and "job never finished". The parent accepts
    // only 0, so either shows up as a failed comparison instead of a hang.
    if (!OrdinaryUser::giveUpRoot())
        return 3;
    // A QCoreApplication is enough here: the spy's wait needs an event loop, not windows.
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TunelarchModel m;
    // argv[2] is the output folder and argv[3] the yt-dlp path; main passes both through
    // unchanged, so they are decoded from local bytes.
    m.setOutputFolder(QUrl::fromLocalFile(QFile::decodeName(argv[2])));
    QSignalSpy done(&m, &TunelarchModel::downloadFinished);
    const QString link = QStringLiteral("https://youtu.be/aaaaaaaaaaa");
    m.startDownloadJob({link, QUrl(link), m.outputFolder(), false, QFile::decodeName(argv[3]),
                        "0A1B2C3D-0000-4000-8000-00000000BBBB"});
    if (!done.wait(WorkCaps::toolStarts(2 * toolStartsPerStandInRun).ms()))
        return 4;
    // The final status goes to stdout as UTF-8 with a newline, which the parent trims before
    // comparing.
    std::printf("%s\n", m.status().toUtf8().constData());
    return 0;
}

} // namespace

class DownloadJobTest : public QObject
{
    Q_OBJECT

    LoopbackServer m_catalogues; // answers 404 to everything: no catalogue match
    // Held by pointer so it is made in initTestCase and dropped in cleanupTestCase, spanning all
    // cases rather than one.
    std::unique_ptr<FakeTime> m_time;
    // Every status text in order. makeModel clears it, so it only ever holds the newest model's
    // history.
    QStringList m_statuses;

    // The lambda captures the raw model pointer because the unique_ptr is moved out on return. The
    // model is the sender, so the connection ends when the model is destroyed.
    std::unique_ptr<TunelarchModel> makeModel(const QString &outputFolder)
    {
        auto m = std::make_unique<TunelarchModel>();
        m->setOutputFolder(QUrl::fromLocalFile(outputFolder));
        m_statuses.clear();
        connect(m.get(), &TunelarchModel::statusChanged, this, [this, model = m.get()] { m_statuses << model->status(); });
        return m;
    }

    // Field order is link text, link URL, output folder, music flag, tool path and job id. The id
    // is fixed here, unlike the fresh one the child and end-to-end runs pass.
    TunelarchModel::DownloadJobInputs inputs(const TunelarchModel &m, const YtDlpStandIn &tool, const QString &link,
                                             bool music)
    {
        return {link, QUrl(link), m.outputFolder(), music, tool.path(), "0A1B2C3D-0000-4000-8000-00000000AAAA"};
    }

    // Waits for the job to end: its two runs of yt-dlp at most (the playlist
    // name, the download) and the finishing of `files` files.
    bool waitForJob(TunelarchModel &m, int files)
    {
        QSignalSpy done(&m, &TunelarchModel::downloadFinished);
        return done.count() > 0
            || done.wait(WorkCaps::toolStarts(2 * toolStartsPerStandInRun)
                             .finishedDownloads(files)
                             .pausesMs(1000) // busyGuards' stand-in sleeps for a second
                             .ms());
    }

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations rather than the user's real folders.
        QStandardPaths::setTestModeEnabled(true);
        // All catalogue lookups go to the route-less server. Every lookup misses, so downloaded
        // files stay unmatched and the final statuses report them as needing review.
        pointServicesAt(m_catalogues);
        m_time = std::make_unique<FakeTime>();
    }
    // Clears lookup state before each case so one case's lookups cannot change the next case's
    // rows or statuses.
    void init() { forgetLookupState(); }
    // An empty tool-folder list restores the normal tool search, the same reset
    // downloadAudioChecks does at its end.
    void cleanupTestCase()
    {
        m_time.reset();
        ArtworkService::Seams::reset();
        Shell::setToolFoldersForTesting({});
    }

    // A single watch link gets one yt-dlp run in the output folder itself, with the non-music
    // arguments.
    void youtubeLinkArguments()
    {
        YtDlpStandIn tool;
        QTemporaryDir out;
        const QString link = "https://www.youtube.com/watch?v=abcdefghijk";
        QVERIFY(mp3(out.filePath("Artist - One.mp3"), "Artist", "One"));
        tool.setOutput({"TUNELARCH_START:abcdefghijk\tOne\tNA\tNA\tArtist\tNA",
                        "TUNELARCH_FILE:abcdefghijk\t" + out.filePath("Artist - One.mp3")});
        auto m = makeModel(out.path());
        m->startDownloadJob(inputs(*m, tool, link, false));
        QVERIFY(m->busy());
        QCOMPARE(m->status(), QStringLiteral("Reading the link and preparing the best audio…"));
        QVERIFY(waitForJob(*m, 1));
        QCOMPARE(tool.calls(), 1); // no playlist-name query for a single video
        QCOMPARE(tool.arguments(1), expectedDownloadArguments(link, false));
        // 34 shared entries plus the non-music --parse-metadata pair.
        QCOMPARE(tool.arguments(1).size(), 36);
        // Compared in canonical form, so a symbolic link anywhere in the temporary path cannot
        // break the match.
        QCOMPARE(tool.workingFolder(1), QFileInfo(out.path()).canonicalFilePath());
        QVERIFY(!m->busy());
        // no catalogue answers: the file still needs review
        QCOMPARE(m->status(), QStringLiteral("Saved 1 MP3s; 1 still need review in Find album art. Added to Find "
                                             "album art; running the local review audit…"));
        QCOMPARE(m->downloadItems().size(), 1);
        QVERIFY(m->downloadItems().at(0).stage.startsWith("Downloaded and normalized \u00B7 review "));
    }

    // A music playlist takes two runs: first the name query, then the download inside the playlist
    // folder.
    void youtubeMusicPlaylistArguments()
    {
        YtDlpStandIn tool;
        QTemporaryDir out;
        const QString link = "https://music.youtube.com/playlist?list=OLAK5uy_abc";
        tool.write("playlist-output", "WARNING: ignored\nGreatest Hits\tThe Band\n");
        // The expected folder comes from the same playlistFolderName call, with the music flag
        // set, so its spelling is not written out here.
        const QString target =
            out.filePath(ArtworkService::playlistFolderName("Greatest Hits", "The Band", true));
        QVERIFY(mp3(target + "/The Band - One.mp3", "The Band", "One"));
        tool.setOutput({"TUNELARCH_START:abcdefghijk\tOne\t1\t1\tThe Band\tGreatest Hits",
                        "TUNELARCH_FILE:abcdefghijk\t" + target + "/The Band - One.mp3"});
        auto m = makeModel(out.path());
        m->startDownloadJob(inputs(*m, tool, link, true));
        QCOMPARE(m->status(),
                 QStringLiteral("YouTube Music audio mode: resolving tracks and requesting the best audio…"));
        QVERIFY(waitForJob(*m, 1));
        QCOMPARE(tool.calls(), 2);
        // The name query lists only the first entry, flat, and prints the title and artist with
        // "Playlist" and "Unknown Artist" as fallbacks.
        QCOMPARE(tool.arguments(1),
                 (QStringList{"--flat-playlist", "--playlist-end", "1", "--no-warnings", "--print",
                              "%(playlist_title|Playlist)s\t%(artist,creator|Unknown Artist)s", link}));
        QCOMPARE(tool.arguments(2), expectedDownloadArguments(link, true));
        // 34: music mode leaves out the uploader-based parse rule.
        QCOMPARE(tool.arguments(2).size(), 34);
        QCOMPARE(tool.workingFolder(2), QFileInfo(target).canonicalFilePath());
        QVERIFY(QFileInfo(target).isDir());
        QVERIFY(m_statuses.contains("Reading the playlist name…"));
        QVERIFY(m_statuses.contains("YouTube Music \u00B7 Starting track 1 of 1: The Band - One"));
        QVERIFY(m_statuses.contains("Finishing 1 of 1: The Band - One.mp3"));
    }

    // What the real tool prints only online: an unavailable video named by id,
    // the same file reported twice, a file that is not an MP3, a path with a
    // tab, and an exit status of 1.
    void oddLines()
    {
        YtDlpStandIn tool;
        QTemporaryDir out;
        const QString link = "https://www.youtube.com/playlist?list=PL123";
        tool.write("playlist-output", ""); // no name: "Playlist"
        const QString target = out.filePath(ArtworkService::playlistFolderName("Playlist", "", false));
        QVERIFY(mp3(target + "/Artist - One.mp3", "Artist", "One"));
        // This name contains a tab, and the FILE line's fields are tab-separated too. Row 3 still
        // points at an existing file, so everything after the id's tab is taken as the path.
        QVERIFY(mp3(target + "/Artist - Fo\tur.mp3", "Artist", "Four"));
        QDir().mkpath(target);
        // A real file with a non-MP3 extension: row 2 still ends failed, so a reported file only
        // counts when it is an MP3.
        QFile webm(target + "/Artist - Three.webm");
        QVERIFY(webm.open(QIODevice::WriteOnly));
        webm.write("webm");
        webm.close();
        // Rows follow the START lines, four items of four. The repeated FILE line for aaaaaaaaaaa
        // at the end must not add a second review candidate; only two are expected.
        tool.setOutput({
            "[youtube:tab] Extracting URL: " + link,
            "TUNELARCH_START:aaaaaaaaaaa\tOne\t1\t4\tArtist\tMix",
            "TUNELARCH_PROGRESS:aaaaaaaaaaa\t 50.0%\t00:01\t1.00MiB/s",
            "TUNELARCH_FILE:aaaaaaaaaaa\t" + target + "/Artist - One.mp3",
            "TUNELARCH_START:bbbbbbbbbbb\tTwo\t2\t4\tArtist\tMix",
            "ERROR: [youtube] bbbbbbbbbbb: Private video. Sign in if you've been granted access to this video",
            "TUNELARCH_START:ccccccccccc\tThree\t3\t4\tArtist\tMix",
            "TUNELARCH_FILE:ccccccccccc\t" + target + "/Artist - Three.webm",
            "TUNELARCH_START:ddddddddddd\tFour\t4\t4\tArtist\tMix",
            "TUNELARCH_FILE:ddddddddddd\t" + target + "/Artist - Fo\tur.mp3",
            "TUNELARCH_FILE:aaaaaaaaaaa\t" + target + "/Artist - One.mp3",
        });
        // Exit status 1 with some files saved still leads to a normal hand-off of those files.
        tool.write("status", "1");
        auto m = makeModel(out.path());
        m->startDownloadJob(inputs(*m, tool, link, false));
        // Waits for the two MP3s (rows 0 and 3) to finish.
        QVERIFY(waitForJob(*m, 2));

        const QList<DownloadItem> &rows = m->downloadItems();
        QCOMPARE(rows.size(), 4);
        QVERIFY(rows.at(0).complete);
        QCOMPARE(rows.at(0).fileURL->toLocalFile(), target + "/Artist - One.mp3");
        QVERIFY(!rows.at(0).technicalDetails.isEmpty());
        QVERIFY(rows.at(1).complete && rows.at(1).failed);
        QCOMPARE(rows.at(1).stage, QStringLiteral("Skipped or unavailable; no MP3 was created"));
        QVERIFY(!rows.at(1).progress);
        QVERIFY(rows.at(2).complete && rows.at(2).failed);
        QCOMPARE(rows.at(2).stage, QStringLiteral("Skipped or unavailable; no MP3 was created"));
        QVERIFY(rows.at(3).complete);
        QVERIFY(QFileInfo::exists(rows.at(3).fileURL->toLocalFile()));
        QVERIFY(m_statuses.contains("One YouTube item is unavailable; continuing with the playlist…"));
        // ">= 1" accepts the finishing status appearing more than once.
        QCOMPARE(m_statuses.count("Finishing 1 of 2: Artist - One.mp3") >= 1, true);

        // two files, each once; no catalogue answers, so both need review
        QCOMPARE(m->artworkCandidates().size(), 2);
        QCOMPARE(m->selectedView(), AppView::artwork);
        QCOMPARE(m->results().size(), 0); // cleared by the hand-off
        // The two skipped items are row 1, the private video, and row 2, the .webm.
        QCOMPARE(m->status(), QStringLiteral("Saved 2 MP3s; 2 playlist items were unavailable or skipped. Added to "
                                             "Find album art; running the local review audit…"));
    }

    // With no file at all, the status shows the last ERROR line, not the first, the only row is
    // closed as stopped, and the view stays on download.
    void noMP3AtAll()
    {
        YtDlpStandIn tool;
        QTemporaryDir out;
        tool.setOutput({"TUNELARCH_START:aaaaaaaaaaa\tOne\tNA\tNA\tNA\tNA",
                        "ERROR: [youtube] aaaaaaaaaaa: first problem", "some line",
                        "ERROR: [youtube] aaaaaaaaaaa: Video unavailable", "[info] done"});
        tool.write("status", "1");
        auto m = makeModel(out.path());
        m->startDownloadJob(inputs(*m, tool, "https://youtu.be/aaaaaaaaaaa", false));
        QVERIFY(waitForJob(*m, 0));
        QVERIFY(!m->busy());
        QCOMPARE(m->status(), QStringLiteral("ERROR: [youtube] aaaaaaaaaaa: Video unavailable"));
        QCOMPARE(m->downloadItems().size(), 1);
        QCOMPARE(m->downloadItems().at(0).stage, QStringLiteral("Download stopped before this track completed"));
        QVERIFY(m->downloadItems().at(0).complete && m->downloadItems().at(0).failed);
        QCOMPARE(m->results().size(), 0);
        QCOMPARE(m->artworkCandidates().size(), 0);
        QCOMPARE(m->selectedView(), AppView::download);

        // The same model starts a second job after a failed one; exit 0 with no file lines gives
        // the generic message.
        tool.setOutput({"[generic] nothing"});
        tool.write("status", "0");
        m->startDownloadJob(inputs(*m, tool, "https://youtu.be/aaaaaaaaaaa", false));
        QVERIFY(waitForJob(*m, 0));
        QCOMPARE(m->status(), QStringLiteral("The audio download finished without producing an MP3 file."));
    }

    // A failing name query ends the job after that one run. The status is the error line without
    // its newline, and no rows are made.
    void playlistNameQueryFails()
    {
        YtDlpStandIn tool;
        QTemporaryDir out;
        tool.write("playlist-output", "ERROR: [youtube:tab] PLmissing: The playlist does not exist.\n");
        tool.write("playlist-status", "1");
        auto m = makeModel(out.path());
        m->startDownloadJob(inputs(*m, tool, "https://www.youtube.com/playlist?list=PLmissing", false));
        QVERIFY(waitForJob(*m, 0));
        QCOMPARE(tool.calls(), 1);
        QCOMPARE(m->status(), QStringLiteral("ERROR: [youtube:tab] PLmissing: The playlist does not exist."));
        QCOMPARE(m->downloadItems().size(), 0);
        QVERIFY(!m->busy());
    }

    // The output folder cannot be made: the job ends before yt-dlp starts,
    // saying why in plain words that name the folders by their names, and
    // makes no folder at all. A folder whose name the app cannot spell (no
    // UTF-8 text: real bytes on disk) is never made anew beside it under the
    // app's own spelling.
    void targetFolderCannotBeCreated_data()
    {
        // One row per way the folder can fail to be made; each row pairs the case with the exact
        // status expected.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("a file in the way")
            << "a file in the way"
            << "The folder \u201Csub\u201D could not be created: \u201Ctaken\u201D above it is a file, not a folder.";
        QTest::newRow("a file under its name")
            << "a file under its name" << "The folder \u201Ctaken\u201D could not be created: a file has that name.";
        QTest::newRow("a name too long")
            << "a name too long"
            << "The name of the folder \u201Csub\u201D, or of a folder it is in, is too long for this disk.";
        QTest::newRow("a folder name that is not text")
            << "a folder name that is not text"
            << "The name of the folder \u201Csub\u201D, or of a folder it is in, is not written in a way this app can "
               "read back, so nothing can be saved in it. Choose another output folder, or rename it in the file "
               "manager first.";
    }

    void targetFolderCannotBeCreated()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        YtDlpStandIn tool;
        QTemporaryDir out;
        QFile blocker(out.filePath("taken"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The final byte is not valid UTF-8 on its own. The folder is made only in the last row,
        // but the guard runs rmdir in every row, where it simply fails.
        const QByteArray unnamed = QFile::encodeName(out.path()) + "/Caf\xe9";
        QUrl folder;
        if (kind == "a file in the way") {
            folder = QUrl::fromLocalFile(out.filePath("taken/sub"));
        } else if (kind == "a file under its name") {
            folder = QUrl::fromLocalFile(out.filePath("taken"));
        } else if (kind == "a name too long") {
            // 300 characters is longer than the 255 bytes most Linux file systems allow for one
            // name.
            folder = QUrl::fromLocalFile(out.filePath(QString(300, u'a') + "/sub"));
        } else {
            QVERIFY(::mkdir(unnamed.constData(), 0755) == 0);
            // Percent-encoding the raw bytes lets the invalid byte reach the model as it is on
            // disk, which fromLocalFile on a QString could not do.
            folder = QUrl::fromEncoded("file://" + QByteArray(unnamed + "/sub").toPercentEncoding("/"));
        }
        const auto removeUnnamed = qScopeGuard([&] { ::rmdir(unnamed.constData()); });
        // makeModel takes a QString, so the folder is set afterwards as a URL, which can carry the
        // raw bytes.
        auto m = makeModel(QString());
        m->setOutputFolder(folder);
        m->startDownloadJob(inputs(*m, tool, "https://youtu.be/aaaaaaaaaaa", false));
        QVERIFY(waitForJob(*m, 0));
        QCOMPARE(tool.calls(), 0);
        QCOMPARE(m->status(), status);
        QVERIFY(!m->busy());
        QCOMPARE(m->downloadItems().size(), 0);
        // nothing made, under any spelling
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"taken"});
        if (kind == "a folder name that is not text") {
            struct stat info;
            // lstat on the raw bytes proves "sub" was not made inside the undecodable folder.
            QCOMPARE(::lstat(QByteArray(unnamed + "/sub").constData(), &info), -1);
        }
    }

    // An output folder the user may not save in, or make the folder in: the
    // job ends before yt-dlp starts, saying so in plain words (yt-dlp would
    // have said it in its own, item after item). As an ordinary user, in a
    // child process, so that the modes count.
    void aFolderTheUserMayNotSaveIn_data()
    {
        // Both rows run in a child that has dropped root, so the 0555 mode on Music actually
        // blocks writes.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("status");
        QTest::newRow("the folder") << "Music" << "You are not allowed to save files in the folder \u201CMusic\u201D.";
        QTest::newRow("the folder to make in it")
            << "Music/Tunelarch" << "You are not allowed to create the folder \u201CTunelarch\u201D in \u201CMusic\u201D.";
    }

    void aFolderTheUserMayNotSaveIn()
    {
        QFETCH(QString, folder);
        QFETCH(QString, status);
        QTemporaryDir out;
        YtDlpStandIn tool;
        QVERIFY(QDir(out.path()).mkdir("Music"));
        QVERIFY(::chmod(QFile::encodeName(out.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(out.filePath("Music")).constData(), 0555) == 0);
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(tool.path()).path()).constData(), 0755) == 0);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child is this same binary, started with the flag main checks before any test runs.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--download-as-nobody", out.filePath(folder), tool.path()});
        QVERIFY(child.waitForFinished(WorkCaps::toolStarts(4 + 2 * toolStartsPerStandInRun).ms()));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), status);
        // Zero calls: the job refused before starting yt-dlp, even though the child could have run
        // it.
        QCOMPARE(tool.calls(), 0);
        // Music stays empty, so the Tunelarch folder was not made either.
        QCOMPARE(QDir(out.filePath("Music")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{});
    }

    // While a job runs, a second start, downloadAudio, clearDownloadForm and findArtwork must all
    // leave the status, the link field and the candidates unchanged.
    void busyGuards()
    {
        YtDlpStandIn tool;
        QTemporaryDir out;
        tool.setOutput({"TUNELARCH_START:aaaaaaaaaaa\tOne"});
        tool.write("sleep", "1");
        auto m = makeModel(out.path());
        m->setYoutubeURL("https://youtu.be/aaaaaaaaaaa");
        m->startDownloadJob(inputs(*m, tool, "https://youtu.be/aaaaaaaaaaa", false));
        QVERIFY(m->busy());
        const QString status = m->status();
        m->startDownloadJob(inputs(*m, tool, "https://youtu.be/bbbbbbbbbbb", false));
        m->downloadAudio();
        QCOMPARE(m->status(), status);
        m->clearDownloadForm();
        QCOMPARE(m->youtubeURL(), QStringLiteral("https://youtu.be/aaaaaaaaaaa"));
        m->findArtwork({QUrl::fromLocalFile(out.path())});
        QCOMPARE(m->artworkCandidates().size(), 0);
        QVERIFY(waitForJob(*m, 0));
        // Only the first job ever reached the tool.
        QCOMPARE(tool.calls(), 1);
    }

    // Links are checked before tools: a link without a scheme and a plain loopback page are both
    // refused as non-YouTube.
    void downloadAudioChecks()
    {
        QTemporaryDir empty;
        QTemporaryDir out;
        YtDlpStandIn tool;
        auto m = makeModel(out.path());

        m->setYoutubeURL("youtube.com/watch?v=abc");
        m->downloadAudio();
        QCOMPARE(m->status(), QStringLiteral("Paste a valid YouTube or YouTube Music link."));
        m->setYoutubeURL("http://127.0.0.1/list.html");
        m->downloadAudio();
        QCOMPARE(m->status(), QStringLiteral("Paste a valid YouTube or YouTube Music link."));

        // A folder with neither tool makes the lookup fail for both.
        Shell::setToolFoldersForTesting({empty.path() + "/"});
        m->setYoutubeURL("https://youtu.be/abcdefghijk");
        // The status is reset before each call, so the same message showing again proves that call
        // set it.
        m->setStatus("Ready");
        m->downloadAudio();
        QCOMPARE(m->status(), QStringLiteral("yt-dlp or FFmpeg is missing from this computer."));
        QVERIFY(!m->busy());
        // yt-dlp without ffmpeg
        Shell::setToolFoldersForTesting({tool.folder() + "/"});
        m->setStatus("Ready");
        m->downloadAudio();
        QCOMPARE(m->status(), QStringLiteral("yt-dlp or FFmpeg is missing from this computer."));
        QVERIFY(!m->busy());
        QCOMPARE(tool.calls(), 0);

        // both found: the trimmed link reaches the tool, the field keeps what was typed
        QVERIFY(QFile::link(QStandardPaths::findExecutable("ffmpeg"), tool.folder() + "/ffmpeg"));
        tool.setOutput({"[generic] nothing"});
        m->setYoutubeURL("  https://WWW.YouTube.com/watch?v=abcdefghijk \n");
        m->downloadAudio();
        QVERIFY(m->busy());
        QVERIFY(waitForJob(*m, 0));
        // Restored right after the job, so later cases use the normal tool search.
        Shell::setToolFoldersForTesting({});
        QCOMPARE(tool.calls(), 1);
        // The tool gets the link with its whitespace trimmed but its case unchanged, while the
        // field keeps the text as typed.
        QCOMPARE(tool.arguments(1).last(), QStringLiteral("https://WWW.YouTube.com/watch?v=abcdefghijk"));
        QCOMPARE(m->youtubeURL(), QStringLiteral("  https://WWW.YouTube.com/watch?v=abcdefghijk \n"));
    }

    void quittingEndsARunningDownload()
    {
        YtDlpStandIn tool;
        QTemporaryDir out;
        tool.setOutput({"TUNELARCH_START:aaaaaaaaaaa\tOne"});
        // Sixty seconds is far longer than the 10-second bound below, so only ending the process
        // can pass.
        tool.write("sleep", "60");
        auto m = makeModel(out.path());
        m->startDownloadJob(inputs(*m, tool, "https://youtu.be/aaaaaaaaaaa", false));
        QTRY_COMPARE_WITH_TIMEOUT(m->downloadItems().size(), 1, WorkCaps::toolStarts(toolStartsPerStandInRun).ms());
        const pid_t pid = tool.pid();
        QVERIFY(pid > 0);
        // Signal 0 only checks that the process exists.
        QVERIFY(::kill(pid, 0) == 0);
        QElapsedTimer clock;
        clock.start();
        m.reset(); // the window goes away
        QVERIFY2(clock.elapsed() < 10000, "the job waited for yt-dlp to finish");
        // Once the process is gone, kill with signal 0 returns an error.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, WorkCaps::toolStarts(1).ms()); // its end
    }
};

// main checks for the child mode before making the QApplication and running the tests, so the
// child runs only the download and never the test slots.
int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--download-as-nobody") == 0)
        return downloadAsNobodyInChild(argc, argv);
    QApplication app(argc, argv);
    DownloadJobTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_downloadjob.moc"
