// The save's checks of a new file against other readers' readings of the
// source, and its refusals: a file that is no MP3 audio is refused in plain
// words, a value only ffmpeg reads or a new value that does not read back
// stops the save, and the checks tell a changed frame or tag from a kept one.

#include "media/Commit.h"
#include "media/Id3Tag.h"
#include "media/Shell.h"
#include "media/TagCheck.h"
#include "records/Records.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"
#include "TagForms.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace TagForms;
using Id3Fixtures::syncsafe;

// Each test writes its files in a folder of its own, made inside dir from a name template. After
// every test row, cleanup checks the top of dir for temporary files that a save left behind.
class TagChecksTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Untagged MP3 audio from Id3Fixtures::untaggedAudio(2), made once in initTestCase. Every test
    // that needs playable audio after its tag shares it.
    QByteArray audio;
    // A 700 by 700 PNG. Only the tagsAndCover way in refusedInPlainWords uses it as the new cover.
    QByteArray coverPng;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // TMPDIR is set before any save runs, so temporary files that follow TMPDIR land inside
        // dir, where cleanup can see them.
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        audio = Id3Fixtures::untaggedAudio(2);
        QVERIFY(!audio.isEmpty());
        coverPng = Mp3Fixtures::image(Mp3Fixtures::Picture{700, 700, Mp3Fixtures::PictureCodec::png});
        QVERIFY(!coverPng.isEmpty());
    }

    void cleanup()
    {
        // A row that fails half-way leaves no tool folder or planted reading
        // of its own behind.
        Shell::setToolFoldersForTesting({});
        TagCheck::setReadingFilterForTesting({});
        // Only the top of dir is listed, not the per-test subfolders. Hidden names with a leading
        // dot and plain ones are both caught. Each test checks its own folder itself.
        const QStringList left = QDir(dir.path()).entryList({".tunelarch-*", "tunelarch-*"}, QDir::Files | QDir::Hidden);
        // The failure message names the leftover files, so a failing row shows what stayed behind.
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    // Each row pairs bytes that hold no MP3 audio with the exact sentence the refusal must carry.
    void refusedInPlainWords_data()
    {
        QTest::addColumn<QByteArray>("fileBytes");
        QTest::addColumn<QString>("message");
        const QString notMp3 = QStringLiteral("This file is not MP3 audio.");
        const QString noAudio = QStringLiteral("This file holds no audio.");
        // A v2.3 tag with a single title frame. It is put ahead of AAC audio or left on its own,
        // so a tag alone is not enough to pass as MP3.
        const QByteArray oldTag = tag(3, frame23("TIT2", latin1("Old Title")));
        QByteArray aac, wav;
        QTemporaryDir made;
        QVERIFY(made.isValid());
        // ffmpeg renders one second of a 440 Hz sine as AAC in ADTS frames and pipes it into aac.
        // A nonzero exit fails the data function, so these rows need a working ffmpeg.
        QVERIFY(Mp3Fixtures::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "sine=frequency=440:duration=1", "-c:a", "aac", "-f", "adts", "pipe:1"},
                                     &aac)
                == 0);
        // The same tone as 16-bit little-endian PCM in a WAV container, also piped to memory.
        QVERIFY(Mp3Fixtures::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "sine=frequency=440:duration=1", "-c:a", "pcm_s16le", "-f", "wav",
                                                "pipe:1"},
                                     &wav)
                == 0);
        QTest::newRow("AAC audio named .mp3") << aac << notMp3;
        // The audio check has to look past the ID3v2 tag to what follows it; a valid tag in front
        // does not make AAC acceptable.
        QTest::newRow("AAC audio after an ID3v2 tag") << oldTag + aac << notMp3;
        QTest::newRow("WAV audio named .mp3") << wav << notMp3;
        // Foreign audio gets the "not MP3" sentence, while a file with no audio at all gets the
        // "no audio" one.
        QTest::newRow("an ID3v2 tag and nothing after it") << oldTag << noAudio;
        // Neither 4096 zero bytes of padding nor an ID3v1 tag at the end counts as audio, so this
        // file too is refused as holding no audio.
        QTest::newRow("an ID3v2 tag, zero bytes and an ID3v1 tag")
            << oldTag + QByteArray(4096, '\0') + id3v1Tag("Old Title", "", "", "", "", 0, 255) << noAudio;
    }

    void refusedInPlainWords()
    {
        // Never a tool's line, a pointer or an errno text; the file as it was.
        QFETCH(QByteArray, fileBytes);
        QFETCH(QString, message);
        // The XXXXXX template gives each row a fresh folder, so the final folder listing sees only
        // this row's files.
        QTemporaryDir folder(dir.filePath("refused-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        // With empty tag bytes the file is just fileBytes. The comparison at the end of the test
        // relies on that.
        QVERIFY(Id3Fixtures::writeTagged(source, QByteArray(), fileBytes));
        // The Way values are cast to int so the braced list has one type. The rename way writes to
        // a new name; both tag ways write in place.
        for (int way : {int(Way::rename), int(Way::tags), int(Way::tagsAndCover)}) {
            const QString destination = way == int(Way::rename) ? folder.filePath("Renamed.mp3") : source;
            std::optional<CoverMatch> cover;
            // Only the tagsAndCover way passes a cover; the other two pass none.
            if (way == int(Way::tagsAndCover))
                cover = CoverMatch{.data = coverPng};
            try {
                // The last argument is true for both tag-writing ways and false only for the
                // rename way.
                ArtworkService::commit(cover, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), newTags(),
                                       way != int(Way::rename));
                // Reaching this line means commit returned normally, which fails the row.
                QFAIL("a file without MP3 audio was saved");
            } catch (const TunelarchError &error) {
                // All three ways must give the same plain sentence, so the refusal does not depend
                // on which way was asked for.
                QCOMPARE(error.message(), message);
            }
        }
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // After all three attempts the source is byte for byte as it was written.
        QCOMPARE(file.readAll(), fileBytes);
        // The folder still holds only Song.mp3: no Renamed.mp3 from the rename way and no hidden
        // temporary file.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }

    void aValueOnlyFfmpegReadsStopsTheSave()
    {
        // ffmpeg's reading of the source holds a tag that the new file would
        // not: the save fails and the file stays as it was.
        QTemporaryDir folder(dir.filePath("ffmpeg-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        // The source's ID3v2 tag holds only a title, so a composer can come from nowhere but the
        // planted reading.
        QVERIFY(Id3Fixtures::writeTagged(source, tag(3, frame23("TIT2", latin1("Night Drive"))), audio));
        // The bytes are taken before the save. If the open fails, before is empty and the final
        // comparison fails rather than passing.
        const QByteArray before = [&] {
            QFile f(source);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // ffmpeg's reading of the source (the only one that holds its title)
        // has one tag more.
        TagCheck::setReadingFilterForTesting([](QJsonObject &tags) {
            // The filter sees every reading the check takes, but it adds the composer only to
            // readings that still hold the source's title.
            if (tags.value("title") == "Night Drive")
                tags.insert("composer", "Cleo Park");
        });
        try {
            // Source and destination are the same file, so this is an in-place tag save with no
            // cover.
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), newTags(), true);
            QFAIL("the save went on without a tag of the source");
        } catch (const TunelarchError &error) {
            // The missing key is named in parentheses, and the sentence says the file was left as
            // it is.
            QCOMPARE(error.message(),
                     QStringLiteral("The saved file would lose some of the tags the file holds (composer); it was left as it is."));
        }
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // A refused in-place save leaves neither a new file nor a hidden temporary one in the
        // folder.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }

    // New values an ID3v1 tag at the end cannot hold whole (too long, not
    // Latin-1, a genre outside its list) go in as far as it holds them; the
    // APE tag beside it and the ID3v2 tag take them whole. The bytes of the
    // ID3v1 tag are what every reader of it gets.
    void aStaleValueReadBackStopsTheSave_data()
    {
        // What the app's own reading of the new file gets wrong, planted in
        // ffmpeg's reading wherever it holds the new value: tag, new value,
        // the value read instead.
        QTest::addColumn<QList<QStringList>>("planted");
        // The tag names the error must list, joined by a comma and a space.
        QTest::addColumn<QString>("wrong");
        // Whether the source ends with an ID3v1 tag after its audio.
        QTest::addColumn<bool>("withId3v1");
        // Any reading whose title equals the new value gets the old title instead, as if the new
        // title never reached the file.
        const QList<QStringList> title{{"title", "New Title", "Night Drive"}};
        // A changed ID3v1 tag at the end keeps the tag read beside the copy
        // from standing for the new file's: it is read after the copy.
        QTest::newRow("old title, read beside the copy") << title << "title" << false;
        QTest::newRow("old title, read after the copy") << title << "title" << true;
        // Any reading that shows the new genre gets an empty genre instead.
        QTest::newRow("genre read empty") << QList<QStringList>{{"genre", "Jazz", ""}} << "genre" << false;
        // Two keys go stale at once, and the message lists both in the order artist, date.
        QTest::newRow("old artist and date")
            << QList<QStringList>{{"artist", "New Artist", "Old"}, {"date", "2024", "1999"}} << "artist, date" << true;
    }

    void aStaleValueReadBackStopsTheSave()
    {
        QFETCH(QList<QStringList>, planted);
        QFETCH(QString, wrong);
        QFETCH(bool, withId3v1);
        QTemporaryDir folder(dir.filePath("readback-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(
            source, tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("TPE1", latin1("Old"))),
            withId3v1 ? audio + id3v1Tag("Night Drive", "Old", "", "1999", "", 1, 8) : audio));
        const QByteArray before = [&] {
            QFile f(source);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // For each planted triple, a reading whose value under the key equals the new value gets
        // the stale value instead. Readings without the new value, such as the source's, pass
        // through unchanged.
        TagCheck::setReadingFilterForTesting([planted](QJsonObject &tags) {
            for (const QStringList &p : planted)
                if (tags.value(p.at(0)) == p.at(1))
                    tags.insert(p.at(0), p.at(2));
        });
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), newTags(), true);
            QFAIL("the save went on with a value that does not read back");
        } catch (const TunelarchError &error) {
            // The expected sentence is built from the row's wrong column, so a row naming two tags
            // checks the joined list.
            QCOMPARE(error.message(), "The saved file would not read back with the new tags (" + wrong
                                          + "); it was left as it is.");
        }
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }

    void checksAgainstOtherReaders()
    {
        QTemporaryDir folder(dir.filePath("check-XXXXXX"));
        QVERIFY(folder.isValid());
        // The source is v2.4 with a title, a composer, a date down to the second and an
        // involved-people frame. The copy is v2.3 with another title and the date split over year,
        // day-month and time frames.
        const QString source = folder.filePath("source.mp3");
        const QString copy = folder.filePath("copy.mp3");
        QVERIFY(Id3Fixtures::writeTagged(
            source,
            tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TCOM", utf8("Cleo Park"))
                       + frame24("TDRC", utf8("2021-05-03T12:30:45")) + frame24("TIPL", utf8("producer\u0000Max Roe"))),
            audio));
        QVERIFY(Id3Fixtures::writeTagged(
            copy,
            tag(3, frame23("TIT2", latin1("Other")) + frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0305"))
                       + frame23("TIME", latin1("1230")) + frame23("IPLS", QByteArray("\0producer\0Max Roe\0mix\0Ida", 27))),
            audio));
        // The date to the minute and the involved people are all v2.3 keeps.
        QCOMPARE(TagCheck::lostFrames(source, copy, TagCheck::Replaced{}), (QStringList{"TIT2", "TCOM"}));
        // Marking the main tags as replaced excuses the changed title (TIT2). The composer (TCOM),
        // which the copy lacks, is still reported.
        TagCheck::Replaced tags;
        tags.mainTags = true;
        QCOMPARE(TagCheck::lostFrames(source, copy, tags), QStringList{"TCOM"});

        // read stands for a reader's view of the source and kept for its view of the copy. The
        // date to the minute and an original-release year of 2001 count as kept. The encoder entry
        // is not reported either, though kept has none.
        const Tags read{{"title", "Night Drive"}, {"composer", "Cleo Park"}, {"date", "2021-05-03T12:30:45"},
                        {"encoder", "Lavf"}, {"TDOR", "2001-04-02"}};
        const Tags kept{{"title", "Other"}, {"date", "2021-05-03 12:30"}, {"TORY", "2001"}};
        // The 4 is the source's tag version. With nothing marked as replaced, both the changed
        // title and the missing composer are reported.
        QCOMPARE(TagCheck::lostTags(read, kept, TagCheck::Replaced{}, 4, {}), (QStringList{"composer", "title"}));
        QCOMPARE(TagCheck::lostTags(read, kept, tags, 4, {}), QStringList{"composer"});
        // v2.2 frames ffmpeg has no name for keep their ids; one left out on
        // purpose is not missed.
        QCOMPARE(TagCheck::lostTags({{"TCM", "Cleo Park"}, {"TOA", "Band"}, {"XYZ", "z"}},
                                    {{"composer", "Cleo Park"}, {"TOPE", "Band"}}, TagCheck::Replaced{}, 2, {"XYZ"}),
                 QStringList{});

        // A v2.2 link's linked frame is named by its v2.3 id in the copy.
        const QString linked = folder.filePath("linked.mp3");
        // The v2.2 link frame names TT2 as the frame it links to, followed by a URL.
        QVERIFY(Id3Fixtures::writeTagged(
            linked, tag(2, frame22("TT2", latin1("Night Drive")) + frame22("LNK", QByteArray("TT2http://link.example/\0", 24))),
            audio));
        // Naming the linked frame TIT2 with the same URL keeps the link. Leaving the v2.2 id
        // padded with a zero byte, or changing the URL, reports LNK as lost.
        for (const auto &[content, lost] : {std::pair{QByteArray("TIT2http://link.example/\0", 25), QStringList{}},
                                            std::pair{QByteArray("TT2\0http://link.example/\0", 25), QStringList{"LNK"}},
                                            std::pair{QByteArray("TIT2http://other.example/\0", 26), QStringList{"LNK"}}}) {
            // Each round rewrites copy, so only that round's link content is compared against
            // linked.
            QVERIFY(Id3Fixtures::writeTagged(copy, tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("LINK", content)),
                                             audio));
            QCOMPARE(TagCheck::lostFrames(linked, copy, TagCheck::Replaced{}), lost);
        }

    }

    void probeFileReadsLikeTheFile_data()
    {
        QTest::addColumn<QByteArray>("tagBytes");
        QTest::addColumn<bool>("smaller");       // large frames were left out
        // Whether writeProbeFile reports that it left a private frame out.
        QTest::addColumn<bool>("privateLeftOut");
        // A 100 KiB patterned buffer, so any frame holding it is large.
        QByteArray large(100 * 1024, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char(i * 5 + 1);
        const QByteArray owner = QByteArray("store.example") + '\0';
        const QByteArray picture = QByteArray("\0image/png\0\x03", 12) + '\0' + large;
        // Small frames of several kinds that every row keeps and that must read the same from the
        // probe file.
        const QByteArray texts = frame24("TIT2", utf8("Night Drive")) + frame24("TXXX", utf8("[odd] key") + '\0' + "one")
            + frame24("COMM", QByteArray("\x03" "eng") + '\0' + "Nice one")
            + frame24("PRIV", QByteArray("small.example") + '\0' + "\x01\x02");
        // Without a large frame the probe file is not smaller than the tag bytes. In the other
        // rows it is, which shows the large frames were dropped.
        QTest::newRow("no large frame: the tag as it is") << tag(4, texts, 0, 512) << false << false;
        // A large private frame and a large picture are dropped, while the album frame after them
        // must still read.
        QTest::newRow("a large private frame and picture left out")
            << tag(4, texts + frame24("PRIV", owner + large) + frame24("APIC", picture) + frame24("TALB", utf8("Roads")))
            << true << true;
        QTest::newRow("a large picture left out of a tag with a footer")
            << [&] {
                   const QByteArray body = texts + frame24("APIC", picture) + frame24("TALB", utf8("Roads"));
                   // The footer repeats the header under 3DI with the syncsafe body size, as
                   // ID3v2.4 footers do. Flag 0x10 in the header announces the footer.
                   return tag(4, body, char(0x10)) + QByteArray("3DI\x04\x00\x10", 6) + syncsafe(quint32(body.size()));
               }()
            << true << false;
        // Two tags back to back: the large object in the first is dropped, yet the composer in the
        // second tag must still read. An object frame is not counted as private.
        QTest::newRow("a large object left out of the first of two tags")
            << tag(3, frame23("TIT2", latin1("Night Drive"))
                          + frame23("GEOB", QByteArray("\0application/octet-stream\0a.bin\0\0", 33) + large))
                   + tag(3, frame23("TCOM", latin1("Cleo Park")))
            << true << false;
    }

    void probeFileReadsLikeTheFile()
    {
        // ffprobe reads the same tags from a probe file of a file as from the
        // file itself, less the private frames left out.
        QFETCH(QByteArray, tagBytes);
        QFETCH(bool, smaller);
        QFETCH(bool, privateLeftOut);
        QTemporaryDir folder(dir.filePath("probe-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        const QString probe = folder.filePath("probe.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tagBytes, audio));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The tag is parsed from the open file's handle, and the same handle then supplies the
        // bytes for the probe file.
        const std::optional<Id3::Tag> tag = Id3::read(file.handle());
        QVERIFY(tag);
        // The probe file is built from the parsed tag and the file. It reports whether it was
        // written and whether a private frame was left out.
        const TagCheck::Probe made = TagCheck::writeProbeFile(probe, file.handle(), *tag);
        QVERIFY(made.written);
        QCOMPARE(made.privateLeftOut, privateLeftOut);
        QCOMPARE(QFileInfo(probe).size() < qint64(tagBytes.size()), smaller);
        // (ffmpeg escapes the data of a private frame at 4 bytes a byte.)
        const auto withoutLargePrivate = [](Tags tags) {
            // The cutoff is 4 × 64 × 1024 = 262144 escaped characters, i.e. private data over 64
            // KiB. The 100 KiB frame, at about 400 K characters, is removed; the two-byte one
            // stays.
            tags.removeIf([](const auto &it) { return it.key().startsWith("id3v2_priv.") && it.value().size() > 4 * 64 * 1024; });
            return tags;
        };
        // The title check keeps an empty reading on both sides from passing as equal.
        const Tags expected = formatTags(source);
        QVERIFY(expected.contains("title"));
        QCOMPARE(formatTags(probe), privateLeftOut ? withoutLargePrivate(expected) : expected);
        // The commit's own reading (ffmpeg's libraries in the app's process)
        // is ffprobe's, of the probe file and of the file.
        QCOMPARE(TagCheck::probedTags(probe), std::optional(formatTags(probe)));
        // The in-process reading of the real file must equal ffprobe's reading of it, private
        // frames included.
        QCOMPARE(TagCheck::probedTags(source), std::optional(expected));
        // The same through the frames the commit would write.
        const TagCheck::Probe fromFrames = TagCheck::writeProbeFile(probe, tag->frames, file.handle());
        QVERIFY(fromFrames.written);
        QCOMPARE(fromFrames.privateLeftOut, privateLeftOut);
        QCOMPARE(QFileInfo(probe).size() < qint64(tagBytes.size()), smaller);
    }

    void findsFramesTheCopyChanged_data()
    {
        // A frame of the source that the copy holds with other content, and
        // the same frame unchanged beside it.
        QTest::addColumn<QByteArray>("sourceTag");
        QTest::addColumn<QByteArray>("copyTag");
        QTest::addColumn<QStringList>("lost");
        const QByteArray owner = QByteArray("owner.example") + '\0';
        // A 200 KiB pattern. largeChanged differs only in its last byte, so a check that skipped
        // the tail of a large frame would call it kept.
        QByteArray large(200 * 1024, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char(i * 7 + 3);
        QByteArray largeChanged = large;
        largeChanged[large.size() - 1] = char(largeChanged.at(large.size() - 1) ^ 1);
        // otherJpeg flips one bit in the middle byte of a 16 by 16 JPEG, so only a content
        // comparison tells the two apart.
        const QByteArray jpeg = Mp3Fixtures::image(Mp3Fixtures::Picture{16, 16});
        QByteArray otherJpeg = jpeg;
        otherJpeg[otherJpeg.size() / 2] = char(otherJpeg.at(otherJpeg.size() / 2) ^ 0x10);
        const auto picture = [](const QByteArray &data) {
            return QByteArray("\0image/jpeg\0\x03", 13) + QByteArray("Cover") + '\0' + data;
        };
        const QByteArray object = QByteArray("\0application/octet-stream\0data.bin\0About\0", 41);
        struct Row {
            const char *name;
            QByteArray source, copy;
            QStringList lost;
        };
        // Sources are mostly v2.4 and copies v2.3, and every kept row expects an empty list. A
        // date loses nothing when only its seconds go, but a change in the day, month or minute
        // reports TDRC. A v2.3 source with a changed day-month reports both TDRC and TDAT.
        const QList<Row> rows{
            {"private data changed", tag(4, frame24("PRIV", owner + "\x01\x02\x03")),
             tag(3, frame23("PRIV", owner + "\x01\x02\x04")), {"PRIV"}},
            {"private data kept", tag(4, frame24("PRIV", owner + "\x01\x02\x03")),
             tag(3, frame23("PRIV", owner + "\x01\x02\x03")), {}},
            {"large private data changed in its last byte", tag(4, frame24("PRIV", owner + large)),
             tag(3, frame23("PRIV", owner + largeChanged)), {"PRIV"}},
            {"large private data kept", tag(4, frame24("PRIV", owner + large)), tag(3, frame23("PRIV", owner + large)),
             {}},
            {"large private data under another owner", tag(4, frame24("PRIV", owner + large)),
             tag(3, frame23("PRIV", QByteArray("other.example") + '\0' + large)), {"PRIV"}},
            {"picture changed", tag(4, frame24("APIC", picture(jpeg))), tag(3, frame23("APIC", picture(otherJpeg))),
             {"APIC"}},
            {"large picture changed", tag(4, frame24("APIC", picture(large))),
             tag(3, frame23("APIC", picture(largeChanged))), {"APIC"}},
            {"picture kept", tag(4, frame24("APIC", picture(jpeg))), tag(3, frame23("APIC", picture(jpeg))), {}},
            {"unique file id changed", tag(4, frame24("UFID", QByteArray("http://musicbrainz.org") + '\0' + "id-1")),
             tag(3, frame23("UFID", QByteArray("http://musicbrainz.org") + '\0' + "id-2")), {"UFID"}},
            {"object changed", tag(4, frame24("GEOB", object + "\x10\x20")), tag(3, frame23("GEOB", object + "\x10\x21")),
             {"GEOB"}},
            {"music CD id changed", tag(4, frame24("MCDI", "\x01\x02\x03\x04")), tag(3, frame23("MCDI", "\x01\x02\x03\x05")),
             {"MCDI"}},
            {"unknown frame changed", tag(3, frame23("XABC", "\x01\x02")), tag(3, frame23("XABC", "\x01\x03")), {"XABC"}},
            {"date changed in its day", tag(4, frame24("TDRC", utf8("2021-05-03T12:30"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0405")) + frame23("TIME", latin1("1230"))),
             {"TDRC"}},
            {"date changed in its month", tag(4, frame24("TDRC", utf8("2021-05-03"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0306"))), {"TDRC"}},
            {"date changed in its time", tag(4, frame24("TDRC", utf8("2021-05-03T12:30:45"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0305")) + frame23("TIME", latin1("1231"))),
             {"TDRC"}},
            {"date kept to the minute", tag(4, frame24("TDRC", utf8("2021-05-03T12:30:45"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0305")) + frame23("TIME", latin1("1230"))),
             {}},
            {"v2.3 date changed in its day",
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0305"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0405"))), {"TDRC", "TDAT"}},
            {"original release year changed", tag(4, frame24("TDOR", utf8("2001-04-02"))),
             tag(3, frame23("TORY", latin1("2002"))), {"TDOR"}},
        };
        for (const Row &row : rows)
            QTest::newRow(row.name) << row.source << row.copy << row.lost;
    }

    void findsFramesTheCopyChanged()
    {
        QFETCH(QByteArray, sourceTag);
        QFETCH(QByteArray, copyTag);
        QFETCH(QStringList, lost);
        QTemporaryDir folder(dir.filePath("frames-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("source.mp3");
        const QString copy = folder.filePath("copy.mp3");
        // A frame the copy keeps as it is beside the one the row is about.
        const QByteArray title4 = frame24("TIT2", utf8("Night Drive"));
        const QByteArray title3 = frame23("TIT2", latin1("Night Drive"));
        // The first 6 header bytes are kept, the 4-byte syncsafe size is rewritten for the longer
        // body, and the title frame goes ahead of the row's frames.
        const auto withTitle = [](const QByteArray &tagBytes, const QByteArray &title) {
            const QByteArray body = title + tagBytes.mid(10);
            return tagBytes.left(6) + syncsafe(quint32(body.size())) + body;
        };
        // Byte 3 of an ID3v2 header is its major version. A v2.4 source gets a v2.4 title frame,
        // other sources a v2.3 one; the copy is always v2.3.
        QVERIFY(Id3Fixtures::writeTagged(source, withTitle(sourceTag, sourceTag.at(3) == 4 ? title4 : title3), audio));
        QVERIFY(Id3Fixtures::writeTagged(copy, withTitle(copyTag, title3), audio));
        // The unchanged title is never reported, so lost names only the frame the row is about.
        QCOMPARE(TagCheck::lostFrames(source, copy, TagCheck::Replaced{}), lost);
    }

    void findsTagsFfmpegReadsChanged_data()
    {
        QTest::addColumn<Tags>("source");
        QTest::addColumn<Tags>("copy");
        QTest::addColumn<int>("sourceVersion");
        QTest::addColumn<bool>("privateByBytes");
        QTest::addColumn<QStringList>("lost");
        const Tags title{{"title", "Night Drive"}};
        // Both readings of a row share the title, so only the added entry can differ.
        const auto with = [&](const Tags &more) {
            Tags out = title;
            out.insert(more);
            return out;
        };
        // The source date uses a T before the time; the copy gives the same moment as a date, a
        // space and the time to the minute.
        QTest::newRow("date changed in its day") << with({{"date", "2021-05-03T12:30:45"}})
                                                 << with({{"date", "2021-05-04 12:30"}}) << 4 << false
                                                 << QStringList{"date"};
        QTest::newRow("date changed in its month") << with({{"date", "2021-05-03"}}) << with({{"date", "2021-06-03"}})
                                                   << 4 << false << QStringList{"date"};
        QTest::newRow("date changed in its time") << with({{"date", "2021-05-03T12:30:45"}})
                                                  << with({{"date", "2021-05-03 12:31"}}) << 4 << false
                                                  << QStringList{"date"};
        QTest::newRow("date kept to the minute") << with({{"date", "2021-05-03T12:30:45"}})
                                                 << with({{"date", "2021-05-03 12:30"}}) << 4 << false << QStringList{};
        // A version of 2 marks a v2.2 source, whose date already reads with a space and minutes.
        QTest::newRow("v2.2 date changed in its day") << with({{"date", "2001-05-03 12:30"}})
                                                      << with({{"date", "2001-05-04 12:30"}}) << 2 << false
                                                      << QStringList{"date"};
        QTest::newRow("private data changed") << with({{"id3v2_priv.owner.example", "\\x00\\x01"}})
                                              << with({{"id3v2_priv.owner.example", "\\x00\\x02"}}) << 4 << false
                                              << QStringList{"id3v2_priv.owner.example"};
        // With private data compared by its bytes, the reading's private entry is not compared, so
        // its absence from the copy is not reported.
        QTest::newRow("private data compared by its bytes instead")
            << with({{"id3v2_priv.owner.example", "\\x00\\x01"}}) << title << 4 << true << QStringList{};
        // Leaving private entries out does not hide a changed title beside them.
        QTest::newRow("title changed beside private data compared by its bytes")
            << with({{"id3v2_priv.owner.example", "\\x00\\x01"}}) << Tags{{"title", "Other"}} << 4 << true
            << QStringList{"title"};
    }

    void findsTagsFfmpegReadsChanged()
    {
        QFETCH(Tags, source);
        QFETCH(Tags, copy);
        QFETCH(int, sourceVersion);
        QFETCH(bool, privateByBytes);
        QFETCH(QStringList, lost);
        // The empty list means no tags are excused as left out on purpose.
        QCOMPARE(TagCheck::lostTags(source, copy, TagCheck::Replaced{}, sourceVersion, {}, privateByBytes), lost);
    }

};

// The test runs without a GUI application object, as nothing here draws.
QTEST_GUILESS_MAIN(TagChecksTest)
#include "tst_tagchecks.moc"
