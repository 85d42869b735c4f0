#pragma once

#include "records/Records.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Tags and file ends as taggers and players in the wild write them, built
// byte by byte, and the readings of a file that other programs take (ffprobe,
// TagLib's ID3v2, APE and ID3v1 tags, the app's own, the decoded audio), for
// the tests that save such files and read them back:
//
//     const QByteArray bytes = TagForms::tag(4, TagForms::frame24("TIT2", TagForms::utf8("Song")));
//     const TagForms::Readings before = TagForms::readingsOf(path);
namespace TagForms {

// ---- Bytes ------------------------------------------------------------------

QByteArray bigEndian(quint32 value, int bytes);
QByteArray littleEndian(quint32 value);

// Text frame contents: the encoding byte, then the text.
QByteArray latin1(const char *text);
QByteArray utf8(const QString &text);

QByteArray frame22(const char *id, const QByteArray &body);
QByteArray frame23(const char *id, const QByteArray &body);
// A v2.4 frame; `plainSize` writes the size as a plain number, as some writers do.
QByteArray frame24(const char *id, const QByteArray &body, bool plainSize = false, char formatFlags = 0);

// An ID3v2 tag of that version around `body`, with `padding` zero bytes.
QByteArray tag(int version, const QByteArray &body, char flags = 0, int padding = 0);

// FF 00 after every FF that a reader could take for a sync (followed by 00 or
// a byte from E0 up) and at the end.
QByteArray unsynchronised(const QByteArray &data);

// "ID hexdigits", as Id3Fixtures::Tag shows a frame of an unknown kind.
QString hex(const char *id, const QByteArray &body);

// An APEv2 tag of text items in this order, then binary ones; with a header
// and a footer unless `header` is false.
QByteArray apeTag(const QList<QPair<QByteArray, QByteArray>> &items, bool header = true,
                  const QList<QPair<QByteArray, QByteArray>> &binaryItems = {});

QByteArray id3v1Tag(const char *title, const char *artist, const char *album, const char *year, const char *comment,
                    int track, int genre);

// A Lyrics3 v2 block (an IND and a LYR field) and a v1 one.
QByteArray lyrics3(const QByteArray &lyrics);
QByteArray lyrics3v1(const QByteArray &lyrics);

// ---- Readings ---------------------------------------------------------------

using Tags = QMap<QString, QString>;
using Values = QMap<QString, QStringList>;

// ffprobe's format tags.
Tags formatTags(const QString &path);

// TagLib's reading of the ID3v2 tag: one "ID value" line per frame with a
// 4-letter id.
QStringList taglibFrames(const QString &path);

// Everything other programs read in a file: ffprobe's tags, the app's own
// reading, TagLib's ID3v2, APE and ID3v1 values, the pictures, and the audio
// as ffmpeg decodes and copies it.
struct Readings {
    Tags probed;
    TrackInfo app;
    Values id3v2, ape, id3v1;
    QList<QByteArray> pictures;
    qint64 samples = -1;
    QString audioMd5;
};
Readings readingsOf(const QString &path);

// A name other readers take for one of the tags a save writes ("Album
// Artist", "ALBUM_ARTIST", "MusicBrainz Album Id"): its letters only.
QString letters(const QString &name);

// `values` without the names that stand for any of `names` (by letters()).
template<typename Map>
Map withoutNames(Map values, const QStringList &names)
{
    for (const QString &key : values.keys())
        if (names.contains(letters(key)))
            values.remove(key);
    return values;
}

// The bytes the leading ID3v2 tags of `bytes` take.
qint64 leadingTagsSize(const QByteArray &bytes);

QByteArray contents(const QString &path);

// ---- Fixtures ---------------------------------------------------------------

// What a test binary of saved files makes once: its folder (made the
// process's temporary folder, so that the saves' working files land there
// too), 2 s of audio in each of Mp3Fixtures::encodings(), a PNG to embed as
// a cover and a JPEG picture.
struct Fixture {
    QTemporaryDir dir;
    QList<QByteArray> audios;
    QByteArray coverPng;
    QByteArray jpeg;

    // False when a tool failed (it says why).
    bool make();
    // The saves' working files left in the folder.
    QStringList leftovers() const;
};

// ---- Saves ------------------------------------------------------------------

// The three ways a file is saved in the tables (and the fourth, everything
// at once).
enum class Way { rename, tags, cover, tagsAndCover };

// The three ways with the names their rows take: "new name only", "new
// tags", "new cover".
const QList<QPair<Way, const char *>> &threeWays();

// The values a save stages in the tables, and the ids that come with the
// cover of Way::tagsAndCover.
TrackInfo newTags();
CoverMatch coverWithIds(const QByteArray &image);

// What every reader reads after a save of a file read as `before` (a file
// with an ID3v2 tag, or only an ID3v1 one): the staged values where the save
// writes them and everything else as it was. With `apeTakesNewValues` and
// `id3v1TakesNewValues` the APE and the ID3v1 tag at the end take the new
// values where they held a value of that name; without, they are left as
// they were (bytes that only look like such a tag inside the audio, or a tag
// ffmpeg reads frames in). The encoder ffprobe names is left out.
Readings expectedAfter(const Readings &before, Way way, bool apeTakesNewValues = true,
                       bool id3v1TakesNewValues = true);

} // namespace TagForms
