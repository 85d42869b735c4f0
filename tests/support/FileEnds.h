#pragma once

#include "Mp3Fixtures.h"
#include "TagForms.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Files whose audio begins after stray bytes or ends among padding, frames
// cut short, tags and bytes that look like tags, made from the audio of the
// fixtures' encodings, and the check of a save of one of them:
//
//     const FileEnds::Audio &audio = audios.at(1);
//     FileEnds::saveAndCheck(folder, {}, audio.bytes, TagForms::id3v1Tag(...), true, TagForms::Way::tags, cover);
namespace FileEnds {

// The untagged audio of one encoding and where ffprobe finds its frames.
struct Audio {
    Mp3Fixtures::Encoding encoding;
    QByteArray bytes;
    QList<QPair<qint64, qint64>> frames; // offset and size
    // The bytes of its last audio frame.
    QByteArray lastFrame() const;
};

// The audio of each of Mp3Fixtures::encodings() (TagForms::Fixture's), with
// its frames; an empty list on failure.
QList<Audio> audios(const QList<QByteArray> &bytes);

// `audio` with `bytes` written over its own at `offset` (counted from its
// start).
QByteArray overwritten(QByteArray audio, qint64 offset, const QByteArray &bytes);

// The audio packets ffprobe reads in a file, in order: where each begins,
// its size and the MD5 of its bytes.
struct Packet {
    qint64 pos = -1;
    qint64 size = 0;
    QByteArray md5;
};
QList<Packet> packets(const QString &path);

// A file of an ID3v2.3 tag (title and artist), `lead`, `audio` and `end`,
// saved in `folder` the given way: the save goes through; the new file holds
// `audio` byte for byte right after its tag (the bytes `lead` that ffmpeg
// skips before the first frame are gone); without `endTagsTakeNewValues` it
// holds `end` after it byte for byte; ffprobe reads as many packets in it as
// in the source, each packet of `audio` with the same bytes (every packet,
// without `endTagsTakeNewValues`); and ffprobe, TagLib's ID3v2, APE and
// ID3v1 readings, the app's reading and the decoded length are those of
// TagForms::expectedAfter() of the file without `lead`, in which the APE and
// ID3v1 tags that lie in `end` take the new values with
// `endTagsTakeNewValues` (those in `audio` never do).
void saveAndCheck(const QString &folder, const QByteArray &lead, const QByteArray &audio, const QByteArray &end,
                  bool endTagsTakeNewValues, TagForms::Way way, const QByteArray &coverImage);

} // namespace FileEnds
