// Where the audio of an MP3 file begins and ends: stray bytes before its
// first frame, frames cut short, and tags or bytes that look like tags or
// like frames at its end, each saved three ways (new name only, new tags,
// new cover). The audio comes back byte for byte, every packet ffprobe
// reads in it as it was; bytes that only look like a tag inside the audio
// are audio, and so is a tag (or what reads as one after stray bytes) in
// which ffmpeg reads frames; a tag after the audio takes the new values; and
// every reader reads what was staged.

#include "FileEnds.h"
#include "Mp3Fixtures.h"
#include "TagForms.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace TagForms;

class AudioEndsTest : public QObject {
    Q_OBJECT

    TagForms::Fixture fixture;
    QList<FileEnds::Audio> audios;

    // The first audio from `preferred` on whose last frame is longer than
    // `bytes`.
    const FileEnds::Audio &withLastFrameOver(int bytes, int preferred) const
    {
        for (qsizetype i = 0; i < audios.size(); ++i) {
            const FileEnds::Audio &audio = audios.at((preferred + i) % audios.size());
            if (audio.lastFrame().size() > bytes)
                return audio;
        }
        return audios.first();
    }

    // The first audio from `preferred` on whose last frame is at most
    // `bytes` long.
    const FileEnds::Audio &withLastFrameUnder(int bytes, int preferred) const
    {
        for (qsizetype i = 0; i < audios.size(); ++i) {
            const FileEnds::Audio &audio = audios.at((preferred + i) % audios.size());
            if (audio.lastFrame().size() <= bytes)
                return audio;
        }
        return audios.first();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.make());
        audios = FileEnds::audios(fixture.audios);
        QVERIFY(!audios.isEmpty());
    }

    void cleanup() { QVERIFY2(fixture.leftovers().isEmpty(), qPrintable(fixture.leftovers().join(", "))); }

    void theAudioStaysAsItWas_data()
    {
        QTest::addColumn<QByteArray>("lead");
        QTest::addColumn<QByteArray>("audio");
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<bool>("endTags"); // the tags at the end take the new values
        QTest::addColumn<int>("way");
        const QByteArray v1 = id3v1Tag("Old Title", "Old Artist", "Old Album", "1999", "From the first pressing", 7, 8);
        QByteArray junk(300, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char(i * 37 + 11);
        // Bytes that read as frame headers here and there, of layers and
        // rates the audio has not, as a damaged file's do.
        const auto headerLike = [](quint32 seed) {
            static const char pieces[] = {'\xFF', '\xFB', '\x90', '\0', '\x44'};
            QByteArray out(5000, '\0');
            for (char &c : out) {
                seed = (seed * 1103515245u + 12345u) & 0x7fffffffu;
                c = pieces[(seed >> 16) % 5];
            }
            return out;
        };

        struct Row {
            QString name;
            QByteArray lead, audio, end;
            bool endTags;
        };
        QList<Row> rows;
        const auto add = [&](const char *name, const FileEnds::Audio &audio, const QByteArray &lead,
                             const QByteArray &bytes, const QByteArray &end, bool endTags) {
            rows.append({QString::fromLatin1(name) + QStringLiteral(", ") + audio.encoding.name(), lead, bytes, end,
                         endTags});
        };
        {
            const FileEnds::Audio &a = audios.at(5);
            add("a frame cut short at the end", a, {}, a.bytes, a.lastFrame().left(40), false);
        }
        {
            // Its length runs past the end of the file: the tag after it is
            // wholly after the audio.
            const FileEnds::Audio &a = withLastFrameOver(400, 1);
            add("a frame cut short, then an ID3v1 tag", a, {}, a.bytes, a.lastFrame().left(100) + v1, true);
        }
        {
            // Its length ends inside what reads as an ID3v1 tag: ffmpeg reads
            // it as a whole frame, the tag's first bytes in it, though the
            // encoder's header counts the frames before it and the stream's
            // bytes end where it begins; so those bytes stay as they are.
            const FileEnds::Audio &a = audios.at(0);
            const QByteArray partial = a.lastFrame().chopped(100);
            add("a frame cut short, its length running into an ID3v1 tag", a, {}, a.bytes + partial + v1.left(100),
                v1.mid(100), false);
        }
        {
            // The same without an encoder's header.
            const FileEnds::Audio &a = audios.at(7);
            const QByteArray partial = a.lastFrame().chopped(100);
            add("a frame cut short, its length running into an ID3v1 tag", a, {}, a.bytes + partial + v1.left(100),
                v1.mid(100), false);
        }
        {
            // The last 128 bytes begin with "TAG" inside the last frame.
            const FileEnds::Audio &a = withLastFrameOver(140, 1);
            add("TAG inside the last frame, zero padding after it", a, {},
                FileEnds::overwritten(a.bytes, a.bytes.size() + 20 - 128, "TAG"), QByteArray(20, '\0'), false);
        }
        {
            // The same after stray bytes before the last frame.
            const FileEnds::Audio &a = withLastFrameOver(140, 1);
            const qint64 last = a.frames.last().first;
            const QByteArray planted = FileEnds::overwritten(a.bytes, a.bytes.size() + 20 - 128, "TAG");
            add("stray bytes before the last frame, TAG inside it", a, {},
                planted.left(last) + junk.left(7) + planted.mid(last), QByteArray(20, '\0'), false);
        }
        {
            const FileEnds::Audio &a = withLastFrameOver(140, 2);
            add("TAG and a title inside the last frame, which ends the file", a, {},
                FileEnds::overwritten(a.bytes, a.bytes.size() - 128, "TAGOld Title"), {}, false);
        }
        {
            // An APE tag's item and footer inside the last frame.
            const FileEnds::Audio &a = withLastFrameOver(100, 6);
            const QByteArray fake = apeTag({{"Title", "Old"}}, false);
            add("an APE tag inside the last frame", a, {},
                FileEnds::overwritten(a.bytes, a.bytes.size() - fake.size(), fake), {}, false);
        }
        {
            // A frame header in the title field whose frame ends with the tag:
            // ffmpeg reads it as a frame, so the tag stays as it is.
            const FileEnds::Audio &a = audios.at(0);
            QByteArray v1WithHeader = v1;
            v1WithHeader.replace(24, 4, QByteArray("\xFF\xFB\x10\xC4", 4));
            add("an ID3v1 tag holding a frame that ends the file", a, {}, a.bytes + v1WithHeader, {}, false);
        }
        {
            // ffmpeg reads the frames inside the APE tag as audio: the tag
            // stays as it is, the ID3v1 tag after it takes the new values.
            const FileEnds::Audio &a = audios.at(3);
            const QByteArray frames = a.bytes.mid(a.frames.at(4).first, a.frames.at(7).first - a.frames.at(4).first);
            add("an APE tag holding frames, then an ID3v1 tag", a, {},
                a.bytes
                    + apeTag({{"Title", "Old Title"}}, true,
                             {{"Cover Art (Front)", "cover.jpg" + QByteArray(1, '\0') + frames}}),
                v1, true);
        }
        {
            const FileEnds::Audio &a = audios.at(4);
            const QByteArray frames = a.bytes.mid(a.frames.at(4).first, a.frames.at(7).first - a.frames.at(4).first);
            add("a Lyrics3 block holding frames, then an ID3v1 tag", a, {}, a.bytes, lyrics3(frames) + v1, true);
        }
        // Stray bytes after the audio that read as a tag at the end, with
        // the last whole frames after them: ffmpeg reads those frames, so
        // nothing is written over them, and no tag there takes new values.
        {
            // "TAG" 128 bytes before the end, right after the frames before
            // it or after more stray bytes; the last frame within those bytes.
            const FileEnds::Audio &noHeader = withLastFrameUnder(125, 11);
            const FileEnds::Audio &withHeader = withLastFrameUnder(125, 9);
            const auto lookAlike = [](const FileEnds::Audio &a) {
                return "TAG" + QByteArray(125 - a.lastFrame().size(), '\0');
            };
            const qint64 last = noHeader.frames.last().first;
            add("TAG 128 bytes before the end, then the last frame", noHeader, {},
                noHeader.bytes.left(last) + lookAlike(noHeader) + noHeader.bytes.mid(last), {}, false);
            const qint64 lastWithHeader = withHeader.frames.last().first;
            add("stray bytes, TAG among them 128 bytes before the end, then the last frame", withHeader, {},
                withHeader.bytes.left(lastWithHeader) + junk.left(7) + lookAlike(withHeader)
                    + withHeader.bytes.mid(lastWithHeader),
                {}, false);
        }
        {
            // An APE tag after stray bytes, its cover item holding the last
            // frame; and holding the last three, with an ID3v1 tag after it,
            // which takes the new values.
            const auto apeHoldingTheLast = [&](const FileEnds::Audio &a, qsizetype frames) {
                const qint64 from = a.frames.at(a.frames.size() - frames).first;
                return a.bytes.left(from) + junk.left(7)
                    + apeTag({{"Title", "Old Title"}}, true,
                             {{"Cover Art (Front)", "cover.jpg" + QByteArray(1, '\0') + a.bytes.mid(from)}});
            };
            add("stray bytes, then an APE tag holding the last frame", audios.at(6), {},
                apeHoldingTheLast(audios.at(6), 1), {}, false);
            add("stray bytes, an APE tag holding the last three frames, then an ID3v1 tag", audios.at(10), {},
                apeHoldingTheLast(audios.at(10), 3), v1, true);
        }
        {
            // The same with a Lyrics3 block holding the last two frames.
            const FileEnds::Audio &a = audios.at(2);
            const qint64 from = a.frames.at(a.frames.size() - 2).first;
            add("stray bytes, a Lyrics3 block holding the last two frames, then an ID3v1 tag", a, {},
                a.bytes.left(from) + junk.left(7) + lyrics3(a.bytes.mid(from)), v1, true);
        }
        add("stray bytes before the first frame", audios.at(0), junk, audios.at(0).bytes, {}, false);
        add("stray bytes before the first frame", audios.at(6), junk, audios.at(6).bytes, {}, false);
        add("bytes that read as frames before the first frame", audios.at(1), headerLike(1), audios.at(1).bytes, {},
            false);
        add("bytes that read as frames of another layer before the first frame", audios.at(1), headerLike(3),
            audios.at(1).bytes, {}, false);
        add("zero padding before the encoder's header", audios.at(9), QByteArray(300, '\0'), audios.at(9).bytes, {},
            false);
        add("the end of a frame before the first frame", audios.at(12), audios.at(12).lastFrame().mid(10),
            audios.at(12).bytes, {}, false);

        for (const Row &row : rows)
            for (const auto &[way, wayName] : threeWays())
                QTest::addRow("%s, %s", qPrintable(row.name), wayName)
                    << row.lead << row.audio << row.end << row.endTags << int(way);
    }

    void theAudioStaysAsItWas()
    {
        QFETCH(QByteArray, lead);
        QFETCH(QByteArray, audio);
        QFETCH(QByteArray, end);
        QFETCH(bool, endTags);
        QFETCH(int, way);
        QTemporaryDir folder(fixture.dir.filePath("audio-XXXXXX"));
        QVERIFY(folder.isValid());
        FileEnds::saveAndCheck(folder.path(), lead, audio, end, endTags, Way(way), fixture.coverPng);
    }
};

QTEST_GUILESS_MAIN(AudioEndsTest)
#include "tst_audioends.moc"
