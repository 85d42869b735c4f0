// Finishing downloaded files with the real ffmpeg/ffprobe and catalogue
// answers from a loopback server.

#include "model/FinishDownloads.h"
#include "records/Text.h"

#include "ByteNames.h"
#include "CatalogueFixtures.h"
#include "FakeTime.h"
#include "LazyStandIns.h"
#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "ServiceFixtures.h"
#include "WorkCaps.h"

#include <QtTest>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The child started with "--finish <file> <libavformat stand-in>": finishes
// the file with ffmpeg's library pointed at the stand-in (catalogues that
// answer nothing) and prints the result's detail.
int finishInChild(int argc, char **argv)
{
    LazyLibrary::standInForTesting(LazyStandIns::libavformat, LazyStandIns::file(argv[3]));
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    LoopbackServer nothing;
    pointServicesAt(nothing);
    FakeTime time;
    const QList<DownloadFinishingResult> results =
        ArtworkService::finishDownloadedFiles({QUrl::fromLocalFile(QFile::decodeName(argv[2]))});
    // Exit code 5 marks a wrong number of results. The parent expects exit code 0, so this case is
    // told apart from a crash or a timeout.
    if (results.size() != 1)
        return 5;
    // Exactly one line goes to standard output. The parent requires child.lines to hold only this
    // detail, then checks it for the failure prefix and for the temporary folder's path.
    std::printf("%s\n", results.first().detail.toUtf8().constData());
    return 0;
}

// One catalogue answer. The same fields feed the iTunes search reply and, when covers are on, the
// MusicBrainz recording list that the handler builds.
struct Song {
    QString term; // the iTunes search term that finds it
    QString title;
    QString artist;
    QString album;
    QString albumArtist;
    QString genre;
    QString date;
};

// Builds the body of an iTunes search reply from the songs found. Every result carries
// collectionId 77, and the date gets a fixed time suffix, so "2001-02-03" is sent as
// "2001-02-03T07:00:00Z". Genre and album artist are left out when empty, which is how
// issuesInOrder gets a catalogue answer with no genre at all.
QByteArray iTunes(const QList<Song> &songs)
{
    QJsonArray results;
    for (const Song &s : songs) {
        QJsonObject o{{"trackName", s.title}, {"artistName", s.artist}, {"collectionName", s.album},
                      {"releaseDate", s.date + "T07:00:00Z"}, {"collectionId", 77}};
        if (!s.genre.isEmpty())
            o.insert("primaryGenreName", s.genre);
        if (!s.albumArtist.isEmpty())
            o.insert("collectionArtistName", s.albumArtist);
        results.append(o);
    }
    return QJsonDocument(QJsonObject{{"resultCount", results.size()}, {"results", results}}).toJson();
}

// A square JPEG of the given side, filled with one colour and saved at quality 90. The cover
// archive answers with a 500 pixel one, which albumCachesShareFactsAndCover later finds embedded
// at 500 x 500.
QByteArray jpeg(int size, QColor colour)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Reads the "tags" object under "format" from the probe of the file. Any level that is absent
// yields an empty object, so a missing tag compares as an empty string.
QJsonObject tagsOf(const QUrl &file)
{
    return Mp3Fixtures::probe(file.toLocalFile()).value("format").toObject().value("tags").toObject();
}

// One call of the progress callback. It holds the file's position (1 for the first file, as
// unreadableFile checks), the number of files in the run, the last path component of the reported
// file, and the stage text.
struct Report {
    qint64 position;
    qint64 count;
    QString file;
    QString stage;
};

} // namespace

class FinishDownloadsTest : public QObject
{
    Q_OBJECT

    LoopbackServer m_server;
    // Created at the end of initTestCase and released in cleanupTestCase before the service seams
    // are reset.
    std::unique_ptr<FakeTime> m_time;
    QList<Song> m_songs;      // iTunes answers, by search term
    // When false, the handler answers 404 to every request except /search.
    bool m_covers = false;    // whether MusicBrainz and the Cover Art Archive answer
    // Filled by finish and cleared at the start of each call, so it holds only the reports of the
    // latest run.
    QList<Report> m_reports;

