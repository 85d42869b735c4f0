/*
 * Builds MP3 files around the untagged audio of each fixture encoding and checks a save of one of
 * them. audios() writes each encoding's bytes to a temporary file to learn its frame offsets and
 * sizes, and packets() asks ffprobe for each audio packet's position, size and MD5. saveAndCheck()
 * writes an ID3v2.3 tag, lead bytes, audio and end bytes, saves through QVERIFY_SAVED, and
 * compares the new file's bytes, packets and tag readings with the source's. Packets are compared
 * by size and digest rather than position, so audio that moved when the lead was dropped still
 * matches.
 */
#include "FileEnds.h"

#include "Id3Fixtures.h"
#include "Saves.h"

#include "media/TagCheck.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace FileEnds {

using namespace TagForms;

QByteArray Audio::lastFrame() const
{
    // Frames are kept as offset and size pairs into bytes, so the last pair slices out the final
    // frame; an audio with no frames gives an empty array.
    return frames.isEmpty() ? QByteArray() : bytes.mid(frames.last().first, frames.last().second);
}

QList<Audio> audios(const QList<QByteArray> &made)
{
    const QList<Mp3Fixtures::Encoding> encodings = Mp3Fixtures::encodings();
    // The inputs pair up with Mp3Fixtures::encodings() by index, so a differing count gives an
    // empty list rather than a partial one.
    if (made.size() != encodings.size())
        return {};
    // The files only need to live while their frames are read; the directory and its files go when
    // it leaves scope.
    QTemporaryDir dir;
    QList<Audio> out;
    for (qsizetype i = 0; i < made.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.mp3").arg(i));
        // An empty tag writes the bytes as they are; writeTagged refuses empty audio, and that
        // fails the whole list.
        if (!Id3Fixtures::writeTagged(path, QByteArray(), made.at(i)))
            return {};
        Audio audio{encodings.at(i), made.at(i), Mp3Fixtures::audioFrames(path)};
        // Fewer than ten frames in any one encoding fails every encoding, not just this one.
        if (audio.frames.size() < 10)
            return {};
        out.append(audio);
    }
    return out;
}

QList<Packet> packets(const QString &path)
{
    QByteArray answer;
    if (Mp3Fixtures::runTool(QStringLiteral("ffprobe"),
                             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                              QStringLiteral("a:0"), QStringLiteral("-show_data_hash"), QStringLiteral("md5"),
                              QStringLiteral("-show_entries"), QStringLiteral("packet=pos,size,data_hash"),
                              QStringLiteral("-of"), QStringLiteral("json"), path},
                             &answer)
        != 0)
        return {};
    QList<Packet> out;
    // An answer that does not parse yields an empty array and so an empty list.
    const QJsonArray all = QJsonDocument::fromJson(answer).object().value(QLatin1String("packets")).toArray();
    for (const QJsonValue &value : all) {
        const QJsonObject entry = value.toObject();
        Packet packet;
        // The JSON is read with pos and size as strings, hence toString before the conversion; a
        // missing value reads as 0.
        packet.pos = entry.value(QLatin1String("pos")).toString().toLongLong();
        packet.size = entry.value(QLatin1String("size")).toString().toLongLong();
        packet.md5 = entry.value(QLatin1String("data_hash")).toString().toLatin1();
        // Entries of size 0, including ones whose size did not parse, are left out.
        if (packet.size > 0)
            out.append(packet);
    }
    return out;
}

namespace {

// The sizes and digests of the packets that lie wholly between `from` and
// `to`.
QList<QPair<qint64, QByteArray>> packetsWithin(const QList<Packet> &all, qint64 from, qint64 to)
{
    // Positions are dropped so that the same packets compare equal in two files where the audio
    // starts at different offsets.
    QList<QPair<qint64, QByteArray>> out;
    for (const Packet &packet : all)
        if (packet.pos >= from && packet.pos + packet.size <= to)
            out.append({packet.size, packet.md5});
    return out;
}

QList<QPair<qint64, QByteArray>> packetsWithin(const QList<Packet> &all)
{
    return packetsWithin(all, 0, std::numeric_limits<qint64>::max());
}

} // namespace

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
    const QList<Packet> packetsBefore = packets(source);
    QVERIFY(!packetsBefore.isEmpty());
    // With lead bytes, ffprobe must read the same tags with and without them, and the lead-free
    // file becomes the reference, since the new file is checked against audio that follows its tag
    // directly.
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
    // The audio is looked for right after whatever leading tags the new file has, since its ID3v2
    // tag may differ in size from the old one.
    const qint64 at = leadingTagsSize(written);
    QVERIFY2(written.mid(at, audio.size()) == audio, "the audio is not the source's, byte for byte");
    if (!endTagsTakeNewValues)
        QVERIFY2(written.mid(at + audio.size()) == end, "what follows the audio is not the source's, byte for byte");

    // ffprobe reads every packet of the audio as it was, and no packet more
    // or less.
    const QList<Packet> packetsAfter = packets(destination);
    QCOMPARE(packetsAfter.size(), packetsBefore.size());
    // In the source the audio follows the old tag and the lead; a 30-byte tag and 5 lead bytes put
    // it at 35.
    const qint64 audioAt = oldTag.size() + lead.size();
    QCOMPARE(packetsWithin(packetsAfter, at, at + audio.size()),
             packetsWithin(packetsBefore, audioAt, audioAt + audio.size()));
    // Packets outside the audio are compared only when the end bytes are meant to stay as they
    // were.
    if (!endTagsTakeNewValues)
        QCOMPARE(packetsWithin(packetsAfter), packetsWithin(packetsBefore));

    const Readings after = readingsOf(destination);
    // The save read the new file as ffprobe does.
    QCOMPARE(TagCheck::probedTags(destination), std::optional(after.probed));
    // The tags TagLib reads at the end take the new values where they lie in
    // `end`.
    const bool apeInEnd = end.contains("APETAGEX");
    // An ID3v1 tag is taken to be the last 128 bytes of end when they begin with TAG; an APE tag
    // is any APETAGEX found in end.
    const bool id3v1InEnd = end.size() >= 128 && end.mid(end.size() - 128, 3) == "TAG";
    // Expected readings come from the lead-free reference, and end tags take new values only when
    // the caller asks for it and such a tag lies in end.
    const Readings expected =
        expectedAfter(reference, way, endTagsTakeNewValues && apeInEnd, endTagsTakeNewValues && id3v1InEnd);
    Tags probed = after.probed;
    probed.remove(QStringLiteral("encoder"));
    QCOMPARE(probed, expected.probed);
    QCOMPARE(after.app, expected.app);
    QCOMPARE(after.id3v2, expected.id3v2);
    QCOMPARE(after.ape, expected.ape);
    QCOMPARE(after.id3v1, expected.id3v1);
    // The decoded length must not change, whichever way the save went.
    QCOMPARE(after.samples, reference.samples);
    if (way == Way::cover || way == Way::tagsAndCover) {
        QCOMPARE(after.pictures.size(), 1);
        QVERIFY(after.pictures.first().startsWith("\xFF\xD8"));
    } else {
        QCOMPARE(after.pictures, reference.pictures);
    }
    // Only a rename removes the source; every other way saves in place.
    QCOMPARE(QFile::exists(source), way != Way::rename);
}

} // namespace FileEnds
