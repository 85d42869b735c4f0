#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

// The tags other programs keep at the end of an MP3 file, after its audio: an
// APEv2 tag (ReplayGain values, and tags of players that prefer it) and an
// ID3v1 tag, read and written with TagLib. ffmpeg reads neither (no ID3v1
// beside an ID3v2 tag), so the commit carries them itself.
namespace TrailingTags {

// The values of the file's tags at its end, by tag and name ("APE:TITLE",
// "ID3v1:DATE"), as TagLib reads them; empty when there are none.
QMap<QString, QStringList> values(const QString &path);

// The file's ID3v1 values under the names ffmpeg reads them with (title,
// artist, album, date, comment, track, genre), the empty ones left out.
QList<QPair<QString, QString>> id3v1AsFfmpegReadsIt(const QString &path);

// New values by TagLib's names (TITLE, ARTIST, ALBUM, ALBUMARTIST, GENRE,
// DATE, MUSICBRAINZ_…): an empty one takes the value away.
using Changes = QMap<QString, QString>;

// `before` with the changes made where it holds a value of that name: what
// the file's end tags read after update().
QMap<QString, QStringList> changed(const QMap<QString, QStringList> &before, const Changes &changes);

// Writes the changes into the APE and ID3v1 tags at the end of the file,
// where they hold a value of that name; touches nothing else of the file.
// False when TagLib cannot write the file.
bool update(const QString &path, const Changes &changes);

} // namespace TrailingTags
