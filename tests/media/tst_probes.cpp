/*
 * Tests ArtworkService's media probes against real MP3 files written by Mp3Fixtures and against a
 * fake ffprobe script that prints fixed output. initTestCase writes a tagless MP3 and a fully
 * tagged MP3 into one temporary folder, and every case shares that folder. fakeProbe and noTools
 * point Shell's tool search at folders of the test's own. cleanup clears that search after each
 * case, so the next case sees the real tools again. The cases cover tag reading, names taken from
 * the file name, failure messages, duration, technical details, digests, source links and
 * byte-count text.
 */
#include "media/Probes.h"
#include "media/Shell.h"
#include "records/Records.h"

#include "Mp3Fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Mp3Fixtures::Spec;
using Frames = QList<QPair<QString, QString>>;

// Both types serve as QTest data columns, which requires them to be registered as metatypes.
Q_DECLARE_METATYPE(TrackInfo)
Q_DECLARE_METATYPE(MediaDetails)

class ProbesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString tagless; // an MP3 without tags, copied under the names the cases need
    QString tagged;  // 2 s with every tag, padded with spaces

    // Returns a fresh copy of the tagless MP3 under the given name, so the name is the only source
    // of artist and title. Any earlier file of that name is removed first, because QFile::copy
    // does not overwrite.
    QUrl copyOfTagless(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        if (!QFile::copy(tagless, path))
            qWarning() << "copy failed" << path;
        return QUrl::fromLocalFile(path);
    }

    // Puts a stand-in ffprobe in a folder of its own that prints `output`
    // and exits with `status`.
    void fakeProbe(const QByteArray &output, int status = 0)
    {
        // The output goes into a file of its own that the script cats, so any bytes, quotes and
        // newlines included, reach the reader unchanged without escaping them in shell code.
        const QString folder = dir.filePath("fake-tools");
        QDir().mkpath(folder);
        QFile data(folder + "/output");
        // In a helper, QVERIFY only returns from the helper; the failure is still recorded against
        // the running case.
        QVERIFY(data.open(QIODevice::WriteOnly | QIODevice::Truncate));
        data.write(output);
        data.close();
        QFile tool(folder + "/ffprobe");
        QVERIFY(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
        tool.write("#!/bin/sh\ncat '" + QFile::encodeName(folder) + "/output'\nexit " + QByteArray::number(status)
                   + "\n");
        tool.close();
        QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // From here on this folder is the only place searched for tools, so ffprobe resolves to
        // the script until cleanup runs.
        Shell::setToolFoldersForTesting({folder + "/"});
    }

    // Points the search at a folder that is never created, so no tool is found; this drives the
    // not-installed paths.
    void noTools() { Shell::setToolFoldersForTesting({dir.filePath("no-tools") + "/"}); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        tagless = dir.filePath("tagless.mp3");
        QVERIFY(Mp3Fixtures::writeMp3(tagless, Spec{}));
        tagged = dir.filePath("tagged.mp3");
        Spec spec;
        spec.seconds = 2;
        // The spaces and the tab around values are there so that readsAndTrimsTags can check that
        // each value comes back trimmed.
        spec.tags = {{"artist", "  The Artist "}, {"title", "\tA Song  "}, {"album", "An Album"},
                     {"album_artist", "Various"}, {"genre", "Pop "}, {"date", "1999"}};
        QVERIFY(Mp3Fixtures::writeMp3(tagged, spec));
    }

    // Runs after every case, so a fake ffprobe or an empty search never carries over into the next
    // case.
    void cleanup() { Shell::setToolFoldersForTesting({}); }

    void readsAndTrimsTags()
    {
        const TrackInfo info = ArtworkService::readInfo(QUrl::fromLocalFile(tagged));
        QCOMPARE(info, (TrackInfo{"The Artist", "A Song", "An Album", "Various", "Pop", "1999"}));
    }

    void fillsFromTheFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        // The rows give the rule: the first piece is the artist and the rest is the title. Commas
        // split before hyphens, and a trailing year is dropped. When only a year follows the
        // artist, the whole name stays as the title.
        QTest::newRow("hyphen parts") << "Artist - Song - Live.mp3" << "Artist" << "Song - Live";
        QTest::newRow("commas and a year") << "Artist, Song, 1999.mp3" << "Artist" << "Song";
        QTest::newRow("only a year after the artist") << "Artist, 2001.mp3" << "Artist" << "Artist, 2001";
        QTest::newRow("commas win over hyphens") << "Artist - Song, Part 2.mp3" << "Artist - Song" << "Part 2";
        QTest::newRow("one word") << "Song.mp3" << "" << "Song";
        // A leading hyphen, quotes, Greek letters and a tab all stay in the artist unchanged; only
        // the " - " separator splits.
        QTest::newRow("awkward characters")
            << "-lead 'q' \"dq\" \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\ttab - T\u00eftle.mp3"
            << "-lead 'q' \"dq\" \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\ttab" << "T\u00eftle";
    }

    void fillsFromTheFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, artist);
        QFETCH(QString, title);
        const TrackInfo info = ArtworkService::readInfo(copyOfTagless(name));
        QCOMPARE(info.artist, artist);
        QCOMPARE(info.title, title);
        // A file name supplies only artist and title, so the album stays empty.
        QCOMPARE(info.album, QString());
    }

    void tagNamesAndArtistFallback_data()
    {
        QTest::addColumn<Frames>("frames");
        QTest::addColumn<QString>("name");
        QTest::addColumn<TrackInfo>("expected");
        // Tag keys match whatever their letter case.
        QTest::newRow("names in any case")
            << Frames{{"ARTIST", "Upper"}, {"Title", "Mixed"}, {"ALBUM_ARTIST", "AA"}} << "x.mp3"
            << TrackInfo{"Upper", "Mixed", "", "AA", "", ""};
        // A blank artist tag is treated as unknown for the file-name fallback, but it does not let
        // album_artist stand in. Song.mp3 has a single piece, so the artist stays empty.
        QTest::newRow("blank artist does not fall back to the album artist")
            << Frames{{"artist", "  "}, {"album_artist", "Band"}, {"title", "T"}} << "Song.mp3"
            << TrackInfo{"", "T", "", "Band", "", ""};
        QTest::newRow("blank artist filled from the name")
            << Frames{{"artist", " "}, {"album_artist", "Band"}} << "Who - What.mp3"
            << TrackInfo{"Who", "What", "", "Band", "", ""};
        // Only an artist frame that is absent, not one that is blank, lets album_artist fill the
        // artist.
        QTest::newRow("only the album artist") << Frames{{"album_artist", "Band"}, {"title", "T"}} << "x.mp3"
                                               << TrackInfo{"Band", "T", "", "Band", "", ""};
        // With the artist known from the tags, the name gives only the title: the year is dropped
        // and the first piece kept, so "A, B, 2020" gives "A, B".
        QTest::newRow("known artist keeps the first piece")
            << Frames{{"artist", "Known"}} << "A, B, 2020.mp3" << TrackInfo{"Known", "A, B", "", "", "", ""};
    }

    void tagNamesAndArtistFallback()
    {
        QFETCH(Frames, frames);
        QFETCH(QString, name);
        QFETCH(TrackInfo, expected);
        Spec spec;
        spec.rawFrames = frames;
        // The file is written under the row's own name, so that the file-name fallback has the
        // row's name to work on.
        const QString path = dir.filePath(name);
        QVERIFY(Mp3Fixtures::writeMp3(path, spec));
        QCOMPARE(ArtworkService::readInfo(QUrl::fromLocalFile(path)), expected);
    }

    void readInfoFailures()
    {
        const QString garbage = dir.filePath("garbage.mp3");
        QVERIFY(Mp3Fixtures::writeGarbage(garbage));
        // The real ffprobe on a garbage file: the message thrown must be the tool's error line,
        // which begins with the file path.
        try {
            ArtworkService::readInfo(QUrl::fromLocalFile(garbage));
            QFAIL("a garbage file was read");
        } catch (const TunelarchError &error) {
            // The tool's own line, not the JSON frame printed after it.
            QVERIFY2(error.message().startsWith(garbage + ": "), qPrintable(error.message()));
        }

        noTools();
        try {
            ArtworkService::readInfo(QUrl::fromLocalFile(tagged));
            QFAIL("read without ffprobe");
        } catch (const TunelarchError &error) {
            QCOMPARE(error.message(), QStringLiteral("FFprobe is not installed."));
        }

        // A warning line before the JSON makes the whole output invalid, and readInfo throws
        // instead of looking for the brace.
        fakeProbe("warning: something odd\n{ \"format\": {} }\n");
        try {
            ArtworkService::readInfo(QUrl::fromLocalFile(tagged));
            QFAIL("output that is not JSON was accepted");
        } catch (const TunelarchError &error) {
            QVERIFY(!error.message().isEmpty());
        }

        // Valid JSON that is not an object is no error: readInfo falls back to the name, so "Only
        // - Name" gives artist Only and title Name.
        fakeProbe("[1, 2]");
        const TrackInfo info = ArtworkService::readInfo(copyOfTagless("Only - Name.mp3"));
        QCOMPARE(info, (TrackInfo{"Only", "Name", "", "", "", ""}));
    }

    void durationOfAFile()
    {
        const double seconds = ArtworkService::duration(QUrl::fromLocalFile(tagged));
        // The real probe must land within 0.1 s of the 2 s written.
        QVERIFY2(qAbs(seconds - 2.0) < 0.1, qPrintable(QString::number(seconds)));
        // Unlike readInfo, duration does not throw in these cases. A missing file, N/A output and
        // a missing ffprobe each give 0, and whitespace around a number is ignored.
        QCOMPARE(ArtworkService::duration(QUrl::fromLocalFile(dir.filePath("absent.mp3"))), 0.0);
        fakeProbe("N/A\n");
        QCOMPARE(ArtworkService::duration(QUrl::fromLocalFile(tagged)), 0.0);
        fakeProbe(" 12.5 \n");
        QCOMPARE(ArtworkService::duration(QUrl::fromLocalFile(tagged)), 12.5);
        noTools();
        QCOMPARE(ArtworkService::duration(QUrl::fromLocalFile(tagged)), 0.0);
    }

    // The real ffprobe on a real, an unreadable and a missing file, then a
    // stand-in ffprobe's answers on an empty file. The size always comes from
    // the file system (0 when there is no file), never from the tool.
    void mediaDetails_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("json"); // empty: the real ffprobe
        QTest::addColumn<int>("status");
        QTest::addColumn<MediaDetails>("expected");
        // The first field is the size, which mediaDetails overwrites from the file system, so the
        // 0 in every row is never compared.
        QTest::newRow("a real file") << "tagged.mp3" << QByteArray() << 0 << MediaDetails{0, 64, 44100, "mp3", 0};
        QTest::newRow("a file no tool reads") << "garbage-details.mp3" << QByteArray() << 0
                                              << MediaDetails{0, 0, 0, "", 0};
        QTest::newRow("no file") << "absent.mp3" << QByteArray() << 0 << MediaDetails{};
        QTest::newRow("strings and numbers")
            << "empty.mp3"
            << QByteArray("{\"streams\":[{\"codec_name\":\"mp3\",\"sample_rate\":\"48000\",\"bits_per_sample\":16,"
                          "\"bit_rate\":\"320999\"}],\"format\":{\"bit_rate\":\"1000\"}}")
            << 0 << MediaDetails{0, 320, 48000, "mp3", 16};
        QTest::newRow("format bit rate when the stream has none")
            << "empty.mp3"
            << QByteArray("{\"streams\":[{\"codec_name\":\"flac\",\"bits_per_raw_sample\":\"24\",\"bits_per_sample\":0}],"
                          "\"format\":{\"bit_rate\":\"900500\"}}")
            << 0 << MediaDetails{0, 900, 0, "flac", 24};
        QTest::newRow("stream key present but unusable")
            << "empty.mp3"
            << QByteArray("{\"streams\":[{\"bit_rate\":\"N/A\",\"codec_name\":7}],\"format\":{\"bit_rate\":\"128000\"}}")
            << 0 << MediaDetails{0, 0, 0, "", 0};
        QTest::newRow("no streams") << "empty.mp3" << QByteArray("{\"streams\":[],\"format\":{\"bit_rate\":96000}}")
                                    << 0 << MediaDetails{0, 96, 0, "", 0};
        QTest::newRow("not an object") << "empty.mp3" << QByteArray("[]") << 0 << MediaDetails{};
        // A non-zero exit status discards the output, even though it parses.
        QTest::newRow("failed run") << "empty.mp3" << QByteArray("{\"streams\":[{\"codec_name\":\"mp3\"}]}") << 1
                                    << MediaDetails{};
    }

    void mediaDetails()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, json);
        QFETCH(int, status);
        QFETCH(MediaDetails, expected);
        const QString path = dir.filePath(file);
        // Only these two names need a file made here: absent.mp3 is never created, and tagged.mp3
        // already exists.
        if (file == "garbage-details.mp3")
            QVERIFY(Mp3Fixtures::writeGarbage(path));
        if (file == "empty.mp3")
            QFile(path).open(QIODevice::WriteOnly);
        if (!json.isEmpty())
            fakeProbe(json, status);
        expected.size = QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
        QCOMPARE(ArtworkService::mediaDetails(QUrl::fromLocalFile(path)), expected);
    }

    void detailsLine()
    {
        const QString size = ArtworkService::byteCountText(QFileInfo(tagged).size());
        // The parts are duration as m:ss, sample rate in kHz, the codec upper-cased, bit depth,
        // kbps and byte-count text, joined by middle dots.
        QCOMPARE(ArtworkService::technicalDetailsText(QUrl::fromLocalFile(tagged)),
                 QStringLiteral("0:02 \u00b7 44.1 kHz \u00b7 MP3 \u00b7 bit depth n/a \u00b7 64 kbps \u00b7 ") + size);

        const QString garbage = dir.filePath("garbage-line.mp3");
        QVERIFY(Mp3Fixtures::writeGarbage(garbage));
        // Parts that probe to zero or empty (sample rate, codec, bit rate) are left out, but the
        // bit depth always appears, as "n/a" when unknown.
        QCOMPARE(ArtworkService::technicalDetailsText(QUrl::fromLocalFile(garbage)),
                 QStringLiteral("0:00 \u00b7 bit depth n/a \u00b7 12 KB"));

        // The stand-in answers both probes with the same JSON, so the duration is 0.
        fakeProbe("{\"streams\":[{\"codec_name\":\"pcm_s24le\",\"sample_rate\":\"48000\","
                  "\"bits_per_raw_sample\":24,\"bit_rate\":\"2304000\"}]}");
        const QString empty = dir.filePath("line-empty.mp3");
        QFile(empty).open(QIODevice::WriteOnly);
        // 48000 shows as "48 kHz" with no decimal, a depth of 24 shows as "24-bit", and the empty
        // file's size reads "Zero KB".
        QCOMPARE(ArtworkService::technicalDetailsText(QUrl::fromLocalFile(empty)),
                 QStringLiteral("0:00 \u00b7 48 kHz \u00b7 PCM_S24LE \u00b7 24-bit \u00b7 2304 kbps \u00b7 Zero KB"));
    }

    void digest()
    {
        const QString empty = dir.filePath("digest-empty");
        QFile(empty).open(QIODevice::WriteOnly);
        // An empty file still gets a digest; only a missing file gives an empty string.
        QCOMPARE(ArtworkService::fileDigest(QUrl::fromLocalFile(empty)),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

        const QString abc = dir.filePath("digest-abc");
        {
            QFile f(abc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("abc");
        }
        QCOMPARE(ArtworkService::fileDigest(QUrl::fromLocalFile(abc)),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

        // Larger than one chunk, and not a multiple of it.
        QByteArray big;
        // The varying byte pattern means a chunk dropped, repeated or reordered would change the
        // hash. The expected value is Qt's SHA-256 over the same bytes in one piece.
        for (int i = 0; i < 2500000; ++i)
            big.append(char(i * 7 + (i >> 9)));
        const QString large = dir.filePath("digest-large");
        {
            QFile f(large);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(big);
        }
        QCOMPARE(ArtworkService::fileDigest(QUrl::fromLocalFile(large)),
                 QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
        // A missing file gives an empty string instead of throwing.
        QCOMPARE(ArtworkService::fileDigest(QUrl::fromLocalFile(dir.filePath("absent"))), QString());
    }

    void sourceLinkOfARealFile()
    {
        Spec spec;
        // Both tags hold a link, and the purl link is the one returned. The tagged file has no
        // link and gives an empty string.
        spec.tags = {{"comment", "Watch https://youtu.be/commentId1 now"},
                     {"purl", "https://www.youtube.com/watch?v=purlId_-99"}};
        const QString path = dir.filePath("linked.mp3");
        QVERIFY(Mp3Fixtures::writeMp3(path, spec));
        QCOMPARE(ArtworkService::youtubeSourceURL(QUrl::fromLocalFile(path)),
                 QStringLiteral("https://www.youtube.com/watch?v=purlId_-99"));
        QCOMPARE(ArtworkService::youtubeSourceURL(QUrl::fromLocalFile(tagged)), QString());
    }

    void sourceLinkPattern_data()
    {
        QTest::addColumn<QByteArray>("tags");
        QTest::addColumn<QString>("link");
        QTest::newRow("short link in the comment")
            << QByteArray("\"comment\":\"see http://youtu.be/abc123 ok\"") << "http://youtu.be/abc123";
        QTest::newRow("music host, other parameters first, any case")
            << QByteArray("\"COMMENT\":\"HTTPS://MUSIC.YOUTUBE.COM/watch?list=x&v=AbC_-12345&t=3\"")
            << "HTTPS://MUSIC.YOUTUBE.COM/watch?list=x&v=AbC_-12345";
        // A six-character id matches (abc123 above), but a five-character one does not.
        QTest::newRow("five characters are too few")
            << QByteArray("\"purl\":\"https://www.youtube.com/watch?v=abcde\"") << "";
        QTest::newRow("purl and comment joined, purl first")
            << QByteArray("\"comment\":\"https://youtu.be/second1\",\"purl\":\"https://youtu.be/first12\"")
            << "https://youtu.be/first12";
        // Hosts other than the ones in the rows above, m.youtube.com among them, give no link.
        QTest::newRow("another host") << QByteArray("\"purl\":\"https://m.youtube.com/watch?v=abcdefg\"") << "";
    }

    void sourceLinkPattern()
    {
        QFETCH(QByteArray, tags);
        QFETCH(QString, link);
        // Each row varies only the tags object; the fake output wraps it in format.tags, where the
        // link is read from.
        fakeProbe("{\"format\":{\"tags\":{" + tags + "}}}");
        QCOMPARE(ArtworkService::youtubeSourceURL(QUrl::fromLocalFile(tagged)), link);
    }

    void byteCounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Zero has its own text, and one byte is singular.
        QTest::newRow("zero") << qint64(0) << "Zero KB";
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(999) << "999 bytes";
        // Units step by 1000, not 1024. Kilobytes are rounded to whole numbers, so 1500 gives 2
        // KB.
        QTest::newRow("kilobytes") << qint64(1500) << "2 KB";
        // Megabytes and gigabytes keep up to two decimals without trailing zeros, so 3000000 gives
        // "3 MB" and 1250000000 gives "1.25 GB".
        QTest::newRow("megabytes") << qint64(4213000) << "4.2 MB";
        QTest::newRow("whole megabytes") << qint64(3000000) << "3 MB";
        QTest::newRow("gigabytes") << qint64(1250000000) << "1.25 GB";
    }

    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ArtworkService::byteCountText(bytes), text);
    }
};

// Runs the cases without a GUI application object, since none needs widgets.
QTEST_GUILESS_MAIN(ProbesTest)
#include "tst_probes.moc"
