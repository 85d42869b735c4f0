#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The tags other programs keep at the end of an MP3 file, after its audio: an
// APEv2 tag (ReplayGain values, and tags of players that prefer it), a
// Lyrics3 block and an ID3v1 tag. ffmpeg reads none of them beside an ID3v2
// tag, so a save carries them itself, and writes the new values into the APE
// and ID3v1 tags that lie wholly after the audio.
namespace TrailingTags {

// ---- Where they are ---------------------------------------------------------

enum class Kind {
    id3v1,          // "TAG", the last 128 bytes of the file
    id3v1Extension, // "TAG+", the 227 bytes before an ID3v1 tag
    ape,            // APEv1/APEv2, with or without a header
    lyrics3,        // Lyrics3 v1 or v2
    id3v2,          // an ID3v2.4 tag with a footer, appended
};

struct Block {
    Kind kind;
    qint64 start = 0;
    qint64 end = 0;
};

// The tags at the end of the open file, found from its end backwards by
// their own structure (markers, sizes, items) as long as one follows
// another, none of them starting before `from`; in file order. Whether the
// bytes are really a tag or happen to look like one inside the audio is the
// caller's to judge (a tag lies wholly after the last audio frame).
QList<Block> locate(int fd, qint64 from);

// ---- What they hold ---------------------------------------------------------

// The values of the file's tags at its end, by tag and name ("APE:TITLE",
// "ID3v1:DATE"), as TagLib reads them; empty when there are none.
QMap<QString, QStringList> values(const QString &path);

// The file's ID3v1 values under the names ffmpeg reads them with (title,
// artist, album, date, comment, track, genre), the empty ones left out.
QList<QPair<QString, QString>> id3v1AsFfmpegReadsIt(const QString &path);

// New values by TagLib's names (TITLE, ARTIST, ALBUM, ALBUMARTIST, GENRE,
// DATE, MUSICBRAINZ_…): an empty one takes the value away.
using Changes = QMap<QString, QString>;

// What a save puts after the audio of the new file: the source's bytes from
// the end of its audio to its end, in which every APE tag and the ID3v1 tag
// that lie there whole take the changes where they hold a value of that
// name (the ID3v1 tag as far as its fields hold them); everything else,
// other tags, padding and bytes that only look like a tag among them, byte
// for byte.
struct End {
    QByteArray bytes;
    // What TagLib reads in the tags at the end of the new file, as values()
    // gives it: its reading of the source's, with the tags it reads there
    // that the save rewrites as they now are.
    QMap<QString, QStringList> values;
};

// `fd` is the open source, `audioEnd` the end of its last audio frame.
// Nothing when the source cannot be read.
std::optional<End> rewrittenEnd(int fd, qint64 audioEnd, const Changes &changes);

} // namespace TrailingTags
