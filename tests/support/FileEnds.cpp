#include "FileEnds.h"

#include "Id3Fixtures.h"
#include "Saves.h"

#include "media/TagCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace FileEnds {

using namespace TagForms;

QByteArray Audio::lastFrame() const
{
    return frames.isEmpty() ? QByteArray() : bytes.mid(frames.last().first, frames.last().second);
}

QList<Audio> audios(const QList<QByteArray> &made)
{
    const QList<Mp3Fixtures::Encoding> encodings = Mp3Fixtures::encodings();
    if (made.size() != encodings.size())
        return {};
    QTemporaryDir dir;
    QList<Audio> out;
    for (qsizetype i = 0; i < made.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.mp3").arg(i));
        if (!Id3Fixtures::writeTagged(path, QByteArray(), made.at(i)))
            return {};
        Audio audio{encodings.at(i), made.at(i), Mp3Fixtures::audioFrames(path)};
        if (audio.frames.size() < 10)
            return {};
        out.append(audio);
    }
    return out;
}

QByteArray overwritten(QByteArray audio, qint64 offset, const QByteArray &bytes)
{
    audio.replace(offset, bytes.size(), bytes);
    return audio;
}

void saveAndCheck(const QString &folder, const QByteArray &lead, const QByteArray &audio, const QByteArray &end,
                  bool endTagsTakeNewValues, Way way, const QByteArray &coverImage)
{
    const QByteArray oldTag = tag(3, frame23("TIT2", latin1("Old Title")) + frame23("TPE1", latin1("Old Artist")));
    const QString source = folder + QStringLiteral("/Song.mp3");
    QVERIFY(Id3Fixtures::writeTagged(source, QByteArray(), oldTag + lead + audio + end));
    Readings reference = readingsOf(source);
    if (!lead.isEmpty()) {
        // What the file reads as without the bytes before its first frame.
        const QString without = folder + QStringLiteral("/Without.mp3");
        QVERIFY(Id3Fixtures::writeTagged(without, QByteArray(), oldTag + audio + end));
        const Readings before = reference;
        reference = readingsOf(without);
        QCOMPARE(before.probed, reference.probed);
        QVERIFY(QFile::remove(without));
    }
    QVERIFY(reference.samples > 0);

    const QString destination = way == Way::rename ? folder + QStringLiteral("/Renamed.mp3") : source;
    std::optional<CoverMatch> cover;
    if (way == Way::cover)
        cover = CoverMatch{.data = coverImage};
    if (way == Way::tagsAndCover)
        cover = coverWithIds(coverImage);
    QVERIFY_SAVED(cover, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), newTags(),
                  way == Way::tags || way == Way::tagsAndCover);

    const QByteArray written = contents(destination);
    const qint64 at = leadingTagsSize(written);
    QVERIFY2(written.mid(at, audio.size()) == audio, "the audio is not the source's, byte for byte");
    if (!endTagsTakeNewValues)
        QVERIFY2(written.mid(at + audio.size()) == end, "what follows the audio is not the source's, byte for byte");

    const Readings after = readingsOf(destination);
    // The save read the new file as ffprobe does.
    QCOMPARE(TagCheck::probedTags(destination), std::optional(after.probed));
    const Readings expected = expectedAfter(reference, way, endTagsTakeNewValues);
    Tags probed = after.probed;
    probed.remove(QStringLiteral("encoder"));
    QCOMPARE(probed, expected.probed);
    QCOMPARE(after.app, expected.app);
    QCOMPARE(after.id3v2, expected.id3v2);
    QCOMPARE(after.ape, expected.ape);
    QCOMPARE(after.id3v1, expected.id3v1);
    QCOMPARE(after.samples, reference.samples);
    if (way == Way::cover || way == Way::tagsAndCover) {
        QCOMPARE(after.pictures.size(), 1);
        QVERIFY(after.pictures.first().startsWith("\xFF\xD8"));
    } else {
        QCOMPARE(after.pictures, reference.pictures);
    }
    QCOMPARE(QFile::exists(source), way != Way::rename);
}

} // namespace FileEnds
