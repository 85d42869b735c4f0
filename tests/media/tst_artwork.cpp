/*
 * Writes MP3 files with embedded pictures of many sizes and codecs into a temporary folder, then
 * checks what ArtworkService::embeddedArtwork extracts from them and what
 * ArtworkService::artworkHealth says about each picture. initTestCase must run first, because
 * every later slot reads the files it wrote, found by case name through fileFor. The case table
 * drives both those files and the expected verdicts. Other slots store raw bytes (padded, cut
 * short or corrupted JPEG, PNG and GIF) as pictures and check that refused pictures yield nothing
 * while accepted ones come back byte for byte. cleanup resets the tool folders after each slot.
 */
#include "media/Artwork.h"
#include "media/Shell.h"

#include "Mp3Fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

using Mp3Fixtures::Picture;
using Mp3Fixtures::PictureCodec;
using Mp3Fixtures::Spec;

namespace {

// One generated file per row: the name is both its file name and its data tag, a null picture
// means none is stored, and health is the verdict expected for it.
struct Case {
    const char *name;
    std::optional<Picture> picture;
    ArtworkHealth health;
};

const QList<Case> &cases()
{
    // Static, so initTestCase and health_data walk the same rows in the same order, and names map
    // to the same files.
    static const QList<Case> list{
        {"no picture", std::nullopt, {false, true}},
        {"500 yuvj420p", Picture{500, 500}, {false, false}},
        {"600x576 is square", Picture{600, 576}, {false, false}},
        {"600x575 is not square", Picture{600, 575}, {true, true}},
        {"399 is too small", Picture{399, 399}, {true, true}},
        {"400 is big enough", Picture{400, 400}, {false, false}},
        {"1200 is at most the limit", Picture{1200, 1200}, {false, false}},
        {"1201 is too big", Picture{1201, 1201}, {true, false}},
        // Far larger than the decoder would allocate by default, yet well
        // within the 15 MiB cap: a valid cover, not "no artwork".
        {"6000 JPEG is artwork", Picture{6000, 6000}, {true, false}},
        {"6000 PNG is artwork", Picture{6000, 6000, PictureCodec::png}, {true, false}},
        {"1000 PNG", Picture{1000, 1000, PictureCodec::png}, {true, false}},
        {"1000 yuvj444p", Picture{1000, 1000, PictureCodec::jpeg, QStringLiteral("yuvj444p")}, {true, false}},
    };
    return list;
}

// CRC-32 as PNG chunks carry it.
quint32 crc32(const QByteArray &data)
{
    // Reflected CRC-32 with polynomial 0xEDB88320, starting from all ones and inverted at the end.
    // The expression 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so
    // the polynomial is XORed in without a branch.
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Where a JPEG's entropy-coded data starts (after its start-of-scan header).
qsizetype scanStart(const QByteArray &jpeg)
{
    // The two bytes after the FF DA marker are the header's big-endian length, which counts
    // themselves. A marker at 600 with length 12 gives 600 + 2 + 12 = 614, the first entropy-coded
    // byte.
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    return sos < 0 ? -1 : sos + 2 + (quint8(jpeg[sos + 2]) << 8 | quint8(jpeg[sos + 3]));
}

} // namespace

// Lets ArtworkHealth serve as a QTest column type and in QFETCH.
Q_DECLARE_METATYPE(ArtworkHealth)

class ArtworkTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // For example, "399 is too small" becomes "<dir>/399 is too small.mp3".
    QString fileFor(const QString &name) const { return dir.filePath(name + QStringLiteral(".mp3")); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Every case file at once: ffmpeg starts slowly.
        const QList<bool> made = QtConcurrent::blockingMapped(cases(), [this](const Case &c) {
            Spec spec;
            spec.picture = c.picture;
            return Mp3Fixtures::writeMp3(fileFor(QString::fromUtf8(c.name)), spec);
        });
        // Later slots read these files, so any write that failed stops the whole test case here.
        QVERIFY(!made.contains(false));
    }

    // Runs after each slot, so the narrowed tool folder set in missingTools does not carry into
    // later slots even if missingTools fails partway.
    void cleanup() { Shell::setToolFoldersForTesting({}); }

