// Tags as taggers and players in the wild write them, damaged or unusual, each
// saved three ways (new name only, new tags, new cover) and read back with
// TagLib and ffprobe: what the source holds and the save does not replace
// comes back with the same value, in the form ID3v2.3 holds it, and the
// audio comes back byte for byte.

#include "media/Commit.h"
#include "records/Records.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"
#include "Saves.h"
#include "TagForms.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace TagForms;
using Id3Fixtures::sorted;
using Id3Fixtures::syncsafe;
using Id3Fixtures::without;

namespace {

// Hex MD5 of a byte array, used to name a picture in an expected APIC frame line by its digest
// rather than by its full contents.
QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

// Qt Test runs initTestCase once, then each data row of survivesASave and damagedTagSize, and
// cleanup after every row. The fixture's directory, audios, JPEG and PNG are shared by all rows,
// and audioMd5s is filled before any row reads it.
class TagFormsTest : public QObject {
    Q_OBJECT

    TagForms::Fixture fixture;
    // Filled in the order of fixture.audios, so the value in a row's "encoding" column indexes
    // both lists, and survivesASave compares the saved file's stream against the entry at that
    // index.
    QStringList audioMd5s; // ffmpeg's MD5 of each audio's stream

private slots:
    // Each audio is written with an empty tag, so its stream digest is a baseline taken without
    // any ID3 data. A reading that does not start with "MD5=" fails the whole test case, because
    // every later audio comparison rests on it.
    void initTestCase()
    {
        QVERIFY(fixture.make());
        for (qsizetype i = 0; i < fixture.audios.size(); ++i) {
            // The index in the file name keeps one baseline file per audio inside the fixture
            // directory, apart from the per-row folders.
            const QString plain = fixture.dir.filePath(QStringLiteral("plain %1.mp3").arg(i));
            QVERIFY(Id3Fixtures::writeTagged(plain, QByteArray(), fixture.audios.at(i)));
            audioMd5s.append(Mp3Fixtures::audioStreamMd5(plain));
            QVERIFY(audioMd5s.last().startsWith("MD5="));
        }
    }

    // Runs after each data row of each test. The fixture's leftovers must be empty, and their
    // names are joined into the failure message so a stray file is named.
    void cleanup() { QVERIFY2(fixture.leftovers().isEmpty(), qPrintable(fixture.leftovers().join(", "))); }

