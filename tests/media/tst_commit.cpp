#include "media/Artwork.h"
#include "media/Commit.h"
#include "media/Shell.h"
#include "records/Records.h"

#include "Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using Mp3Fixtures::Picture;
using Mp3Fixtures::PictureCodec;
using Mp3Fixtures::Spec;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject formatTags(const QJsonObject &probe)
{
    return probe.value("format").toObject().value("tags").toObject();
}

QList<QJsonObject> videoStreams(const QJsonObject &probe)
{
    QList<QJsonObject> out;
    for (const QJsonValue &s : probe.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == "video")
            out.append(s.toObject());
    return out;
}

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

class CommitTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;      // the process's temporary folder (cover files)
    QTemporaryDir library;  // where the MP3s live
    QString original;       // a tagged 2 s MP3 with a 600 × 576 cover, never changed
    QString originalMd5;
    QByteArray coverPng;    // an 800 × 600 PNG to embed

    // A fresh copy of the original under `name` in the library folder.
    QString copy(const QString &name)
    {
        const QString path = library.filePath(name);
        QFile::remove(path);
        if (!QFile::copy(original, path))
            qWarning() << "copy failed" << path;
        return path;
    }

    CoverMatch cover() const
    {
        CoverMatch match;
        match.data = coverPng;
        match.recordingID = "rec-1";
        match.releaseID = "rel-2";
        match.releaseGroupID = "group-3";
        return match;
    }

    // Working files of a commit that should never outlive it.
    QStringList leftovers() const
    {
        QStringList found = QDir(library.path()).entryList({".tunelarch-*", "tunelarch-cover-*"},
                                                           QDir::Files | QDir::Hidden);
        found += QDir(tmp.path()).entryList({"tunelarch-cover-*"}, QDir::Files | QDir::Hidden);
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid() && library.isValid());
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        QCOMPARE(QDir::tempPath(), QDir(tmp.path()).canonicalPath());
        original = tmp.filePath("original.mp3");
        Spec spec;
        spec.seconds = 2;
        spec.picture = Picture{600, 576};
        spec.tags = {{"artist", "Old Artist"}, {"title", "Old Title"}, {"album", "Old Album"},
                     {"album_artist", "Old AA"}, {"genre", "Old Genre"}, {"date", "1990"}};
        QVERIFY(Mp3Fixtures::writeMp3(original, spec));
        originalMd5 = Mp3Fixtures::audioStreamMd5(original);
        QVERIFY(originalMd5.startsWith("MD5="));
        coverPng = Mp3Fixtures::image(Picture{800, 600, PictureCodec::png});
        QVERIFY(!coverPng.isEmpty());
    }

    void cleanup()
    {
        Shell::setToolFoldersForTesting({});
        ArtworkService::setMoveHookForTesting({});
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(", ")));
    }

    void renameWithCoverAndTags()
    {
        // Names and values that a command interpreter would mangle.
        const QString source = copy("-lead 'single' \"double\" \u0395\u03bb\u03bb\u03ac\u03b4\u03b1\ttab.mp3");
        const QString destination =
            library.filePath("-new \u65e5\u672c\u8a9e 'q' \"dq\"\tt\u00e4b.mp3");
        const TrackInfo tags{"Art \"quoted\" = x", "Title\nwith a line break", "\u30a2\u30eb\u30d0\u30e0",
                             "-album artist", "Rock", "2024-05-01"};
        ArtworkService::commit(cover(), QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), tags, true);

        QVERIFY(!QFile::exists(source));
        QVERIFY(QFile::exists(destination));
        QVERIFY(contents(destination).startsWith(QByteArray("ID3\x03\x00", 5)));

        const QJsonObject probe = Mp3Fixtures::probe(destination);
        const QJsonObject written = formatTags(probe);
        QCOMPARE(written.value("artist").toString(), tags.artist);
        QCOMPARE(written.value("title").toString(), tags.title);
        QCOMPARE(written.value("album").toString(), tags.album);
        QCOMPARE(written.value("album_artist").toString(), tags.albumArtist);
        QCOMPARE(written.value("genre").toString(), tags.genre);
        QCOMPARE(written.value("date").toString(), tags.releaseDate);
        QCOMPARE(written.value("MUSICBRAINZ_TRACKID").toString(), QStringLiteral("rec-1"));
        QCOMPARE(written.value("MUSICBRAINZ_ALBUMID").toString(), QStringLiteral("rel-2"));
        QCOMPARE(written.value("MUSICBRAINZ_RELEASEGROUPID").toString(), QStringLiteral("group-3"));

        const QList<QJsonObject> pictures = videoStreams(probe);
        QCOMPARE(pictures.size(), 1);
        const QJsonObject picture = pictures.first();
        QCOMPARE(picture.value("codec_name").toString(), QStringLiteral("mjpeg"));
        QCOMPARE(picture.value("width").toInt(), 500);
        QCOMPARE(picture.value("height").toInt(), 500);
        QCOMPARE(picture.value("pix_fmt").toString(), QStringLiteral("yuvj420p"));
        QCOMPARE(picture.value("disposition").toObject().value("attached_pic").toInt(), 1);
        QCOMPARE(picture.value("tags").toObject().value("comment").toString(), QStringLiteral("Cover (front)"));
        QCOMPARE(picture.value("tags").toObject().value("title").toString(), QStringLiteral("Album cover"));

        QCOMPARE(Mp3Fixtures::audioStreamMd5(destination), originalMd5);
        // The written cover is what the audit accepts as final.
        const QUrl url = QUrl::fromLocalFile(destination);
        QCOMPARE(ArtworkService::artworkHealth(url, ArtworkService::embeddedArtwork(url)),
                 (ArtworkHealth{false, false}));
    }

    void inPlaceKeepsTagsPicturesAndPermissions()
    {
        const QString path = copy("in place.mp3");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        const QByteArray picture = Mp3Fixtures::attachedPicture(path);
        QVERIFY(!picture.isEmpty());
        QStringList moves;
        ArtworkService::setMoveHookForTesting([&](const QString &from, const QString &to) {
            moves.append(QFileInfo(from).fileName().left(11) + " -> " + QFileInfo(to).fileName());
            return 0;
        });
        // "./" in the destination is the same path: no backup, one replacement.
        const QUrl spelledOtherwise = QUrl::fromLocalFile(library.path() + "/./in place.mp3");
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(path), spelledOtherwise,
                               TrackInfo{"Ignored", "Ignored", "", "", "", ""}, false);
        QCOMPARE(moves, QStringList{".tunelarch- -> in place.mp3"});

        struct stat info;
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0640);
        QVERIFY(contents(path).startsWith(QByteArray("ID3\x03\x00", 5)));
        const QJsonObject probe = Mp3Fixtures::probe(path);
        QCOMPARE(formatTags(probe).value("artist").toString(), QStringLiteral("Old Artist"));
        QCOMPARE(formatTags(probe).value("title").toString(), QStringLiteral("Old Title"));
        QCOMPARE(videoStreams(probe).size(), 1);
        QCOMPARE(Mp3Fixtures::attachedPicture(path), picture);
        QCOMPARE(Mp3Fixtures::audioStreamMd5(path), originalMd5);
    }

    void tagsWithoutCover()
    {
        const QString path = copy("tags only.mp3");
        const QByteArray picture = Mp3Fixtures::attachedPicture(path);
        // Empty title: the tag goes; empty genre and date: the old values stay.
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(path), QUrl::fromLocalFile(path),
                               TrackInfo{"New Artist", "", "New Album", "", "", ""}, true);
        const QJsonObject probe = Mp3Fixtures::probe(path);
        const QJsonObject tags = formatTags(probe);
        QCOMPARE(tags.value("artist").toString(), QStringLiteral("New Artist"));
        QVERIFY(!tags.contains("title"));
        QCOMPARE(tags.value("album").toString(), QStringLiteral("New Album"));
        QVERIFY(!tags.contains("album_artist"));
        QCOMPARE(tags.value("genre").toString(), QStringLiteral("Old Genre"));
        QCOMPARE(tags.value("date").toString(), QStringLiteral("1990"));
        QCOMPARE(Mp3Fixtures::attachedPicture(path), picture);
    }

    void coverWithoutTags()
    {
        const QString path = copy("cover only.mp3");
        ArtworkService::commit(cover(), QUrl::fromLocalFile(path), QUrl::fromLocalFile(path),
                               TrackInfo{"Ignored", "Ignored", "Ignored", "Ignored", "Ignored", "2000"}, false);
        const QJsonObject probe = Mp3Fixtures::probe(path);
        const QJsonObject tags = formatTags(probe);
        QCOMPARE(tags.value("artist").toString(), QStringLiteral("Old Artist"));
        QCOMPARE(tags.value("date").toString(), QStringLiteral("1990"));
        for (const QString &key : tags.keys())
            QVERIFY2(!key.startsWith("MUSICBRAINZ", Qt::CaseInsensitive), qPrintable(key));
        const QList<QJsonObject> pictures = videoStreams(probe);
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().value("width").toInt(), 500);
        QCOMPARE(Mp3Fixtures::audioStreamMd5(path), originalMd5);
    }

    void failuresLeaveTheOriginal_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        const QString renameFailed = QStringLiteral("Could not safely save the renamed file: ");
        QTest::newRow("ffmpeg fails on a garbage source") << "garbage" << "";
        QTest::newRow("the destination is taken")
            << "taken" << "A different file named taken 'x'.mp3 already exists in this folder. Choose another name.";
        QTest::newRow("the destination appears after the check") << "appears" << renameFailed + errorText(EEXIST);
        QTest::newRow("moving the new file fails") << "move new" << renameFailed + errorText(EIO);
        QTest::newRow("moving the old file aside fails") << "move old" << renameFailed + errorText(EACCES);
        QTest::newRow("the in-place replacement fails") << "replace" << errorText(EROFS);
        QTest::newRow("the cover cannot be read") << "bad cover" << "";
        QTest::newRow("no ffmpeg") << "no ffmpeg" << "FFmpeg is not installed.";
    }

    void failuresLeaveTheOriginal()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        const QString source =
            failure == "garbage" ? library.filePath("garbage \u00e9 'x'.mp3") : copy("source -x 'y'\t\u00fc.mp3");
        if (failure == "garbage")
            QVERIFY(Mp3Fixtures::writeGarbage(source));
        const QString destination =
            library.filePath(failure == "taken" ? QStringLiteral("taken 'x'.mp3") : QStringLiteral("renamed.mp3"));
        QFile::remove(destination);
        QByteArray intruder = "someone else's file";
        if (failure == "taken") {
            QFile f(destination);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(intruder);
        }
        const QByteArray before = contents(source);

        ArtworkService::setMoveHookForTesting([&](const QString &from, const QString &to) {
            const bool toDestination = to == destination;
            const bool fromSource = from == source;
            if (failure == "appears" && toDestination) {
                QFile f(destination);
                f.open(QIODevice::WriteOnly);
                f.write(intruder);
            }
            if (failure == "move new" && toDestination)
                return EIO;
            if (failure == "move old" && fromSource)
                return EACCES;
            if (failure == "replace" && to == source)
                return EROFS;
            return 0;
        });
        if (failure == "no ffmpeg")
            Shell::setToolFoldersForTesting({tmp.filePath("no-tools") + "/"});

        std::optional<CoverMatch> match = cover();
        if (failure == "bad cover")
            match->data = "not an image";
        const QUrl target = QUrl::fromLocalFile(failure == "replace" ? source : destination);
        try {
            ArtworkService::commit(match, QUrl::fromLocalFile(source), target, TrackInfo{"A", "T", "", "", "", ""},
                                   true);
            QFAIL("the commit did not fail");
        } catch (const TunelarchError &error) {
            if (message.isEmpty())
                QVERIFY2(!error.message().isEmpty() && error.message() != "The media tool failed.",
                         qPrintable(error.message()));
            else
                QCOMPARE(error.message(), message);
        }
        QCOMPARE(contents(source), before);
        if (failure == "taken" || failure == "appears")
            QCOMPARE(contents(destination), intruder);
        else if (failure != "replace")
            QVERIFY(!QFile::exists(destination));
        QFile::remove(destination);
        QFile::remove(source);
    }

    void sameFile()
    {
        const QString a = copy("same a.mp3");
        const QString b = copy("same b.mp3");
        QVERIFY(QDir(library.path()).mkdir("sub"));
        QVERIFY(::link(QFile::encodeName(a).constData(), QFile::encodeName(library.filePath("hard.mp3")).constData())
                == 0);
        const auto url = [](const QString &p) { return QUrl::fromLocalFile(p); };
        QVERIFY(ArtworkService::sameFile(url(a), url(library.path() + "/sub/../same a.mp3")));
        QVERIFY(ArtworkService::sameFile(url(a), url(library.filePath("hard.mp3"))));
        QVERIFY(!ArtworkService::sameFile(url(a), url(b)));
        QVERIFY(!ArtworkService::sameFile(url(a), url(library.filePath("missing.mp3"))));
        QFile::remove(library.filePath("hard.mp3"));
    }

    void renameToAnotherSpellingOfTheSameFile()
    {
        // A second hard link of the source: the check lets the rename through
        // (it is the same file), but the name is still taken when the new file
        // moves in, and a move never replaces anything.
        const QString source = copy("Spelling.mp3");
        const QString other = library.filePath("spelling.mp3");
        QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(other).constData()) == 0);
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(other),
                                   TrackInfo{}, false);
            QFAIL("a rename onto an existing name succeeded");
        } catch (const TunelarchError &error) {
            QVERIFY(error.message().startsWith("Could not safely save the renamed file: "));
        }
        QCOMPARE(contents(source), contents(original));
        QFile::remove(other);
        QFile::remove(source);
    }
};

QTEST_GUILESS_MAIN(CommitTest)
#include "tst_commit.moc"