    void health_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("hasPicture");
        QTest::addColumn<ArtworkHealth>("expected");
        for (const Case &c : cases())
            QTest::newRow(c.name) << fileFor(QString::fromUtf8(c.name)) << c.picture.has_value() << c.health;
    }

    void health()
    {
        QFETCH(QString, file);
        QFETCH(bool, hasPicture);
        QFETCH(ArtworkHealth, expected);
        const QUrl url = QUrl::fromLocalFile(file);
        const std::optional<QByteArray> artwork = ArtworkService::embeddedArtwork(url);
        // The "no picture" row expects no bytes here; that absent value is then passed on and
        // still judged below.
        QCOMPARE(artwork.has_value(), hasPicture);
        const ArtworkHealth health = ArtworkService::artworkHealth(url, artwork);
        QCOMPARE(health.requiresRewrite, expected.requiresRewrite);
        QCOMPARE(health.needsReplacement, expected.needsReplacement);
    }

    void extractsTheStoredBytes()
    {
        const QByteArray jpeg = Mp3Fixtures::image(Picture{450, 450});
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        Spec spec;
        spec.rawFrames = {{"title", "Raw"}};
        spec.rawPicture = jpeg;
        const QString path = dir.filePath("raw.mp3");
        QVERIFY(Mp3Fixtures::writeMp3(path, spec));
        QCOMPARE(ArtworkService::embeddedArtwork(QUrl::fromLocalFile(path)), std::optional<QByteArray>(jpeg));
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // The limit is inclusive: exactly largestArtworkBytes is kept, one byte more is refused.
        QTest::newRow("exactly 15 MiB") << ArtworkService::largestArtworkBytes << true;
        QTest::newRow("one byte more") << ArtworkService::largestArtworkBytes + 1 << false;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        // A real JPEG padded after its end marker: decoders stop at the marker.
        QByteArray picture = Mp3Fixtures::image(Picture{500, 500});
        QVERIFY(!picture.isEmpty());
        // Zeros fill the picture up to exactly the row's size. For 15 MiB that is 15728640 bytes
        // minus the JPEG's own length.
        picture.append(QByteArray(size - picture.size(), '\0'));
        Spec spec;
        spec.rawFrames = {{"title", "Big"}};
        spec.rawPicture = picture;
        const QString path = dir.filePath("big.mp3");
        QVERIFY(Mp3Fixtures::writeMp3(path, spec));
        const std::optional<QByteArray> artwork = ArtworkService::embeddedArtwork(QUrl::fromLocalFile(path));
        QCOMPARE(artwork.has_value(), accepted);
        // Accepted bytes come back whole, padding included.
        if (accepted)
            QCOMPARE(artwork->size(), size);
    }

    void unreadablePictures()
    {
        const QUrl good = QUrl::fromLocalFile(fileFor("500 yuvj420p"));
        // A three-byte JPEG start and an empty array both get the verdict the no-picture row
        // expects, even though the file itself is a good case file.
        QCOMPARE(ArtworkService::artworkHealth(good, QByteArray("\xFF\xD8\xFF")), (ArtworkHealth{false, true}));
        QCOMPARE(ArtworkService::artworkHealth(good, QByteArray()), (ArtworkHealth{false, true}));

        // Bytes that are not an image at all, stored as a picture.
        Spec spec;
        spec.rawFrames = {{"title", "Noise"}};
        spec.rawPicture = QByteArray(5000, 'x');
        const QString noise = dir.filePath("noise.mp3");
        QVERIFY(Mp3Fixtures::writeMp3(noise, spec));
        // Five thousand 'x' bytes stored as a picture are refused instead of returned.
        QCOMPARE(ArtworkService::embeddedArtwork(QUrl::fromLocalFile(noise)), std::nullopt);

        const QString garbage = dir.filePath("garbage.mp3");
        QVERIFY(Mp3Fixtures::writeGarbage(garbage));
        const QUrl url = QUrl::fromLocalFile(garbage);
        QCOMPARE(ArtworkService::embeddedArtwork(url), std::nullopt);
        QCOMPARE(ArtworkService::artworkHealth(url, std::nullopt), (ArtworkHealth{false, true}));
    }


    void brokenBodies_data()
    {
        // Each has a header that reads as a picture of a good size; only the
        // data behind it shows whether the picture is whole.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ArtworkHealth>("health");
        const QByteArray jpeg = Mp3Fixtures::image(Picture{600, 600});
        // Leaves at least 1000 bytes of scan data, so the overwrite has room and the cut at scan +
        // 300 falls inside the data.
        const qsizetype scan = scanStart(jpeg);
        QVERIFY(scan > 0 && scan + 1000 < jpeg.size());
        QByteArray garbageScan = jpeg;
        // Stops two bytes short of the end so the JPEG's final two bytes stay as they were.
        for (qsizetype i = scan; i < jpeg.size() - 2; ++i)
            garbageScan[i] = char((i * 7919 + 13) % 255); // never 0xFF, so no marker
        const QByteArray png = Mp3Fixtures::image(Picture{600, 600, PictureCodec::png});
        const qsizetype idat = png.indexOf("IDAT");
        QVERIFY(idat > 4);
        // The four bytes before "IDAT" are the chunk's big-endian data length. The data starts at
        // idat + 4, and its CRC follows at idat + 4 + dataSize.
        const qsizetype dataSize = qsizetype(quint8(png[idat - 4])) << 24 | quint8(png[idat - 3]) << 16
            | quint8(png[idat - 2]) << 8 | quint8(png[idat - 1]);
        QByteArray badCrc = png;
        // XORs one byte in the middle of the chunk's data, so the stored CRC no longer matches.
        badCrc[idat + 4 + dataSize / 2] = char(badCrc[idat + 4 + dataSize / 2] ^ 0x5A);
        QByteArray badData = badCrc; // the same change with a checksum that fits it
        // The CRC covers the chunk's type and data, hence the range from idat of 4 + dataSize
        // bytes; it is written back big-endian over the old one.
        const quint32 crc = crc32(badData.mid(idat, 4 + dataSize));
        for (int i = 0; i < 4; ++i)
            badData[idat + 4 + dataSize + i] = char(crc >> (24 - 8 * i));
        // A GIF's screen and image of 4400 x 4400 with no image data behind.
        const QByteArray tinyGif = QByteArray("GIF89a\x30\x11\x30\x11\x00\x00\x00"
                                              "\x2c\x00\x00\x00\x00\x30\x11\x30\x11\x00\x02\x02\x44\x01\x00\x3b",
                                              29);
        QByteArray gif;
        // ffmpeg renders one 500 x 500 test frame as a GIF to standard output, so the whole-GIF
        // row has a real image.
        QVERIFY(Mp3Fixtures::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "testsrc=s=500x500:d=0.04", "-frames:v", "1", "-f", "gif", "pipe:1"},
                                     &gif)
                == 0);
        QVERIFY(gif.startsWith("GIF"));

        // Broken bodies get the same verdict as no picture at all.
        const ArtworkHealth broken{false, true};
        QTest::newRow("JPEG whose scan data is garbage") << garbageScan << broken;
        QTest::newRow("JPEG cut short in its scan data") << jpeg.left(scan + 300) << broken;
        QTest::newRow("PNG whose data chunk fails its CRC") << badCrc << broken;
        QTest::newRow("PNG whose data chunk does not inflate") << badData << broken;
        QTest::newRow("29-byte GIF claiming 4400 x 4400") << tinyGif << broken;
        // The same kinds whole.
        QTest::newRow("whole JPEG") << jpeg << ArtworkHealth{false, false};
        QTest::newRow("whole PNG") << png << ArtworkHealth{true, false};
        QTest::newRow("whole GIF") << gif << ArtworkHealth{true, false};
    }

    void brokenBodies()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ArtworkHealth, health);
        QBuffer buffer(&bytes);
        // Each row's header alone yields a valid size, so the verdicts below rest on the body.
        QVERIFY(QImageReader(&buffer).size().isValid());
        // The stream test looks at a file whose stream is a 4:2:0 MJPEG, so
        // a whole square JPEG of these bytes passes it.
        const QUrl file = QUrl::fromLocalFile(fileFor("600x575 is not square"));
        QCOMPARE(ArtworkService::artworkHealth(file, bytes), health);

        Spec spec;
        spec.rawFrames = {{"title", "Stored"}};
        spec.rawPicture = bytes;
        // One file per data tag, so rows do not overwrite each other's file.
        const QString stored = dir.filePath(QStringLiteral("stored %1.mp3").arg(QTest::currentDataTag()));
        QVERIFY(Mp3Fixtures::writeMp3(stored, spec));
        const std::optional<QByteArray> extracted = ArtworkService::embeddedArtwork(QUrl::fromLocalFile(stored));
        // Extraction succeeds exactly when the verdict is not the broken one, and extracted bytes
        // match what was stored.
        QCOMPARE(extracted.has_value(), health != (ArtworkHealth{false, true}));
        if (extracted)
            QCOMPARE(*extracted, bytes);
    }

    void missingTools()
    {
        const QUrl good = QUrl::fromLocalFile(fileFor("500 yuvj420p"));
        const std::optional<QByteArray> artwork = ArtworkService::embeddedArtwork(good);
        QVERIFY(artwork.has_value());

        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        // Only ffmpeg is linked into the new folder, and the tool folders are narrowed to it, so
        // ffprobe cannot be found.
        QVERIFY(QFile::link(*Shell::executable("ffmpeg"), tools.filePath("ffmpeg")));
        Shell::setToolFoldersForTesting({tools.path() + "/"});
        // Without ffprobe the stream test fails, so a fine picture needs a rewrite.
        QCOMPARE(ArtworkService::artworkHealth(good, artwork), (ArtworkHealth{true, false}));
        // Extraction still works with ffmpeg alone.
        QVERIFY(ArtworkService::embeddedArtwork(good).has_value());

        QVERIFY(QFile::remove(tools.filePath("ffmpeg")));
        // With ffmpeg removed as well, nothing is extracted from the same good file.
        QCOMPARE(ArtworkService::embeddedArtwork(good), std::nullopt);
    }
};

// Builds a QCoreApplication-based main, so the tests run without a display.
QTEST_GUILESS_MAIN(ArtworkTest)
#include "tst_artwork.moc"