    // Runs the finishing with a callback that records every report. The file is stored by the last
    // path component of the URL the callback was given. A file that is later renamed is therefore
    // still found under its downloaded name, as stagesOf("b.mp3") shows.
    QList<DownloadFinishingResult> finish(const QList<QUrl> &files, bool preferCatalogue = false)
    {
        m_reports.clear();
        return ArtworkService::finishDownloadedFiles(files, preferCatalogue,
                                                     [this](qint64 p, qint64 n, const QUrl &f, const QString &s) {
                                                         m_reports.append({p, n, Text::lastPathComponent(f), s});
                                                     });
    }

    // The stages reported for one file name, in the order the callback received them.
    QStringList stagesOf(const QString &file) const
    {
        QStringList out;
        for (const Report &r : m_reports)
            if (r.file == file)
                out.append(r.stage);
        return out;
    }

    // The downloaded files, made once: name → (tags, picture).
    QTemporaryDir m_fixtures;
    // Each entry is a fixture name, its tag pairs and an optional attached picture. Only "tune
    // with cover" carries a picture (500 x 500), and only the two "song" entries have an album
    // tag.
    static QList<std::tuple<QString, QList<QPair<QString, QString>>, std::optional<Mp3Fixtures::Picture>>> fixtures()
    {
        return {{"song a", {{"artist", "Band"}, {"title", "Song A"}, {"album", "Record"}}, std::nullopt},
                {"song b", {{"artist", "Band"}, {"title", "Song B"}, {"album", "Record"}}, std::nullopt},
                {"live", {{"artist", "Band"}, {"title", "Song (Live at the Hall)"}}, std::nullopt},
                {"tune", {{"artist", "Band"}, {"title", "Tune"}}, std::nullopt},
                {"tune with cover", {{"artist", "Band"}, {"title", "Tune"}}, Mp3Fixtures::Picture{500, 500}},
                {"other", {{"artist", "Band"}, {"title", "Other"}}, std::nullopt}};
    }

