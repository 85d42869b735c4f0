#include "media/Artwork.h"
#include "media/Commit.h"
#include "media/Shell.h"
#include "records/Records.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"
#include "StandInFfmpeg.h"
#include "WorkCaps.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

using Mp3Fixtures::Picture;
using Mp3Fixtures::PictureCodec;
using Mp3Fixtures::Spec;
using Id3Fixtures::sorted;
using Id3Fixtures::without;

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


QStringList visibleFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System);
}

QStringList hiddenFiles(const QString &folder)
{
    QStringList out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(QLatin1Char('.')))
            out.append(name);
    return out;
}

QByteArray attribute(const QString &path, const char *name)
{
    QByteArray value(256, '\0');
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

QSize imageSize(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    return QImageReader(&buffer).size();
}

// ---- Stand-in applications (this binary started with a helper argument) ----

CoverMatch helperCover()
{
    CoverMatch match;
    match.data = Mp3Fixtures::image(Picture{600, 600});
    return match;
}

// "--commit-and-die-at <step> <source> <destination>": commits the source
// with a new title and a cover under the destination name, and kills itself
// (kill -9) just before the step-th file move. Exits 0 when the commit
// finished first, 1 when it failed.
int commitAndDie(char **argv)
{
    const int step = QByteArray(argv[2]).toInt();
    int moves = 0;
    ArtworkService::setMoveHookForTesting([&](const QString &, const QString &) {
        if (++moves == step)
            ::kill(::getpid(), SIGKILL);
        return 0;
    });
    try {
        ArtworkService::commit(helperCover(), QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3])),
                               QUrl::fromLocalFile(QString::fromLocal8Bit(argv[4])),
                               TrackInfo{"Crash Artist", "Crash Title", "", "", "", ""}, true);
    } catch (const TunelarchError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}

// "--commit-on-full-disk <folder> <fixture> <slack> <grow>": in a private
// mount namespace (started through unshare -m), mounts a small tmpfs on
// <folder>, copies the fixture there, fills the volume so that <slack> bytes
// more than the fixture's size stay free (negative: fewer), and renames the
// copy through a commit with its tags kept. Prints what it saw as JSON.
int commitOnFullDisk(char **argv)
{
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString fixture = QString::fromLocal8Bit(argv[3]);
    const qint64 slack = QByteArray(argv[4]).toLongLong();
    QJsonObject report;
    const auto done = [&](int status) {
        std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
        return status;
    };
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4m") != 0) {
        report["skip"] = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return done(0);
    }
    const QString source = folder + QStringLiteral("/Song.mp3");
    const QString destination = folder + QStringLiteral("/Renamed.mp3");
    if (!QFile::copy(fixture, source))
        return done(2);
    const QByteArray before = contents(source);
    struct statvfs volume;
    ::statvfs(QFile::encodeName(folder).constData(), &volume);
    const qint64 free = qint64(volume.f_bavail) * qint64(volume.f_frsize);
    const qint64 filler = free - before.size() - slack;
    {
        QFile fill(folder + QStringLiteral("/filler"));
        fill.open(QIODevice::WriteOnly);
        const QByteArray block(65536, 'x');
        for (qint64 left = filler; left > 0; left -= block.size())
            if (fill.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
                break;
        fill.close();
    }
    try {
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                               TrackInfo{}, false);
        report["error"] = QString();
    } catch (const TunelarchError &error) {
        report["error"] = error.message();
    }
    report["sourceUnchanged"] = contents(source) == before;
    report["destinationExists"] = QFile::exists(destination);
    report["hidden"] = QJsonArray::fromStringList(hiddenFiles(folder));
    return done(0);
}

} // namespace

class CommitTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;      // the process's temporary folder (cover files)
    QTemporaryDir library;  // where the MP3s live
    QString original;       // a tagged 2 s MP3 with a 600 × 576 cover, never changed
    QString originalMd5;
    QByteArray coverPng;    // an 800 × 600 PNG to embed
    QString everyKind;      // an ID3v2.4-tagged MP3 with a frame of every kind, never changed
    QStringList everyKindFrames;
    QString everyKindMd5;
    QByteArray audio;       // 3 s of untagged MP3 audio
    QByteArray webp;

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

        // Frames of every kind a player or tagger keeps, several that ffmpeg
        // cannot express among them.
        QVERIFY(Mp3Fixtures::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "testsrc=s=300x300:d=0.04", "-frames:v", "1", "-c:v", "libwebp",
                                                "-f", "image2pipe", "pipe:1"},
                                     &webp)
                == 0);
        QVERIFY(webp.startsWith("RIFF"));
        audio = Id3Fixtures::untaggedAudio(3);
        QVERIFY(!audio.isEmpty());
        using namespace Id3Fixtures;
        QByteArray binary;
        for (int i = 0; i < 300; ++i)
            binary.append(char(i * 7));
        const QList<RawFrame> frames{
            text("TIT2", {"Night Drive"}),
            text("TPE1", {"Anna Lee", "Tom Ray"}),
            text("TCON", {"Rock", "Pop"}),
            text("TALB", {"Roads"}),
            text("TPE2", {"Anna Lee"}),
            text("TDRC", {"2021-05-03"}),
            text("TDOR", {"2001"}),
            text("TIPL", {"producer", "Max Roe", "mix", "Ida Sol"}),
            text("TMCL", {"guitar", "Tom Ray"}),
            text("TSOP", {"Lee, Anna"}),
            text("TCOM", {"C\u00e9line \u65e5\u672c"}),
            comment("COMM", "eng", "Liner", "Recorded in one night, \u00fcn\u00efc\u00f8d\u00e9"),
            comment("USLT", "eng", "", "La la la\nline two"),
            RawFrame{"POPM", QByteArray("user@example.com\0", 17) + char(196) + QByteArray("\0\0\0\x2a", 4)},
            RawFrame{"PCNT", QByteArray("\0\0\0\x07", 4)},
            RawFrame{"UFID", QByteArray("http://musicbrainz.org\0", 23) + "a1b2c3d4-0000-4000-8000-track"},
            url("WOAR", "https://artist.example/"),
            userUrl("homepage", "https://home.example/"),
            RawFrame{"GEOB", QByteArray("\x03" "application/octet-stream\0blob.bin\0Some object\0", 46) + binary},
            RawFrame{"PRIV", QByteArray("owner.example\0", 14) + binary.left(40)},
            RawFrame{"RVA2", QByteArray("track\0\x01\xfe\x00\x00", 10)},
            userText("MusicBrainz Album Id", {"album-uuid"}),
            chapter("ch0", 0, 1500, {text("TIT2", {"Chapter One"})}),
            chapter("ch1", 1500, 3000, {text("TIT2", {"Chapter Two"})}),
            tableOfContents("toc", {"ch0", "ch1"}),
            picture("image/webp", 3, "", webp),
            picture("image/jpeg", 4, "Back", Mp3Fixtures::image(Picture{320, 320})),
        };
        everyKind = tmp.filePath("every kind.mp3");
        QVERIFY(writeTagged(everyKind, tagV24(frames), audio));
        const std::optional<Id3Fixtures::Tag> tag = readTag(everyKind);
        QVERIFY(tag && tag->version == 4);
        everyKindFrames = tag->frames;
        // TIPL and TMCL read as one list of involved people, as in v2.3.
        QCOMPARE(everyKindFrames.size(), frames.size() - 1);
        QVERIFY(everyKindFrames.contains("IPLS [producer|Max Roe|mix|Ida Sol|guitar|Tom Ray]"));
        QVERIFY(everyKindFrames.contains("TDOR [2001]"));
        everyKindMd5 = Mp3Fixtures::audioStreamMd5(everyKind);
        QVERIFY(everyKindMd5.startsWith("MD5="));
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
        // The new name is made before the old one goes: when the old name
        // cannot be removed, both stay and the save reports the failure.
        QTest::newRow("removing the old name fails") << "remove old" << renameFailed + errorText(EACCES);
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
            if (failure == "remove old" && fromSource && to.isEmpty())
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
        else if (failure == "remove old")
            QCOMPARE(Mp3Fixtures::audioStreamMd5(destination), originalMd5);
        else if (failure != "replace")
            QVERIFY(!QFile::exists(destination));
        QFile::remove(destination);
        QFile::remove(source);
    }


    // ---- Every ID3 frame the change does not replace survives ----------------

    void everyFrameSurvives_data()
    {
        QTest::addColumn<bool>("withCover");
        QTest::addColumn<bool>("updateTags");
        QTest::addColumn<bool>("rename");
        QTest::newRow("rename only, existing music tags preserved") << false << false << true;
        QTest::newRow("tags") << false << true << false;
        QTest::newRow("cover") << true << false << false;
        QTest::newRow("tags, cover and a new name") << true << true << true;
    }

    void everyFrameSurvives()
    {
        QFETCH(bool, withCover);
        QFETCH(bool, updateTags);
        QFETCH(bool, rename);
        const QString source = library.filePath("Every Kind.mp3");
        QFile::remove(source);
        QVERIFY(QFile::copy(everyKind, source));
        const QString destination = rename ? library.filePath("Renamed.mp3") : source;
        const TrackInfo tags{"Cleo Park", "New Song", "New Album", "Cleo Park", "Jazz", "2024"};
        ArtworkService::commit(withCover ? std::optional<CoverMatch>(cover()) : std::nullopt,
                               QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), tags, updateTags);

        const std::optional<Id3Fixtures::Tag> written = Id3Fixtures::readTag(destination);
        QVERIFY(written);
        QCOMPARE(written->version, 3);
        // The six tags the commit sets replace the source's; with a new cover
        // it is the one picture. Everything else comes back as it was.
        QStringList expected = everyKindFrames;
        if (updateTags) {
            expected = without(expected, {"TIT2", "TPE1", "TALB", "TPE2", "TCON", "TDRC"});
            expected += {"TIT2 [New Song]", "TPE1 [Cleo Park]", "TALB [New Album]", "TPE2 [Cleo Park]",
                         "TCON [Jazz]", "TDRC [2024]"};
        }
        QStringList got = written->frames;
        if (withCover) {
            expected = without(expected, {"APIC"});
            QCOMPARE(written->pictures.size(), 1);
            QCOMPARE(imageSize(written->pictures.first()), QSize(500, 500));
            QVERIFY(written->pictures.first().startsWith("\xFF\xD8"));
            const QStringList pictures = got.filter(QRegularExpression("^APIC "));
            QCOMPARE(pictures.size(), 1);
            QVERIFY2(pictures.first().startsWith("APIC image/jpeg 3 [Album cover] "), qPrintable(pictures.first()));
            got = without(got, {"APIC"});
            if (updateTags) {
                // The new ids take the place of the ones a tagger left under
                // its own names, so every reader sees the new ones.
                expected = expected.filter(QRegularExpression("^(?!TXXX \\[MusicBrainz Album Id\\] |UFID http://musicbrainz.org )"));
                expected += "TXXX [MUSICBRAINZ_TRACKID] [rec-1]", expected += "TXXX [MUSICBRAINZ_ALBUMID] [rel-2]",
                    expected += "TXXX [MUSICBRAINZ_RELEASEGROUPID] [group-3]";
            }
        }
        QCOMPARE(sorted(got), sorted(expected));
        QCOMPARE(Mp3Fixtures::audioStreamMd5(destination), everyKindMd5);
        QCOMPARE(QFile::exists(source), !rename);
        QFile::remove(destination);
    }

    void framesSurviveManySaves()
    {
        // Saved again and again, a file keeps what ffmpeg cannot express.
        QTemporaryDir folder(library.filePath("many-XXXXXX"));
        QVERIFY(folder.isValid());
        QString path = folder.filePath("Many 0.mp3");
        QVERIFY(QFile::copy(everyKind, path));
        QStringList expected = everyKindFrames;
        for (int round = 1; round <= 4; ++round) {
            const QString next = folder.filePath(QStringLiteral("Many %1.mp3").arg(round % 2));
            const bool tags = round == 2;
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(path), QUrl::fromLocalFile(next),
                                   TrackInfo{"Anna Lee", "Night Drive", "Roads", "Anna Lee", "Synthpop", ""}, tags);
            path = next;
            if (tags)
                expected = without(expected, {"TIT2", "TPE1", "TALB", "TPE2", "TCON"})
                    + QStringList{"TIT2 [Night Drive]", "TPE1 [Anna Lee]", "TALB [Roads]", "TPE2 [Anna Lee]",
                                  "TCON [Synthpop]"};
            const std::optional<Id3Fixtures::Tag> written = Id3Fixtures::readTag(path);
            QVERIFY(written);
            QCOMPARE(sorted(written->frames), sorted(expected));
            QCOMPARE(Mp3Fixtures::audioStreamMd5(path), everyKindMd5);
        }
        QCOMPARE(visibleFiles(folder.path()), QStringList{"Many 0.mp3"});
        QCOMPARE(hiddenFiles(folder.path()), QStringList{});
    }

    // ---- Faults: what the save answers, and what is on disk afterwards --------

    void faults_data()
    {
        QTest::addColumn<QString>("standIn");     // what the stand-in ffmpeg does; empty: the real one
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("updateTags");
        QTest::addColumn<QString>("message");     // a pattern
        const QString failed = QRegularExpression::escape("The media tool failed.");
        QTest::newRow("ffmpeg prints an error at the end and exits 0")
            << "\"$real\" \"$@\" || exit 1\necho \"Error writing trailer of $last: No space left on device\" >&2"
            << "Renamed.mp3" << false << "^Error writing trailer of .*\\.tunelarch-.*: No space left on device$";
        QTest::newRow("ffmpeg exits 0 with an empty file") << ": > \"$last\"" << "Renamed.mp3" << false << failed;
        QTest::newRow("ffmpeg exits 0 writing nothing") << "exit 0" << "Renamed.mp3" << false << failed;
        QTest::newRow("ffmpeg exits 0 with the last 8 KB missing")
            << "\"$real\" \"$@\" || exit 1\ntruncate -s -8192 \"$last\"" << "Renamed.mp3" << false << failed;
        QTest::newRow("ffmpeg exits 0 with its last frame cut short, in place")
            << "\"$real\" \"$@\" || exit 1\ntruncate -s -100 \"$last\"" << "" << false << failed;
        QTest::newRow("ffmpeg exits 0 without the tags asked for")
            << "skip=0\nfor a; do shift; if [ $skip = 1 ]; then skip=0; continue; fi\n"
               "if [ \"$a\" = -metadata ]; then skip=1; continue; fi; set -- \"$@\" \"$a\"; done\nexec \"$real\" \"$@\""
            << "" << true << failed;
        QTest::newRow("a NUL in the new name") << "" << QStringLiteral("Band - Song") + QChar(0) + ".mp3" << true
                                              << QRegularExpression::escape(errorText(EINVAL));
    }

    void faults()
    {
        QFETCH(QString, standIn);
        QFETCH(QString, destination);
        QFETCH(bool, updateTags);
        QFETCH(QString, message);
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        if (!standIn.isEmpty()) {
            QVERIFY(writeStandInFfmpeg(tools.path(), standIn));
            Shell::setToolFoldersForTesting({tools.path() + "/"});
        }
        QTemporaryDir folder(library.filePath("faults-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(QFile::copy(original, source));
        const QString target = destination.isEmpty() ? source : folder.path() + "/" + destination;
        const QByteArray before = contents(source);
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(target),
                                   TrackInfo{"Band", "Song", "", "", "", ""}, updateTags);
            QFAIL("the save was reported as done");
        } catch (const TunelarchError &error) {
            QVERIFY2(QRegularExpression(message).match(error.message()).hasMatch(), qPrintable(error.message()));
        }
        QCOMPARE(contents(source), before);
        QCOMPARE(visibleFiles(folder.path()), QStringList{"Song.mp3"});
        QCOMPARE(hiddenFiles(folder.path()), QStringList{});
    }

    void fullDisk_data()
    {
        QTest::addColumn<bool>("growing");
        QTest::addColumn<qint64>("slack");
        QTest::newRow("8 KB short of the copy") << false << qint64(-8192);
        QTest::newRow("40 KB short of the copy") << false << qint64(-40960);
        QTest::newRow("80 KB short of the copy") << false << qint64(-81920);
        // ffmpeg drops a large frame, so its copy fits; the frame carried over
        // does not.
        QTest::newRow("room for ffmpeg's copy, not for the frames it dropped") << true << qint64(-100000);
    }

    void fullDisk()
    {
        QFETCH(bool, growing);
        QFETCH(qint64, slack);
        if (::geteuid() != 0)
            QSKIP("A full disk is made with a small tmpfs in a private mount namespace, which needs root.");
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed.");
        QString fixture = original;
        if (growing) {
            fixture = tmp.filePath("large frame.mp3");
            QByteArray big(200000, '\0');
            for (int i = 0; i < big.size(); ++i)
                big[i] = char(i * 13);
            QVERIFY(Id3Fixtures::writeTagged(
                fixture,
                Id3Fixtures::tagV24({Id3Fixtures::text("TIT2", {"Large"}),
                                     {"GEOB", QByteArray("\x03" "application/octet-stream\0big\0Big\0", 33) + big}}),
                audio));
        }
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        QProcess helper;
        helper.start(unshare, {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                               "--commit-on-full-disk", mountPoint.path(), fixture, QString::number(slack)});
        // unshare, this program, its mount and guard, and the save.
        QVERIFY(helper.waitForFinished(WorkCaps::toolStarts(4).savedFiles(1).ms()));
        const QByteArray out = helper.readAllStandardOutput();
        const QJsonObject report = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
        if (report.contains("skip"))
            QSKIP(qPrintable(report.value("skip").toString()));
        QVERIFY2(helper.exitCode() == 0 && !report.isEmpty(), out.constData());
        QVERIFY2(report.value("error").toString().endsWith(errorText(ENOSPC)), out.constData());
        QVERIFY(report.value("sourceUnchanged").toBool());
        QVERIFY(!report.value("destinationExists").toBool());
        QCOMPARE(report.value("hidden").toArray().size(), 0);
        QVERIFY(visibleFiles(mountPoint.path()).isEmpty()); // the tmpfs was private to the helper
    }

    void keepsExtendedAttributesAndOwner_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::newRow("in place") << false;
        QTest::newRow("renamed") << true;
    }

    void keepsExtendedAttributesAndOwner()
    {
        QFETCH(bool, rename);
        const QString source = copy("Attributes.mp3");
        const QByteArray native = QFile::encodeName(source);
        const QList<QPair<const char *, QByteArray>> attributes{
            {"user.xdg.comment", "Best take"}, {"user.xdg.tags", "road,night"}, {"user.baloo.rating", "8"}};
        for (const auto &[name, value] : attributes)
            if (::setxattr(native.constData(), name, value.constData(), size_t(value.size()), 0) != 0)
                QSKIP("This file system keeps no user extended attributes.");
        QVERIFY(::chmod(native.constData(), 0640) == 0);
        const bool root = ::geteuid() == 0;
        if (root)
            QVERIFY(::chown(native.constData(), 4321, 4322) == 0);
        const QString destination = rename ? library.filePath("Attributes renamed.mp3") : source;
        ArtworkService::commit(cover(), QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                               TrackInfo{"A", "T", "", "", "", ""}, true);
        for (const auto &[name, value] : attributes)
            QCOMPARE(attribute(destination, name), value);
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(destination).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0640);
        if (root) {
            QCOMPARE(int(info.st_uid), 4321);
            QCOMPARE(int(info.st_gid), 4322);
        }
        QFile::remove(destination);
    }

    void symlinkedFile_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::newRow("in place") << "Link.mp3";
        QTest::newRow("renamed") << "New.mp3";
    }

    void symlinkedFile()
    {
        // The link stays a link, the file it points to is rewritten, and a new
        // name goes to the link the user sees: no second copy, no broken link.
        QFETCH(QString, newName);
        QDir(library.path()).mkpath("links");
        QDir(library.path()).mkpath("store");
        const QString links = library.filePath("links");
        const QString store = library.filePath("store");
        const QString real = store + "/Real.mp3";
        QVERIFY(QFile::copy(original, real));
        const QString link = links + "/Link.mp3";
        QVERIFY(::symlink("../store/Real.mp3", QFile::encodeName(link).constData()) == 0);
        const QString destination = links + "/" + newName;
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(link), QUrl::fromLocalFile(destination),
                               TrackInfo{"Linked Artist", "Linked Title", "", "", "", ""}, true);

        QCOMPARE(visibleFiles(links), QStringList{newName});
        QVERIFY(QFileInfo(destination).isSymLink());
        QCOMPARE(QFile::symLinkTarget(destination), QFileInfo(real).absoluteFilePath());
        char stored[64] = {};
        QVERIFY(::readlink(QFile::encodeName(destination).constData(), stored, sizeof stored - 1) > 0);
        QCOMPARE(QByteArray(stored), QByteArray("../store/Real.mp3"));
        QCOMPARE(visibleFiles(store), QStringList{"Real.mp3"});
        QVERIFY(!QFileInfo(real).isSymLink());
        QCOMPARE(formatTags(Mp3Fixtures::probe(real)).value("title").toString(), QStringLiteral("Linked Title"));
        QCOMPARE(Mp3Fixtures::audioStreamMd5(real), originalMd5);
        QCOMPARE(hiddenFiles(links), QStringList{});
        QCOMPARE(hiddenFiles(store), QStringList{});
        QDir(links).removeRecursively();
        QDir(store).removeRecursively();
    }

    void crashAtEveryMove_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("step");          // the move the application dies before
        QTest::addColumn<bool>("dies");         // false: the save finished first
        QTest::addColumn<QStringList>("names"); // the visible names afterwards
        QTest::newRow("rename, before the new name") << "rename" << 1 << true << QStringList{"Old.mp3"};
        QTest::newRow("rename, before the old name goes")
            << "rename" << 2 << true << QStringList{"New.mp3", "Old.mp3"};
        QTest::newRow("rename, done") << "rename" << 3 << false << QStringList{"New.mp3"};
        QTest::newRow("in place, before the replacement") << "in place" << 1 << true << QStringList{"Old.mp3"};
        QTest::newRow("in place, done") << "in place" << 2 << false << QStringList{"Old.mp3"};
        QTest::newRow("link renamed, before the link moves") << "link" << 1 << true << QStringList{"Old.mp3"};
        QTest::newRow("link renamed, before its file is replaced") << "link" << 2 << true << QStringList{"New.mp3"};
        QTest::newRow("link renamed, done") << "link" << 3 << false << QStringList{"New.mp3"};
    }

    void crashAtEveryMove()
    {
        // The application is killed at each move of a save: the user's file is
        // always there under a visible name, whole, old or new; the working
        // files do not outlive the application.
        QFETCH(QString, kind);
        QFETCH(int, step);
        QFETCH(bool, dies);
        QFETCH(QStringList, names);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString old = folder.filePath("Old.mp3");
        QString store;
        if (kind == "link") {
            store = folder.filePath(".store");
            QDir().mkpath(store);
            QVERIFY(QFile::copy(original, store + "/Real.mp3"));
            QVERIFY(::symlink(".store/Real.mp3", QFile::encodeName(old).constData()) == 0);
        } else {
            QVERIFY(QFile::copy(original, old));
        }
        const QString destination = kind == "in place" ? old : folder.filePath("New.mp3");
        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QCoreApplication::applicationFilePath(),
                  {"--commit-and-die-at", QString::number(step), old, destination});
        QVERIFY(app.waitForFinished(WorkCaps::toolStarts(2).savedFiles(1).ms())); // this program, its guard, the save
        QCOMPARE(app.exitStatus() == QProcess::CrashExit, dies);
        if (!dies)
            QCOMPARE(app.exitCode(), 0);

        QCOMPARE(visibleFiles(folder.path()), names);
        for (const QString &name : names) {
            const QString path = folder.filePath(name);
            QCOMPARE(Mp3Fixtures::audioStreamMd5(path), originalMd5);
            const QString title = formatTags(Mp3Fixtures::probe(path)).value("title").toString();
            QVERIFY2(title == "Old Title" || title == "Crash Title", qPrintable(title));
        }
        // The guard removes the working files once the application is gone.
        const int guardEndsMs = WorkCaps::toolStarts(1).ms();
        QTRY_COMPARE_WITH_TIMEOUT(hiddenFiles(folder.path()), QStringList{}, guardEndsMs);
        if (!store.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(hiddenFiles(store), QStringList{}, guardEndsMs);
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList{}, guardEndsMs);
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

int main(int argc, char **argv)
{
    if (argc >= 5 && (qstrcmp(argv[1], "--commit-and-die-at") == 0 || qstrcmp(argv[1], "--commit-on-full-disk") == 0)) {
        QCoreApplication app(argc, argv);
        return qstrcmp(argv[1], "--commit-and-die-at") == 0 ? commitAndDie(argv) : commitOnFullDisk(argv);
    }
    QCoreApplication app(argc, argv);
    CommitTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_commit.moc"
