// Tags as taggers and players in the wild write them, damaged or unusual, each
// saved three ways (new name only, new tags, new cover) and read back with
// TagLib and ffprobe: what the source holds and the save does not replace
// comes back with the same value.

#include "media/Commit.h"
#include "media/Shell.h"
#include "media/TagCheck.h"
#include "records/Records.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"
#include "StandInFfmpeg.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

namespace {

using Id3Fixtures::sorted;
using Id3Fixtures::syncsafe;
using Id3Fixtures::without;

QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

QByteArray latin1(const char *text)
{
    return QByteArray(1, '\0') + QByteArray(text);
}

QByteArray utf8(const QString &text)
{
    return QByteArray(1, '\x03') + text.toUtf8();
}

QByteArray frame22(const char *id, const QByteArray &body)
{
    return QByteArray(id) + bigEndian(quint32(body.size()), 3) + body;
}

QByteArray frame23(const char *id, const QByteArray &body)
{
    return QByteArray(id) + bigEndian(quint32(body.size()), 4) + QByteArray(2, '\0') + body;
}

// A v2.4 frame; `plainSize` writes the size as a plain number, as some writers do.
QByteArray frame24(const char *id, const QByteArray &body, bool plainSize = false, char formatFlags = 0)
{
    return QByteArray(id) + (plainSize ? bigEndian(quint32(body.size()), 4) : syncsafe(quint32(body.size())))
        + QByteArray(1, '\0') + QByteArray(1, formatFlags) + body;
}

QByteArray tag(int version, const QByteArray &body, char flags = 0, int padding = 0)
{
    return QByteArray("ID3") + char(version) + '\0' + flags + syncsafe(quint32(body.size() + padding)) + body
        + QByteArray(padding, '\0');
}

// FF 00 after every FF that a reader could take for a sync (followed by 00 or
// a byte from E0 up) and at the end.
QByteArray unsynchronised(const QByteArray &data)
{
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        if (uchar(data[i]) == 0xFF && (i + 1 == data.size() || uchar(data[i + 1]) >= 0xE0 || data[i + 1] == '\0'))
            out.append('\0');
    }
    return out;
}

QString hex(const char *id, const QByteArray &body)
{
    return QString::fromLatin1(id) + QLatin1Char(' ') + QString::fromLatin1(body.toHex());
}

using Tags = QMap<QString, QString>;

Tags formatTags(const QString &path)
{
    Tags out;
    const QJsonObject tags = Mp3Fixtures::probe(path).value("format").toObject().value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

// TagLib's reading: one "ID value" line per frame with a 4-letter id.
QStringList taglibFrames(const QString &path)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    QStringList out;
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
    if (!tag)
        return out;
    for (TagLib::ID3v2::Frame *frame : tag->frameList()) {
        const QByteArray id(frame->frameID().data(), int(frame->frameID().size()));
        if (id.size() == 4)
            out.append(QString::fromLatin1(id) + QLatin1Char(' ')
                       + QString::fromStdString(frame->toString().to8Bit(true)));
    }
    return out;
}

enum class Way { rename, tags, cover };

const TrackInfo newTags{"New Artist", "New Title", "New Album", "New AA", "Jazz", "2024"};

} // namespace

class TagDamageTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray audio;
    QString audioMd5;
    QByteArray coverPng;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        audio = Id3Fixtures::untaggedAudio(2);
        QVERIFY(!audio.isEmpty());
        QVERIFY(!audio.startsWith("ID3"));
        const QString plain = dir.filePath("plain.mp3");
        QVERIFY(Id3Fixtures::writeTagged(plain, QByteArray(), audio));
        audioMd5 = Mp3Fixtures::audioStreamMd5(plain);
        QVERIFY(audioMd5.startsWith("MD5="));
        coverPng = Mp3Fixtures::image(Mp3Fixtures::Picture{700, 700, Mp3Fixtures::PictureCodec::png});
        QVERIFY(!coverPng.isEmpty());
    }

    void cleanup()
    {
        const QStringList left = QDir(dir.path()).entryList({".tunelarch-*", "tunelarch-*"}, QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    void survivesASave_data()
    {
        QTest::addColumn<QByteArray>("tagBytes");
        QTest::addColumn<QStringList>("frames");   // the new file's frames after a rename only
        QTest::addColumn<Tags>("probed");          // what ffprobe reports for it
        QTest::addColumn<QStringList>("misread");  // frames TagLib reads under other names in the source
        QTest::addColumn<int>("way");

        const QString longTitle = QStringLiteral("slow night drive ").repeated(12).left(200);
        struct Case {
            const char *name;
            QByteArray bytes;
            QStringList frames;
            Tags probed;
            QStringList misread;
        };
        const QByteArray priv = QByteArray("owner.example") + '\0' + QByteArray::fromHex("ffe012ff0034ff");
        const QByteArray rva = QByteArray::fromHex("0310000800100000");
        const QList<Case> cases{
            {"v2.4 frame sizes written as plain numbers",
             // 201 = 0xC9: not a syncsafe number.
             tag(4, frame24("TIT2", utf8(longTitle), true) + frame24("TALB", utf8("Roads"), true)
                        + frame24("TPE1", utf8("Anna Lee"), true)),
             {"TIT2 [" + longTitle + "]", "TALB [Roads]", "TPE1 [Anna Lee]"},
             {{"title", longTitle}, {"album", "Roads"}, {"artist", "Anna Lee"}},
             {}},
            {"v2.3 frame with an invalid id before the album",
             tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("tpe1", latin1("Low")) + frame23("TALB", latin1("Roads"))),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 frame without content before the album",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TPE3", QByteArray()) + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.2 tag, frames with and without a v2.3 form",
             tag(2, frame22("TT2", latin1("Night Drive")) + frame22("TP1", latin1("Anna Lee"))
                        + frame22("XYZ", latin1("no such frame")) + frame22("TAL", latin1("Roads"))
                        + frame22("TYE", latin1("2001")) + frame22("TDA", latin1("0305"))
                        + frame22("TIM", latin1("1230")) + frame22("TCM", latin1("Cleo Park"))
                        + frame22("TXT", latin1("Lyricist")) + frame22("TOA", latin1("First Band"))
                        + frame22("NCO", QByteArray("\x01\x02\x03", 3))
                        + frame22("COM", QByteArray("\0eng\0Nice one", 13)) + frame22("RVA", rva)
                        + frame22("CRM", QByteArray("owner\0about\0data", 16))
                        + frame22("LNK", QByteArray("TT2http://link.example/\0", 24))),
             {"TIT2 [Night Drive]", "TPE1 [Anna Lee]", "TALB [Roads]", "TDRC [2001-05-03T12:30]", "TCOM [Cleo Park]",
              "TEXT [Lyricist]", "TOPE [First Band]", "COMM eng [] [Nice one]", hex("RVAD", rva),
              hex("LINK", QByteArray("TIT2http://link.example/\0", 25))},
             {{"title", "Night Drive"}, {"artist", "Anna Lee"}, {"album", "Roads"}, {"date", "2001-05-03 12:30"},
              {"composer", "Cleo Park"}, {"TEXT", "Lyricist"}, {"TOPE", "First Band"}, {"comment", "Nice one"}},
             {"TOAL", "TOLY", "TDRC"}},
            {"v2.3 tag with unsynchronisation",
             tag(3, unsynchronised(frame23("TIT2", latin1("Night Drive")) + frame23("PRIV", priv)
                                   + frame23("TALB", latin1("Ro\xff\xe0" "ds"))),
                 char(0x80)),
             {"TIT2 [Night Drive]", hex("PRIV", priv), QString::fromLatin1("TALB [Ro\xff\xe0" "ds]")},
             {{"title", "Night Drive"}, {"album", QString::fromLatin1("Ro\xff\xe0" "ds")}},
             {}},
            {"v2.3 tag with an extended header",
             tag(3, bigEndian(6, 4) + QByteArray(6, '\0') + frame23("TIT2", latin1("Night Drive"))
                        + frame23("TALB", latin1("Roads")),
                 char(0x40)),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 tag with an extended header and a footer",
             [&] {
                 const QByteArray body = syncsafe(6) + QByteArray("\x01\x00", 2) + frame24("TIT2", utf8("Night Drive"))
                     + frame24("TALB", utf8("Roads"));
                 return tag(4, body, char(0x50)) + QByteArray("3DI\x04\x00\x50", 6) + syncsafe(quint32(body.size()));
             }(),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 tag with padding",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TALB", utf8("Roads")), 0, 2048),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 frame unsynchronised, with a data length",
             tag(4, frame24("TIT2", utf8("Night Drive"))
                        + frame24("PRIV", syncsafe(quint32(priv.size())) + unsynchronised(priv), false, 0x03)
                        + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", hex("PRIV", priv), "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"a second tag after the first",
             tag(3, frame23("TIT2", latin1("First")) + frame23("TALB", latin1("Roads")))
                 + tag(3, frame23("TIT2", latin1("Second")) + frame23("TCOM", latin1("Cleo Park"))),
             {"TIT2 [First]", "TALB [Roads]", "TCOM [Cleo Park]"},
             {{"title", "First"}, {"album", "Roads"}, {"composer", "Cleo Park"}},
             {}},
        };
        for (const Case &c : cases) {
            QTest::addRow("%s, new name only", c.name) << c.bytes << c.frames << c.probed << c.misread << int(Way::rename);
            QTest::addRow("%s, new tags", c.name) << c.bytes << c.frames << c.probed << c.misread << int(Way::tags);
            QTest::addRow("%s, new cover", c.name) << c.bytes << c.frames << c.probed << c.misread << int(Way::cover);
        }
    }

    void survivesASave()
    {
        QFETCH(QByteArray, tagBytes);
        QFETCH(QStringList, frames);
        QFETCH(Tags, probed);
        QFETCH(QStringList, misread);
        QFETCH(int, way);
        QTemporaryDir folder(dir.filePath("save-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tagBytes, audio));
        // What the other readers see in the source.
        const Tags sourceProbed = formatTags(source);
        // (ffmpeg misreads an unsynchronised v2.3 tag, and names v2.2 frames
        // otherwise.)
        const bool unsynchronised = tagBytes.at(3) == 3 && (tagBytes.at(5) & 0x80);
        for (auto it = probed.begin(); it != probed.end() && !unsynchronised; ++it)
            if (it.key() != "TEXT" && it.key() != "TOPE" && it.key() != "composer" && it.key() != "comment"
                && it.key() != "date")
                QCOMPARE(sourceProbed.value(it.key()), it.value());
        const QStringList sourceTaglib = taglibFrames(source);

        const QString destination = way == int(Way::rename) ? folder.filePath("Renamed.mp3") : source;
        std::optional<CoverMatch> cover;
        if (way == int(Way::cover))
            cover = CoverMatch{.data = coverPng};
        try {
            ArtworkService::commit(cover, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), newTags,
                                   way == int(Way::tags));
        } catch (const TunelarchError &error) {
            QFAIL(qPrintable(error.message()));
        }

        QStringList replaced;
        if (way == int(Way::tags)) {
            replaced = {"TIT2", "TPE1", "TALB", "TPE2", "TCON", "TDRC"};
            frames = without(frames, replaced)
                + QStringList{"TIT2 [New Title]", "TPE1 [New Artist]", "TALB [New Album]", "TPE2 [New AA]",
                              "TCON [Jazz]", "TDRC [2024]"};
            for (const QString &key : {"title", "artist", "album", "album_artist", "genre", "date"})
                probed.remove(key);
            probed.insert({{"title", "New Title"}, {"artist", "New Artist"}, {"album", "New Album"},
                           {"album_artist", "New AA"}, {"genre", "Jazz"}, {"date", "2024"}});
        }
        const std::optional<Id3Fixtures::Tag> written = Id3Fixtures::readTag(destination);
        QVERIFY(written);
        QCOMPARE(written->version, 3);
        QStringList got = written->frames;
        if (way == int(Way::cover)) {
            replaced = {"APIC"};
            const QStringList pictures = got.filter(QRegularExpression("^APIC "));
            QCOMPARE(pictures.size(), 1);
            QVERIFY2(pictures.first().startsWith("APIC image/jpeg 3 [Album cover] "), qPrintable(pictures.first()));
            got = without(got, {"APIC"});
        }
        QCOMPARE(sorted(got), sorted(frames));

        // ffprobe reads every value back.
        const Tags after = formatTags(destination);
        for (auto it = probed.begin(); it != probed.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());

        // TagLib reads back every frame it read in the source, as it read it.
        const QStringList afterTaglib = taglibFrames(destination);
        for (const QString &frame : sourceTaglib) {
            const QString id = frame.left(4);
            if (replaced.contains(id) || misread.contains(id) || (way == int(Way::tags) && id == "TDRC"))
                continue;
            QVERIFY2(afterTaglib.contains(frame), qPrintable(frame + " | " + afterTaglib.join(" | ")));
        }
        QCOMPARE(Mp3Fixtures::audioStreamMd5(destination), audioMd5);
        QCOMPARE(QFile::exists(source), way != int(Way::rename));
    }


    void aValueOnlyFfmpegReadsStopsTheSave()
    {
        // ffmpeg's reading of the source holds a tag that the new file would
        // not: the save fails and the file stays as it was.
        QTemporaryDir folder(dir.filePath("ffmpeg-XXXXXX"));
        QTemporaryDir tools;
        QVERIFY(folder.isValid() && tools.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tag(3, frame23("TIT2", latin1("Night Drive"))), audio));
        const QByteArray before = [&] {
            QFile f(source);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // The first tag list ffmpeg writes down is its reading of the source.
        QVERIFY(writeStandInFfmpeg(tools.path(), "\"$real\" \"$@\" || exit 1\n"
                                                 "for a; do case \"$a\" in *.txt) echo 'composer=Cleo Park' >> \"$a\"; break;; esac; done"));
        Shell::setToolFoldersForTesting({tools.path() + "/"});
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), newTags, true);
            QFAIL("the save went on without a tag of the source");
        } catch (const TunelarchError &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("The saved file would lose some of the tags the file holds (composer); it was left as it is."));
        }
        Shell::setToolFoldersForTesting({});
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }

    void checksAgainstOtherReaders()
    {
        QTemporaryDir folder(dir.filePath("check-XXXXXX"));
        QVERIFY(folder.isValid());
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
        TagCheck::Replaced tags;
        tags.mainTags = true;
        QCOMPARE(TagCheck::lostFrames(source, copy, tags), QStringList{"TCOM"});

        const Tags read{{"title", "Night Drive"}, {"composer", "Cleo Park"}, {"date", "2021-05-03T12:30:45"},
                        {"encoder", "Lavf"}, {"TDOR", "2001-04-02"}};
        const Tags kept{{"title", "Other"}, {"date", "2021-05-03 12:30"}, {"TORY", "2001"}};
        QCOMPARE(TagCheck::lostTags(read, kept, TagCheck::Replaced{}, 4, {}), (QStringList{"composer", "title"}));
        QCOMPARE(TagCheck::lostTags(read, kept, tags, 4, {}), QStringList{"composer"});
        // v2.2 frames ffmpeg has no name for keep their ids; one left out on
        // purpose is not missed.
        QCOMPARE(TagCheck::lostTags({{"TCM", "Cleo Park"}, {"TOA", "Band"}, {"XYZ", "z"}},
                                    {{"composer", "Cleo Park"}, {"TOPE", "Band"}}, TagCheck::Replaced{}, 2, {"XYZ"}),
                 QStringList{});

        const QString dump = folder.filePath("tags.txt");
        QFile file(dump);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(";FFMETADATA1\ntitle=a\\=b\\;c\\\\d\nlyrics=line one\\\nline two\n; a comment\n[CHAPTER]\ntitle=Chapter\n");
        file.close();
        QCOMPARE(TagCheck::dumpedTags(dump),
                 (std::optional<Tags>(Tags{{"title", "a=b;c\\d"}, {"lyrics", "line one\nline two"}})));
        QCOMPARE(TagCheck::dumpedTags(source), std::nullopt);
    }

    void damagedTagSize_data()
    {
        QTest::addColumn<QByteArray>("tagBytes");
        QTest::addColumn<bool>("rename");
        const QByteArray past = QByteArray("ID3\x03\x00\x00", 6) + syncsafe(200 * 1024 * 1024)
            + frame23("TIT2", latin1("Night Drive"));
        const QByteArray extended = QByteArray("ID3\x03\x00\x40", 6) + syncsafe(20) + bigEndian(4000, 4)
            + QByteArray(16, '\0');
        QTest::newRow("tag size past the end of the file, in place") << past << false;
        QTest::newRow("tag size past the end of the file, renamed") << past << true;
        QTest::newRow("extended header past the end of the tag") << extended << false;
    }

    void damagedTagSize()
    {
        // A clear message, never a left-over system error; the file as it was.
        QFETCH(QByteArray, tagBytes);
        QFETCH(bool, rename);
        QTemporaryDir folder(dir.filePath("damaged-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tagBytes, audio));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        const QString destination = rename ? folder.filePath("Renamed.mp3") : source;
        for (bool updateTags : {false, true}) {
            try {
                ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                                       newTags, updateTags);
                QFAIL("a file with a damaged tag was saved");
            } catch (const TunelarchError &error) {
                QCOMPARE(error.message(), QStringLiteral("The file's tag is damaged."));
            }
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }
};

QTEST_GUILESS_MAIN(TagDamageTest)
#include "tst_tagdamage.moc"
