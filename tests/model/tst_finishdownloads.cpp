// Finishing downloaded files with the real ffmpeg/ffprobe and catalogue
// answers from a loopback server.

#include "model/FinishDownloads.h"
#include "records/Text.h"

#include "CatalogueFixtures.h"
#include "FakeTime.h"
#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "ServiceFixtures.h"

#include <QtTest>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <tuple>

namespace {

struct Song {
    QString term; // the iTunes search term that finds it
    QString title;
    QString artist;
    QString album;
    QString albumArtist;
    QString genre;
    QString date;
};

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

QJsonObject tagsOf(const QUrl &file)
{
    return Mp3Fixtures::probe(file.toLocalFile()).value("format").toObject().value("tags").toObject();
}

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
    std::unique_ptr<FakeTime> m_time;
    QList<Song> m_songs;      // iTunes answers, by search term
    bool m_covers = false;    // whether MusicBrainz and the Cover Art Archive answer
    QList<Report> m_reports;

    QList<DownloadFinishingResult> finish(const QList<QUrl> &files, bool preferCatalogue = false)
    {
        m_reports.clear();
        return ArtworkService::finishDownloadedFiles(files, preferCatalogue,
                                                     [this](qint64 p, qint64 n, const QUrl &f, const QString &s) {
                                                         m_reports.append({p, n, Text::lastPathComponent(f), s});
                                                     });
    }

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
        if (!QFile::copy(m_fixtures.filePath(fixture + ".mp3"), dir.filePath(name)))
            return {};
        return QUrl::fromLocalFile(dir.filePath(name));
    }

private slots:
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
        QVERIFY(Mp3Fixtures::writeMp3s(files));
        m_server.setHandler([this](const LoopbackServer::Request &r) -> std::optional<LoopbackServer::Response> {
            if (r.path == "/search") {
                QList<Song> found;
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
        m_time.reset();
        ArtworkService::Seams::reset();
    }
    void init()
    {
        forgetLookupState();
        m_server.clearLog();
        m_songs.clear();
        m_covers = false;
    }

    void emptyListReportsNothing()
    {
        QVERIFY(finish({}).isEmpty());
        QVERIFY(m_reports.isEmpty());
    }

    // The second track of an album takes the first one's album facts and
    // cover, without a second cover search.
    void albumCachesShareFactsAndCover()
    {
        QTemporaryDir dir;
        m_covers = true;
        m_songs = {{"Band Song A", "Song A", "Band", "Record", "Band", "Rock", "2001-02-03"},
                   {"Band Song B", "Song B", "Band", "Record", "The Band", "Pop", "1999-01-01"}};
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
        QCOMPARE(m_server.count("/ws/2/recording/"), 1);
        QVERIFY(stagesOf("Band - Song A.mp3").contains("Finding verified album artwork"));
        QCOMPARE(stagesOf("b.mp3"), (QStringList{"Reading audio and existing tags", "Matching metadata and album",
                                                  "Writing tags and Lumvex-compatible artwork"}));
        QCOMPARE(QImage::fromData(Mp3Fixtures::attachedPicture(results.at(1).file.toLocalFile())).size(),
                 QSize(500, 500));
        for (const Report &r : m_reports)
            QCOMPARE(r.count, 2);
    }

    void genericGenreIsNotShared()
    {
        QTemporaryDir dir;
        m_covers = true;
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
        QCOMPARE(stagesOf("bad.mp3"), QStringList{"Reading audio and existing tags"});
        QCOMPARE(results.at(0).sourceFile, bad);
        QCOMPARE(results.at(0).file, bad);
        QVERIFY(results.at(0).needsReview);
        QVERIFY2(results.at(0).detail.startsWith("Downloaded, but finishing failed: "), qPrintable(results.at(0).detail));
        QVERIFY(QFileInfo::exists(bad.toLocalFile()));
        QCOMPARE(results.at(1).file, good); // the others go on
        QCOMPARE(m_reports.first().position, 1);
        QCOMPARE(m_reports.last().position, 2);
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

QTEST_MAIN(FinishDownloadsTest)
#include "tst_finishdownloads.moc"