    // A copy of the fixture `fixture` in `dir` under `name`.
    QUrl mp3(const QTemporaryDir &dir, const QString &name, const QString &fixture)
    {
        // QFile::copy does not overwrite an existing file, so reusing a name in the same folder
        // yields an empty URL. Callers test for that with isEmpty.
        if (!QFile::copy(m_fixtures.filePath(fixture + ".mp3"), dir.filePath(name)))
            return {};
        return QUrl::fromLocalFile(dir.filePath(name));
    }

private slots:
    // Writes the fixtures once for the whole run, then installs one request handler. Each test
    // shapes the handler's answers through m_songs and m_covers.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QList<QPair<QString, Mp3Fixtures::Spec>> files;
        for (const auto &[name, tags, picture] : fixtures()) {
            Mp3Fixtures::Spec spec;
            spec.tags = tags;
            spec.seconds = 1;
            spec.picture = picture;
            files.append({m_fixtures.filePath(name + ".mp3"), spec});
        }
        // All fixtures are written in one call; if it fails, the test case stops here and no test
        // runs.
        QVERIFY(Mp3Fixtures::writeMp3s(files));
        // Search requests are answered whether or not covers are on. While m_covers is false every
        // other path gets 404. Otherwise the recording search and release-group cover requests are
        // answered, and any other path gets no response from the handler.
        m_server.setHandler([this](const LoopbackServer::Request &r) -> std::optional<LoopbackServer::Response> {
            if (r.path == "/search") {
                QList<Song> found;
                // A song is returned only when its term equals the request's "term" item exactly,
                // so a test with no songs gets a reply with resultCount 0.
                for (const Song &s : m_songs)
                    if (s.term == r.item("term"))
                        found.append(s);
                return LoopbackServer::json(iTunes(found));
            }
            if (!m_covers)
                return LoopbackServer::status(404);
            if (r.path == "/ws/2/recording/") {
                using namespace Fixture;
                QList<Recording> recs;
                // The recording search ignores the query and lists every song. Release and group
                // ids are built from the album name, so two songs of "Record" both point at
                // "grp-Record".
                for (const Song &s : m_songs)
                    recs.append(Recording{.id = "rec-" + s.title, .title = s.title, .artist = s.artist,
                                          .releases = {Release{.id = "rel-" + s.album, .title = s.album,
                                                               .date = s.date, .group = "grp-" + s.album,
                                                               .groupTitle = s.album, .artist = s.artist}}});
                return LoopbackServer::json(search(recs));
            }
            if (r.path.startsWith("/release-group/"))
                return LoopbackServer::bytes(jpeg(500, QColor(200, 40, 40)));
            return std::nullopt;
        });
        pointServicesAt(m_server);
        m_time = std::make_unique<FakeTime>();
    }
    void cleanupTestCase()
    {
        // The fake time is released first, the reverse of the order in initTestCase.
        m_time.reset();
        ArtworkService::Seams::reset();
    }
    void init()
    {
        // Runs before every test. The server log is emptied so counts such as
        // m_server.count("/ws/2/recording/") cover one test only, and the catalogue starts with no
        // songs and covers off.
        forgetLookupState();
        m_server.clearLog();
        m_songs.clear();
        m_covers = false;
    }

    void emptyListReportsNothing()
    {
        // No files means no results and not a single progress report.
        QVERIFY(finish({}).isEmpty());
        QVERIFY(m_reports.isEmpty());
    }

    // The second track of an album takes the first one's album facts and
    // cover, without a second cover search.
    void albumCachesShareFactsAndCover()
    {
        QTemporaryDir dir;
        m_covers = true;
        // The two catalogue answers differ in album artist, genre and date. The checks below
        // expect the first song's "Band", "Rock" and "2001-02-03" in the second file, so these
        // album facts come from the first track.
        m_songs = {{"Band Song A", "Song A", "Band", "Record", "Band", "Rock", "2001-02-03"},
                   {"Band Song B", "Song B", "Band", "Record", "The Band", "Pop", "1999-01-01"}};
        // This file is already named "Band - Song A.mp3", so its result keeps the same URL.
        // "b.mp3" is renamed to "Band - Song B.mp3", and the downloaded name no longer exists.
        const QUrl a = mp3(dir, "Band - Song A.mp3", "song a");
        const QUrl b = mp3(dir, "b.mp3", "song b");
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const QList<DownloadFinishingResult> results = finish({a, b});
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(0).detail,
                 QStringLiteral("Catalogue metadata completed \u00B7 Lumvex-compatible artwork embedded"));
        QVERIFY(!results.at(0).needsReview);
        QCOMPARE(results.at(0).file, a); // already under its final name
        QCOMPARE(results.at(1).sourceFile, b);
        QCOMPARE(Text::lastPathComponent(results.at(1).file), QStringLiteral("Band - Song B.mp3"));
        QVERIFY(!QFileInfo::exists(b.toLocalFile()));

        const QJsonObject second = tagsOf(results.at(1).file);
        QCOMPARE(second.value("title").toString(), QStringLiteral("Song B"));
        QCOMPARE(second.value("genre").toString(), QStringLiteral("Rock"));
        QCOMPARE(second.value("album_artist").toString(), QStringLiteral("Band"));
        QCOMPARE(second.value("date").toString(), QStringLiteral("2001-02-03"));
        // Only one recording search is made for both files: the cover found for the first file is
        // reused.
        QCOMPARE(m_server.count("/ws/2/recording/"), 1);
        QVERIFY(stagesOf("Band - Song A.mp3").contains("Finding verified album artwork"));
        // Unlike the first file, the second has no artwork-finding stage.
        QCOMPARE(stagesOf("b.mp3"), (QStringList{"Reading audio and existing tags", "Matching metadata and album",
                                                  "Writing tags and Lumvex-compatible artwork"}));
        QCOMPARE(QImage::fromData(Mp3Fixtures::attachedPicture(results.at(1).file.toLocalFile())).size(),
                 QSize(500, 500));
        // Every report gives the run's total of 2 files.
        for (const Report &r : m_reports)
            QCOMPARE(r.count, 2);
    }

    void genericGenreIsNotShared()
    {
        QTemporaryDir dir;
        m_covers = true;
        // "Music" is not carried over to the second track. The second file keeps its own "Pop" and
        // its own date "1999-01-01", while the first file is flagged for review of its genre.
        m_songs = {{"Band Song A", "Song A", "Band", "Record", "Band", "Music", "2001-01-01"},
                   {"Band Song B", "Song B", "Band", "Record", "Band", "Pop", "1999-01-01"}};
        const QUrl a = mp3(dir, "Band - Song A.mp3", "song a");
        const QUrl b = mp3(dir, "Band - Song B.mp3", "song b");
        const QList<DownloadFinishingResult> results = finish({a, b});
        QCOMPARE(tagsOf(results.at(1).file).value("genre").toString(), QStringLiteral("Pop"));
        QCOMPARE(tagsOf(results.at(1).file).value("date").toString(), QStringLiteral("1999-01-01"));
        QCOMPARE(m_server.count("/ws/2/recording/"), 1); // the cover is still shared
        QVERIFY(results.at(0).needsReview);
        QCOMPARE(results.at(0).detail, QStringLiteral("Downloaded and normalized \u00B7 review Genre"));
    }

    void titleRule_data()
    {
        QTest::addColumn<bool>("preferCatalogue");
        QTest::addColumn<QString>("title");
        // The downloaded title "Song (Live at the Hall)" differs from the catalogue's "Song". Only
        // preferCatalogue switches to the catalogue title.
        QTest::newRow("downloaded title kept") << false << "Song (Live at the Hall)";
        QTest::newRow("catalogue title") << true << "Song";
    }
    void titleRule()
    {
        QFETCH(bool, preferCatalogue);
        QTemporaryDir dir;
        m_songs = {{"Band Song", "Song", "Band", "Live", "Band", "Rock", "2010-01-01"}};
        const QUrl f = mp3(dir, "x.mp3", "live");
        const QList<DownloadFinishingResult> results = finish({f}, preferCatalogue);
        QCOMPARE(results.size(), 1);
        QTEST(tagsOf(results.at(0).file).value("title").toString(), "title");
    }

    void albumArtistFromArtist()
    {
        QTemporaryDir dir;
        // No catalogue songs are set up, so the file's artist "Band" is what ends up as album
        // artist.
        const QUrl f = mp3(dir, "Band - Tune.mp3", "tune");
        const QList<DownloadFinishingResult> results = finish({f});
        QCOMPARE(tagsOf(results.at(0).file).value("album_artist").toString(), QStringLiteral("Band"));
    }

    void issuesInOrder()
    {
        QTemporaryDir dir;
        // catalogue facts without a genre, no catalogue cover, the file's own
        // 500 x 500 picture kept: only the genre and the unverified cover remain
        m_songs = {{"Band Tune", "Tune", "Band", "Record", "Band", "", "2010-01-01"}};
        const QUrl f = mp3(dir, "Band - Tune.mp3", "tune with cover");
        QList<DownloadFinishingResult> results = finish({f});
        QCOMPARE(results.at(0).detail, QStringLiteral("Downloaded and normalized \u00B7 review Genre, unverified artwork"));
        QVERIFY(results.at(0).needsReview);

        // no picture at all: "Artwork" between the field labels and "unverified artwork"
        const QUrl g = mp3(dir, "Band - Other.mp3", "other");
        results = finish({g});
        const QString detail = results.at(0).detail;
        QVERIFY2(detail.endsWith(", Artwork, unverified artwork"), qPrintable(detail));
        QVERIFY(detail.startsWith("Downloaded and normalized \u00B7 review Album"));
        // "Genre" appears once, among the field labels only.
        QCOMPARE(detail.count("Genre"), 1);
    }

    void unreadableFile()
    {
        QTemporaryDir dir;
        QVERIFY(Mp3Fixtures::writeGarbage(dir.filePath("bad.mp3")));
        const QUrl bad = QUrl::fromLocalFile(dir.filePath("bad.mp3"));
        const QUrl good = mp3(dir, "Band - Tune.mp3", "tune");
        const QList<DownloadFinishingResult> results = finish({bad, good});
        QCOMPARE(results.size(), 2);
        // The unreadable file gets no stage after reading.
        QCOMPARE(stagesOf("bad.mp3"), QStringList{"Reading audio and existing tags"});
        QCOMPARE(results.at(0).sourceFile, bad);
        // A failed file keeps its downloaded URL and stays on disk.
        QCOMPARE(results.at(0).file, bad);
        QVERIFY(results.at(0).needsReview);
        QVERIFY2(results.at(0).detail.startsWith("Downloaded, but finishing failed: "), qPrintable(results.at(0).detail));
        QVERIFY(QFileInfo::exists(bad.toLocalFile()));
        QCOMPARE(results.at(1).file, good); // the others go on
        // Positions count from 1 and go on past the failure to the second file.
        QCOMPARE(m_reports.first().position, 1);
        QCOMPARE(m_reports.last().position, 2);
    }

    // A downloaded file that cannot be read, or whose saved file cannot be
    // read back (another program removed or spoiled it at once): the row
    // names the file in plain words, never ffprobe's line with the full path.
    void plainWordsWhenAFileCannotBeRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("detail");
        const QString failed = QStringLiteral("Downloaded, but finishing failed: ");
        QTest::newRow("not audio") << "not audio"
                                   << failed + "\u201Ctune.mp3\u201D could not be read as MP3 audio, so it cannot be saved.";
        QTest::newRow("gone") << "gone" << failed + "\u201Ctune.mp3\u201D or its folder is no longer there.";
        QTest::newRow("gone once saved")
            << "gone once saved"
            << failed + "\u201CBand - Tune.mp3\u201D was saved, but it or its folder was gone before it could be read back.";
        QTest::newRow("spoiled once saved")
            << "spoiled once saved" << failed + "\u201CBand - Tune.mp3\u201D was saved, but could not be read back as MP3 audio.";
    }

    void plainWordsWhenAFileCannotBeRead()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QUrl file = QUrl::fromLocalFile(dir.filePath("tune.mp3"));
        const QString saved = dir.filePath("Band - Tune.mp3");
        // "not audio" writes garbage and "gone" writes nothing, so that file does not exist. Both
        // "once saved" rows copy a good fixture, which gets as far as being saved.
        if (kind == "not audio")
            QVERIFY(Mp3Fixtures::writeGarbage(file.toLocalFile()));
        else if (kind != "gone")
            QVERIFY(!mp3(dir, "tune.mp3", "tune").isEmpty());
        // Asked right after the save too: the other program acts then.
        bool acted = false;
        // Passed as the stop check, it always answers false, so the run never stops. It acts once,
        // and only when the saved name exists and the downloaded name does not, that is, after the
        // save has moved tune.mp3 to "Band - Tune.mp3". It then removes or spoils the saved file.
        const auto otherProgram = [&] {
            if (acted || !QFileInfo::exists(saved) || QFileInfo::exists(file.toLocalFile()))
                return false;
            acted = true;
            if (kind == "gone once saved")
                QFile::remove(saved);
            else
                Mp3Fixtures::writeGarbage(saved);
            return false;
        };
        const QList<DownloadFinishingResult> results =
            ArtworkService::finishDownloadedFiles({file}, false, {}, otherProgram);
        QCOMPARE(results.size(), 1);
        QTEST(results.at(0).detail, "detail");
        QVERIFY(results.at(0).needsReview);
        // The other program acts only in the two "once saved" rows; in the other rows no saved
        // file ever appears.
        QCOMPARE(acted, kind.endsWith("once saved"));
    }

    // A downloaded file in a folder whose name is no UTF-8 text (real bytes
    // on disk), given by the address that spells those bytes, or reached
    // through a link whose own name is text. The app cannot name the folder
    // back, so the file cannot be saved: the row says so in plain words and
    // the file stays as it was, alone in its folder.
    void aFolderNameThatIsNotText_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("by its own address") << false;
        QTest::newRow("through a link") << true;
    }

    void aFolderNameThatIsNotText()
    {
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        // Kept as raw bytes throughout: the folder is made with mkdir and read or written through
        // ByteNames, not through QString paths.
        const QByteArray folder = QFile::encodeName(dir.path()) + "/Caf\xe9 Music";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        // Runs on every return from the test, including a failed QVERIFY. Being declared after
        // dir, it removes the byte-named folder before the temporary folder goes.
        const auto removeFolder = qScopeGuard([&] { ByteNames::removeFolder(folder); });
        QFile fixture(m_fixtures.filePath("tune.mp3"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray bytes = fixture.readAll();
        QVERIFY(ByteNames::writeAt(folder + "/tune.mp3", bytes));
        QUrl file;
        if (throughLink) {
            // The link's own name "Music" is text, so the URL built from it is ordinary while the
            // real folder behind it is not.
            QVERIFY(::symlink(folder.constData(), QFile::encodeName(dir.filePath("Music")).constData()) == 0);
            file = QUrl::fromLocalFile(dir.filePath("Music/tune.mp3"));
        } else {
            // Every byte except '/' and space is percent-encoded, so the URL spells the folder's
            // raw bytes.
            file = QUrl::fromEncoded("file://" + QByteArray(folder + "/tune.mp3").toPercentEncoding("/ "));
            QVERIFY(file.isValid());
        }

        const QList<DownloadFinishingResult> results = finish({file});
        QCOMPARE(results.size(), 1);
        // The result keeps the given URL. The two checks below show the file's bytes unchanged and
        // nothing else written beside it.
        QCOMPARE(results.at(0).file, file);
        QCOMPARE(results.at(0).detail,
                 QStringLiteral("Downloaded, but finishing failed: The name of \u201Ctune.mp3\u201D, or of a folder it "
                                "is in, is not written in a way this app can read back, so it cannot be saved. Rename "
                                "it in the file manager first."));
        QVERIFY(results.at(0).needsReview);
        QCOMPARE(ByteNames::bytesAt(folder + "/tune.mp3"), bytes);
        QCOMPARE(ByteNames::entriesAt(folder), QList<QByteArray>{"tune.mp3"});
    }

    // ffmpeg's library, which the save checks the written tags with, opened
    // at first use: missing, or lacking a function. Nothing of it is called
    // (the stand-in ends the process on any call), and the downloaded file
    // is left as it was.
    void withoutFfmpegsLibrary_data()
    {
        // addRows supplies the standIn column that the test fetches.
        LazyStandIns::addRows();
    }

    void withoutFfmpegsLibrary()
    {
        QFETCH(QByteArray, standIn);
        QTemporaryDir dir;
        const QUrl file = mp3(dir, "tune.mp3", "tune");
        QFile original(file.toLocalFile());
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();

        const LazyStandIns::Child child = LazyStandIns::runSelf(
            {"--finish", file.toLocalFile(), QString::fromUtf8(standIn)},
            WorkCaps::toolStarts(20).finishedDownloads(1).ms());
        QVERIFY2(child.ended, "the child did not end");
        QVERIFY2(!child.crashed, "the app called into a library it could not use");
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.lines.size(), 1);
        qInfo("%s", qPrintable(child.lines.first()));
        QVERIFY2(child.lines.first().startsWith("Downloaded, but finishing failed: "), qPrintable(child.lines.first()));
        // The message must not contain the temporary folder's path.
        QVERIFY2(!child.lines.first().contains(dir.path()), qPrintable(child.lines.first()));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), bytes);
        // Hidden files are listed too, so no temporary or partial file may be left beside the
        // original.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tune.mp3"});
    }

    void stopBetweenFiles()
    {
        QTemporaryDir dir;
        const QUrl a = mp3(dir, "Band - Tune.mp3", "tune");
        const QUrl b = mp3(dir, "Band - Other.mp3", "other");
        bool stop = false;
        const auto results = ArtworkService::finishDownloadedFiles(
            {a, b}, false, [&](qint64 position, qint64, const QUrl &, const QString &) { stop = position == 2; },
            [&] { return stop; });
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).sourceFile, a);
        QVERIFY(QFileInfo::exists(b.toLocalFile())); // left as it was
    }
};

int main(int argc, char **argv)
{
    // Exactly four arguments with "--finish" first select the child mode used by
    // withoutFfmpegsLibrary. That mode needs only a QCoreApplication, while the tests run under
    // QApplication.
    if (argc == 4 && qstrcmp(argv[1], "--finish") == 0)
        return finishInChild(argc, argv);
    QApplication app(argc, argv);
    FinishDownloadsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_finishdownloads.moc"