    // Adds one row per case and per entry of threeWays(). Each row holds what a rename alone
    // should give. survivesASave swaps in the staged values for the tags way and drops APIC for
    // the cover way.
    void survivesASave_data()
    {
        QTest::addColumn<QByteArray>("tagBytes");
        QTest::addColumn<QStringList>("frames");   // the new file's frames after a rename only
        QTest::addColumn<Tags>("probed");          // what ffprobe reports for it
        QTest::addColumn<QStringList>("misread");  // frames TagLib reads under other names in the source
        QTest::addColumn<bool>("ffmpegReadsTheSource");
        // Index into both fixture.audios and audioMd5s.
        QTest::addColumn<int>("encoding");         // of the audio after the tag
        // A Way value stored as an int and compared against int(Way::...) in the test.
        QTest::addColumn<int>("way");

        // 17 characters repeated 12 times give 204, cut to 200 ASCII characters. With the text
        // frame's leading byte this makes the 201-byte body that the case's comment names.
        const QString longTitle = QStringLiteral("slow night drive ").repeated(12).left(200);
        // 17 × 18 = 306, cut to 300, giving the 301-byte body of the second plain-number case.
        const QString longerTitle = QStringLiteral("slow night drive ").repeated(18).left(300);
        // Mirrors the row columns except encoding and way, which the loop below adds.
        // ffmpegReadsTheSource defaults to true, so only the two extended-header-flag cases at the
        // end set it.
        struct Case {
            const char *name;
            QByteArray bytes;
            QStringList frames;
            Tags probed;
            QStringList misread;
            bool ffmpegReadsTheSource = true;
        };
        // Owner string, NUL, then binary data. It is used plainly and unsynchronised, and the
        // expected frame line is always the hex of these plain bytes, so the saved copy must hold
        // them without unsynchronisation.
        const QByteArray priv = QByteArray("owner.example") + '\0' + QByteArray::fromHex("ffe012ff0034ff");
        // Expected after the save under the RVAD id with the same bytes, so the v2.2 payload
        // carries over unchanged.
        const QByteArray rva = QByteArray::fromHex("0310000800100000");
        // "store.example" is 13 characters, so index 13 is its NUL, and the loop fills the 100 KiB
        // payload from index 14 with i * 13 cut to a char. A payload that is not uniform shows a
        // shifted or truncated copy in the hex comparison.
        QByteArray largePriv = QByteArray("store.example") + '\0' + QByteArray(100 * 1024, '\0');
        for (qsizetype i = 14; i < largePriv.size(); ++i)
            largePriv[i] = char(i * 13);
        // Per case: the tag bytes, the v2.3 frame lines expected after a rename, ffprobe's
        // expected values, and the ids TagLib reads under another name in the source, which the
        // TagLib comparison skips.
        const QList<Case> cases{
            {"v2.4 frame sizes written as plain numbers",
             // 201 = 0xC9: not a syncsafe number.
             tag(4, frame24("TIT2", utf8(longTitle), true) + frame24("TALB", utf8("Roads"), true)
                        + frame24("TPE1", utf8("Anna Lee"), true)),
             {"TIT2 [" + longTitle + "]", "TALB [Roads]", "TPE1 [Anna Lee]"},
             {{"title", longTitle}, {"album", "Roads"}, {"artist", "Anna Lee"}},
             {}},
            {"v2.4 frame sizes written as plain numbers that read as syncsafe ones too",
             // 301 = 0x12D, whose bytes read as the syncsafe number 173.
             tag(4, frame24("TIT2", utf8(longerTitle), true) + frame24("TALB", utf8("Roads"), true)
                        + frame24("TPE1", utf8("Anna Lee"), true)),
             {"TIT2 [" + longerTitle + "]", "TALB [Roads]", "TPE1 [Anna Lee]"},
             {{"title", longerTitle}, {"album", "Roads"}, {"artist", "Anna Lee"}},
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
                 // The extended header is a syncsafe size of 6, then one flag byte's count and a
                 // zero flags byte, followed by the frames.
                 const QByteArray body = syncsafe(6) + QByteArray("\x01\x00", 2) + frame24("TIT2", utf8("Night Drive"))
                     + frame24("TALB", utf8("Roads"));
                 // Header flags 0x50 announce both the extended header and the footer. The footer
                 // repeats the header with "3DI" and the same body size, so a reader scanning from
                 // the end finds the same tag.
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
            {"v2.4 user text described with a bracket first",
             // (ffmpeg's own list of tags writes it as a section heading.)
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TXXX", utf8("[odd] key") + '\0' + "one")
                        + frame24("TXXX", utf8("[CHAPTER]") + '\0' + "two") + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", "TXXX [[odd] key] [one]", "TXXX [[CHAPTER]] [two]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"[odd] key", "one"}, {"[CHAPTER]", "two"}, {"album", "Roads"}},
             {}},
            {"v2.4 user text without a description",
             // TagLib reads the first value as its description.
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TXXX", utf8("") + '\0' + "nameless")
                        + frame24("TXXX", latin1("") + '\0' + "plain") + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", "TXXX [] [nameless]", "TXXX [] [plain]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"", "nameless"}, {"album", "Roads"}},
             {"TXXX"}},
            {"v2.4 tag with a large private frame",
             // Read back by its bytes, not through ffmpeg's escaped text of it.
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("PRIV", largePriv) + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", hex("PRIV", largePriv), "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"a second tag after the first",
             tag(3, frame23("TIT2", latin1("First")) + frame23("TALB", latin1("Roads")))
                 + tag(3, frame23("TIT2", latin1("Second")) + frame23("TCOM", latin1("Cleo Park"))),
             {"TIT2 [First]", "TALB [Roads]", "TCOM [Cleo Park]"},
             {{"title", "First"}, {"album", "Roads"}, {"composer", "Cleo Park"}},
             {}},
            {"a second tag after the first, both with user texts",
             // Readers take from the second what the first does not hold.
             tag(3, frame23("TIT2", latin1("First")) + frame23("TXXX", latin1("MOOD") + '\0' + "Calm"))
                 + tag(4, frame24("TIT2", utf8("Second")) + frame24("TXXX", utf8("MOOD") + '\0' + "Wild")
                              + frame24("TXXX", utf8("TEMPO NOTE") + '\0' + "slow")),
             {"TIT2 [First]", "TXXX [MOOD] [Calm]", "TXXX [TEMPO NOTE] [slow]"},
             {{"title", "First"}, {"MOOD", "Calm"}, {"TEMPO NOTE", "slow"}},
             {}},
            {"v2.4 tag holding frames only v2.3 defines, as iTunes wrote them",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TYER", latin1("2001")) + frame24("TDAT", latin1("0503"))
                        + frame24("TIME", latin1("1230")) + frame24("TORY", latin1("1999"))
                        + frame24("TRDA", latin1("May 3rd")) + frame24("TSIZ", latin1("12345"))
                        + frame24("IPLS", latin1("producer") + '\0' + "Max Roe")),
             {"TIT2 [Night Drive]", "TDRC [2001-03-05T12:30]", "TDOR [1999]", "TRDA [May 3rd]", "TSIZ [12345]",
              "IPLS [producer|Max Roe]"},
             {{"title", "Night Drive"}, {"date", "2001-03-05 12:30"}, {"TORY", "1999"}, {"TRDA", "May 3rd"},
              {"TSIZ", "12345"}},
             // (TagLib reads them under their v2.4 names in a v2.3 tag.)
             {"TYER", "TDAT", "TIME", "TORY", "TRDA", "TSIZ", "IPLS"}},
            {"v2.4 tag with its date and, beside it, the year as v2.3 writes it",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TDRC", utf8("2001-05-03"))
                        + frame24("TYER", latin1("2001"))),
             {"TIT2 [Night Drive]", "TDRC [2001-05-03]"},
             {{"title", "Night Drive"}},
             {"TYER"}},
            {"v2.4 tag with a recording date and, after it, a release date",
             // (ffmpeg shows the release date for the source, the year for
             // the copy.)
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TDRC", utf8("2001-05-03"))
                        + frame24("TDRL", utf8("2002-03-04"))),
             {"TIT2 [Night Drive]", "TDRC [2001-05-03]", "TDRL [2002-03-04]"},
             {{"title", "Night Drive"}, {"date", "2001-05-03"}},
             {}},
            {"v2.4 original release date as a full date",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TDOR", utf8("2001-04-02"))),
             {"TIT2 [Night Drive]", "TDOR [2001]"},
             {{"title", "Night Drive"}, {"TORY", "2001"}},
             // (v2.3 holds its year.)
             {"TDOR"}},
            {"v2.4 involved people beside an IPLS of v2.3",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TIPL", utf8("producer") + '\0' + "Max Roe")
                        + frame24("IPLS", utf8("mix") + '\0' + "Ida Sol")),
             {"TIT2 [Night Drive]", "IPLS [producer|Max Roe|mix|Ida Sol]"},
             {{"title", "Night Drive"}},
             {"TIPL", "IPLS"}},
            {"v2.2 tag with a picture",
             tag(2, frame22("TT2", latin1("Night Drive")) + frame22("PIC", QByteArray("\0JPG\x03\0", 6) + fixture.jpeg)),
             {"TIT2 [Night Drive]", "APIC image/jpeg 3 [] " + md5(fixture.jpeg)},
             {{"title", "Night Drive"}},
             {}},
            // ffmpeg takes the first frame for an extended header that runs
            // past the tag and reads nothing; TagLib and mutagen read every
            // frame.
            {"v2.4 extended-header flag without an extended header",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TALB", utf8("Roads")), char(0x40)),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {},
             false},
            {"v2.3 extended-header flag without an extended header",
             tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("TALB", latin1("Roads")), char(0x40)),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {},
             false},
        };
        // Counts cases, not rows, so all three ways of one case share an audio, and case k uses
        // audio k modulo the number of audios.
        int encoding = 0;
        for (const Case &c : cases) {
            // Each tag before another encoding's audio.
            const int e = encoding++ % int(fixture.audios.size());
            // Each (way, name) pair becomes a row named "case, way", so a failure shows both.
            for (const auto &[way, wayName] : threeWays())
                QTest::addRow("%s, %s", c.name, wayName)
                    << c.bytes << c.frames << c.probed << c.misread << c.ffmpegReadsTheSource << e << int(way);
        }
    }

    // Writes the row's tag before its audio, checks ffprobe's reading of the source, and saves one
    // way. It then checks the written v2.3 frames, ffprobe's and TagLib's readings of the result,
    // the audio's digest and bytes, and whether the source still exists.
    void survivesASave()
    {
        QFETCH(QByteArray, tagBytes);
        QFETCH(QStringList, frames);
        QFETCH(Tags, probed);
        QFETCH(QStringList, misread);
        QFETCH(bool, ffmpegReadsTheSource);
        QFETCH(int, encoding);
        QFETCH(int, way);
        // Chosen by the row's encoding, so the audio and its baseline digest always match.
        const QByteArray &audio = fixture.audios.at(encoding);
        // The folder lives under the fixture directory and is removed when the row ends, before
        // cleanup checks for leftovers.
        QTemporaryDir folder(fixture.dir.filePath("save-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tagBytes, audio));
        // What the other readers see in the source.
        const Tags sourceProbed = formatTags(source);
        // (ffmpeg misreads an unsynchronised v2.3 tag, names v2.2 frames and
        // dates otherwise, and reads the original year of v2.3 under its own
        // name.)
        const bool unsynchronised = tagBytes.at(3) == 3 && (tagBytes.at(5) & 0x80);
        // Byte 3 is the tag's major version and byte 5 its flags, so the v2.3 unsynchronisation
        // case has a 3 there and the 0x80 bit set, and the loop compares nothing for it. The
        // skipped keys are those the comment above says ffmpeg reads otherwise in the source. They
        // are still checked after the save.
        for (auto it = probed.begin(); it != probed.end() && !unsynchronised && ffmpegReadsTheSource; ++it)
            if (it.key() != "TEXT" && it.key() != "TOPE" && it.key() != "composer" && it.key() != "comment"
                && it.key() != "date" && it.key() != "TORY")
                QCOMPARE(sourceProbed.value(it.key()), it.value());
        // For the two cases with an extended-header flag and no extended header, ffmpeg is
        // expected to read no title at all.
        if (!ffmpegReadsTheSource)
            QVERIFY(!sourceProbed.contains("title"));
        // Read before the save, because the tags and cover ways overwrite the source.
        const QStringList sourceTaglib = taglibFrames(source);

        // Only the rename way writes a new path. The tags and cover ways save over the source.
        const QString destination = way == int(Way::rename) ? folder.filePath("Renamed.mp3") : source;
        std::optional<CoverMatch> cover;
        // Only PNG data is staged, yet the written APIC is expected below as image/jpeg, type 3,
        // described "Album cover".
        if (way == int(Way::cover))
            cover = CoverMatch{.data = fixture.coverPng};
        // The last argument is true only for the tags way, so rename and cover keep the source's
        // text values.
        QVERIFY_SAVED(cover, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), newTags(),
                      way == int(Way::tags));

        // Ids whose source frames the save replaces. TagLib's source readings with these ids are
        // not expected afterwards.
        QStringList replaced;
        if (way == int(Way::tags)) {
            // The six ids the save writes. Their source lines leave the expected frames, the
            // staged values take their place, and the matching ffprobe keys are swapped the same
            // way.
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
        // Every way writes ID3v2.3, whether the source tag was v2.2, v2.3 or v2.4, or two tags one
        // after another.
        QCOMPARE(written->version, 3);
        QStringList got = written->frames;
        // Exactly one APIC remains. In the v2.2 picture case the source's JPEG is therefore
        // replaced, not kept beside the new cover.
        if (way == int(Way::cover)) {
            replaced = {"APIC"};
            frames = without(frames, {"APIC"});
            const QStringList pictures = got.filter(QRegularExpression("^APIC "));
            QCOMPARE(pictures.size(), 1);
            QVERIFY2(pictures.first().startsWith("APIC image/jpeg 3 [Album cover] "), qPrintable(pictures.first()));
            got = without(got, {"APIC"});
        }
        // Both sides are sorted, so frame order is not checked, only the set of lines.
        QCOMPARE(sorted(got), sorted(frames));

        // ffprobe reads every value back.
        const Tags after = formatTags(destination);
        // Every expected ffprobe value must now match, including those skipped for the source.
        for (auto it = probed.begin(); it != probed.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());

        // TagLib reads back every frame it read in the source, as it read it.
        const QStringList afterTaglib = taglibFrames(destination);
        for (const QString &frame : sourceTaglib) {
            const QString id = frame.left(4);
            // Skips replaced ids and ids TagLib reads under another name in the source. Every
            // other TagLib reading must come back identical.
            if (replaced.contains(id) || misread.contains(id) || (way == int(Way::tags) && id == "TDRC"))
                continue;
            // The message shows the missing frame and all of TagLib's readings after the save.
            QVERIFY2(afterTaglib.contains(frame), qPrintable(frame + " | " + afterTaglib.join(" | ")));
        }
        // The decoded stream must match the baseline, and the raw bytes after the leading tags
        // must equal the row's audio exactly, so nothing is added, trimmed or appended at the end.
        QCOMPARE(Mp3Fixtures::audioStreamMd5(destination), audioMd5s.at(encoding));
        const QByteArray bytes = contents(destination);
        QVERIFY(bytes.mid(leadingTagsSize(bytes)) == audio);
        // A rename leaves no source behind. The in-place ways keep the file at its path.
        QCOMPARE(QFile::exists(source), way != int(Way::rename));
    }

    // The header declares a syncsafe tag size of 200 MiB, far past the end of the written file.
    // The check runs for both an in-place save and a renamed one.
    void damagedTagSize_data()
    {
        QTest::addColumn<QByteArray>("tagBytes");
        QTest::addColumn<bool>("rename");
        // "ID3", version 3, revision 0, no flags, then the size and one title frame.
        const QByteArray past = QByteArray("ID3\x03\x00\x00", 6) + syncsafe(200 * 1024 * 1024)
            + frame23("TIT2", latin1("Night Drive"));
        QTest::newRow("tag size past the end of the file, in place") << past << false;
        QTest::newRow("tag size past the end of the file, renamed") << past << true;
    }

    // For both updateTags values, commit must throw TunelarchError with a fixed message.
    // Afterwards the source's bytes must be unchanged, and the folder must hold only Song.mp3.
    void damagedTagSize()
    {
        // A clear message, never a left-over system error; the file as it was.
        QFETCH(QByteArray, tagBytes);
        QFETCH(bool, rename);
        QTemporaryDir folder(fixture.dir.filePath("damaged-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tagBytes, fixture.audios.first()));
        // The file's bytes are kept before any save attempt, to compare after both attempts.
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        const QString destination = rename ? folder.filePath("Renamed.mp3") : source;
        // Tried without and with new tags, and never with a cover.
        for (bool updateTags : {false, true}) {
            try {
                ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                                       newTags(), updateTags);
                // Reached only if commit returns instead of throwing.
                QFAIL("a file with a damaged tag was saved");
            } catch (const TunelarchError &error) {
                QCOMPARE(error.message(), QStringLiteral("The file's tag is damaged."));
            }
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // QDir::Hidden lists dot-named files too, so a temporary left by a failed save would show
        // up here.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }
};

// Runs every private slot without a GUI application.
QTEST_GUILESS_MAIN(TagFormsTest)
#include "tst_tagforms.moc"
