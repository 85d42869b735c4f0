// A whole download with the real yt-dlp and ffmpeg, offline: a loopback page
// with three audio items (two served, one missing) as a playlist, and the
// catalogues answered by a loopback server.

#include "model/TunelarchModel.h"
#include "records/FileNames.h"
#include "records/Text.h"

#include "ByteNames.h"
#include "CatalogueFixtures.h"
#include "FakeTime.h"
#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "ServiceFixtures.h"
#include "WorkCaps.h"

#include <QtTest>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

QByteArray iTunesAnswer()
{
    QJsonArray results;
    for (const QString &title : {QStringLiteral("Night Drive")})
        results.append(QJsonObject{{"wrapperType", "track"},
                                   {"trackName", title},
                                   {"artistName", "Loop Artist"},
                                   {"collectionName", "Night Album"},
                                   {"collectionArtistName", "Loop Artist"},
                                   {"primaryGenreName", "Electronic"},
                                   {"releaseDate", "2020-05-01T07:00:00Z"},
                                   {"collectionId", 1234},
                                   {"trackTimeMillis", 2000}});
    return QJsonDocument(QJsonObject{{"resultCount", results.size()}, {"results", results}}).toJson();
}

QByteArray musicBrainzAnswer()
{
    using namespace Fixture;
    QList<Recording> found;
    for (const QString &n : {QStringLiteral("1")})
        found.append(Recording{.id = "rec-" + n,
                               .title = "Night Drive",
                               .artist = "Loop Artist",
                               .releases = {Release{.id = "rel-1",
                                                    .title = "Night Album",
                                                    .date = "2020-05-01",
                                                    .group = "grp-1",
                                                    .groupTitle = "Night Album",
                                                    .artist = "Loop Artist"}}});
    return search(found);
}

QString html()
{
    return QStringLiteral("<!DOCTYPE html><html><head><title>Night Drive</title></head><body>\n"
                          "<audio src=\"/media/one.mp3\"></audio>\n"
                          "<audio src=\"/media/two.mp3\"></audio>\n"
                          "<audio src=\"/media/three.mp3\"></audio>\n"
                          "</body></html>\n");
}

} // namespace

class DownloadEndToEndTest : public QObject
{
    Q_OBJECT

    // What the loopback site serves for each item, made once.
    QByteArray m_audio;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (QStandardPaths::findExecutable("yt-dlp").isEmpty() || QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("yt-dlp and ffmpeg are needed");
        QTemporaryDir work;
        Mp3Fixtures::Spec spec;
        spec.tags = {{"artist", "Loop Artist"}, {"title", "Song"}};
        spec.seconds = 2;
        QVERIFY(Mp3Fixtures::writeMp3(work.filePath("item.mp3"), spec));
        QFile item(work.filePath("item.mp3"));
        QVERIFY(item.open(QIODevice::ReadOnly));
        m_audio = item.readAll();
    }

    void playlistFromLoopbackPage()
    {
        QTemporaryDir work;
        LoopbackServer site; // the page and its media
        site.on("/playlist.html", LoopbackServer::text(html().toUtf8()));
        site.on("/media/one.mp3", LoopbackServer::bytes(m_audio, "audio/mpeg"));
        site.on("/media/two.mp3", LoopbackServer::bytes(m_audio, "audio/mpeg"));
        // three.mp3 is missing: 404

        LoopbackServer catalogues;
        catalogues.on("/search", LoopbackServer::json(iTunesAnswer()));
        catalogues.on("/ws/2/recording/", LoopbackServer::json(musicBrainzAnswer()));
        catalogues.on("/release-group/grp-1/front-500", LoopbackServer::bytes(jpeg(500, 500)));
        pointServicesAt(catalogues);
        forgetLookupState();
        FakeTime time;

        const QString out = work.filePath("Music");
        TunelarchModel m;
        m.setOutputFolder(QUrl::fromLocalFile(out));
        QStringList statuses;
        connect(&m, &TunelarchModel::statusChanged, this, [&] { statuses << m.status(); });
        QSignalSpy finished(&m, &TunelarchModel::downloadFinished);

        const QString link = site.url("/playlist.html?list=loopback").toString();
        m.startDownloadJob({link, QUrl(link), m.outputFolder(), false, QStandardPaths::findExecutable("yt-dlp"),
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()});
        // Two runs of yt-dlp (each a Python start worth five tool starts), its
        // ffprobe and ffmpeg runs for each of the three items, the requests for
        // the page and its media, and the finishing of the two files.
        QVERIFY(finished.wait(WorkCaps::toolStarts(2 * 5 + 3 * 4).requests(4).finishedDownloads(2).ms()));
        ArtworkService::Seams::reset();

        // the playlist folder and the two finished files
        const QString target = out + "/" + ArtworkService::playlistFolderName("Night Drive", "", false);
        QVERIFY2(QFileInfo(target).isDir(), qPrintable(statuses.join('\n')));
        QStringList names = QDir(target).entryList(QDir::Files, QDir::Name);
        QCOMPARE(names, (QStringList{"Loop Artist - Night Drive (1).mp3", "Loop Artist - Night Drive (2).mp3"}));
        for (const QString &name : names) {
            const QString path = target + "/" + name;
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.read(4), QByteArray("ID3\x03", 4));
            const QJsonObject probe = Mp3Fixtures::probe(path);
            const QJsonObject tags = probe.value("format").toObject().value("tags").toObject();
            QCOMPARE(tags.value("artist").toString(), QStringLiteral("Loop Artist"));
            QCOMPARE(tags.value("title").toString(), QFileInfo(name).completeBaseName().mid(14));
            QCOMPARE(tags.value("album").toString(), QStringLiteral("Night Album"));
            QCOMPARE(tags.value("genre").toString(), QStringLiteral("Electronic"));
            const QImage cover = QImage::fromData(Mp3Fixtures::attachedPicture(path));
            QCOMPARE(cover.size(), QSize(500, 500));
            bool front = false;
            for (const QJsonValue &s : probe.value("streams").toArray())
                if (s.toObject().value("codec_name").toString() == QLatin1String("mjpeg"))
                    front = s.toObject().value("tags").toObject().value("comment").toString() == "Cover (front)";
            QVERIFY(front);
        }

        // rows: two ready, the missing item closed
        const QList<DownloadItem> &rows = m.downloadItems();
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(rows.at(i).stage, QStringLiteral("Ready"));
            QVERIFY(rows.at(i).complete && !rows.at(i).failed);
            QCOMPARE(rows.at(i).title, QStringLiteral("Loop Artist - Night Drive (%1)").arg(i + 1));
            QVERIFY(!rows.at(i).technicalDetails.isEmpty());
        }
        // The missing item names no YouTube video, so no line marks it
        // unavailable: the run closes it as skipped at its end.
        QVERIFY(rows.at(2).complete && rows.at(2).failed);
        QCOMPARE(rows.at(2).stage, QStringLiteral("Skipped or unavailable; no MP3 was created"));
        QVERIFY(!rows.at(2).progress.has_value());
        QVERIFY(rows.at(2).eta.isEmpty());
        QVERIFY(!rows.at(2).fileURL.has_value());

        // the status line from start to end
        QCOMPARE(statuses.first(), QStringLiteral("Reading the link and preparing the best audio…"));
        QVERIFY(statuses.contains("Reading the playlist name…"));
        QVERIFY(statuses.contains("Starting track 1 of 3: Night Drive (1)"));
        QVERIFY(statuses.contains("Finishing 2 of 2: Unknown Artist - Night Drive (2).mp3"));
        QCOMPARE(m.status(), QStringLiteral("Saved 2 MP3s; 1 playlist item was unavailable or skipped. Added to Find "
                                            "album art; running the local review audit…"));

        // handed to the review list
        QCOMPARE(m.selectedView(), AppView::artwork);
        QCOMPARE(m.artworkCandidates().size(), 2);
        QCOMPARE(m.results().size(), 0);
        QCOMPARE(Text::lastPathComponent(m.artworkCandidates().at(0).sourceURL), names.at(0));
        QVERIFY(!m.busy());
    }

    // The output folder is a link, its own name text, to a folder whose name
    // is not (real bytes on disk), which yt-dlp prints without those bytes.
    // The file it saved there is found and its row finished; the app cannot
    // name that folder back to save the file, so the row and the result say
    // so in plain words, and the file stays as yt-dlp saved it, alone there.
    void intoAFolderWhoseNameIsNotText()
    {
        QTemporaryDir work;
        LoopbackServer site;
        site.on("/single.html", LoopbackServer::text("<!DOCTYPE html><html><head><title>Night Drive</title></head>"
                                                     "<body><audio src=\"/media/one.mp3\"></audio></body></html>"));
        site.on("/media/one.mp3", LoopbackServer::bytes(m_audio, "audio/mpeg"));
        LoopbackServer catalogues; // no catalogue answers
        pointServicesAt(catalogues);
        forgetLookupState();
        FakeTime time;

        const QByteArray folder = QFile::encodeName(work.path()) + "/T\xe9l\xe9chargements";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        const auto removeFolder = qScopeGuard([&] { ByteNames::removeFolder(folder); });
        const QString out = work.filePath("Music");
        QVERIFY(::symlink(folder.constData(), QFile::encodeName(out).constData()) == 0);

        TunelarchModel m;
        m.setOutputFolder(QUrl::fromLocalFile(out));
        QSignalSpy finished(&m, &TunelarchModel::downloadFinished);
        const QString link = site.url("/single.html").toString();
        m.startDownloadJob({link, QUrl(link), m.outputFolder(), false, QStandardPaths::findExecutable("yt-dlp"),
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()});
        // One run of yt-dlp (a Python start worth five tool starts), its
        // ffprobe and ffmpeg runs, the requests for the page and its media,
        // and the finishing of the file.
        QVERIFY(finished.wait(WorkCaps::toolStarts(5 + 4).requests(2).finishedDownloads(1).ms()));
        ArtworkService::Seams::reset();

        const QList<QByteArray> saved = ByteNames::entriesAt(folder);
        QCOMPARE(saved.size(), 1);
        QVERIFY2(saved.first().endsWith(".mp3"), saved.first().constData());
        const QString name = QFile::decodeName(saved.first());
        const QString refusal = QStringLiteral("Downloaded, but finishing failed: The name of \u201C") + name
            + QStringLiteral("\u201D, or of a folder it is in, is not written in a way this app can read back, so it "
                             "cannot be saved. Rename it in the file manager first.");
        QCOMPARE(m.downloadItems().size(), 1);
        const DownloadItem row = m.downloadItems().first();
        QVERIFY(row.complete && row.failed);
        QCOMPARE(row.stage, refusal);
        QCOMPARE(row.fileURL, QUrl::fromLocalFile(out + "/" + name));
        QCOMPARE(m.status(), QStringLiteral("Saved 1 MP3s; 1 still need review in Find album art. Added to Find "
                                            "album art; running the local review audit\u2026"));
        // handed to the review list under the link's spelling, which reads
        QCOMPARE(m.artworkCandidates().size(), 1);
        QCOMPARE(m.artworkCandidates().first().sourceURL, QUrl::fromLocalFile(out + "/" + name));
        QFile kept(out + "/" + name);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.size() > 0);
        QVERIFY(!m.busy());
    }
};

QTEST_MAIN(DownloadEndToEndTest)
#include "tst_downloade2e.moc"
