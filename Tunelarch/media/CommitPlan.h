#pragma once

#include "media/AudioFrames.h"
#include "media/CommitFiles.h"
#include "media/Id3Tag.h"
#include "media/TagCheck.h"
#include "records/Records.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The first stage of a save: what it writes and where, and everything it
// refuses before any work is done.
namespace ArtworkService::Save {

// The values a save writes, and which of the source's frames they replace.
struct Changes {
    bool withCover = false;
    bool updateTags = false;
    QString title, artist, album, albumArtist, genre, date;
    QList<QPair<QString, QString>> identifiers; // TXXX description, value

    static Changes of(const std::optional<CoverMatch> &cover, const TrackInfo &tags, bool updateTags);

    bool isDateFrame(const Id3::Frame &frame) const;
    // Whether a user text frame names one of the values the save writes.
    bool isWrittenUserText(const Id3::Frame &frame) const;
    // The MusicBrainz recording id kept as a unique file identifier of
    // MusicBrainz's own, which a new recording id replaces.
    bool isReplacedRecordingId(const Id3::Frame &frame) const;
    // A user text frame under the very name the save writes an identifier
    // with.
    bool isOwnIdentifier(const Id3::Frame &frame) const;
    // Whether the save writes this frame's kind itself, so that the value
    // written replaces any the source had.
    bool sets(const Id3::Frame &frame) const;

    static QByteArray musicBrainzOwner() { return QByteArrayLiteral("http://musicbrainz.org"); }
};

// A NUL cannot reach a tool as part of an argument; every other character does.
QString argumentText(const QString &value);

// Where a save reads and writes. Paths are taken as the file system reads
// them: the folders with their links and ".." resolved as the kernel
// resolves them, the last component as it is (a link stays a link).
struct Paths {
    QString source;      // the file the user named
    QString destination; // its new name (the same when it stays)
    QString folder;      // the source's folder
    // A symbolic link keeps being one: the file it points to (`target`) is
    // rewritten, and a new name goes to the link.
    bool isLink = false;
    QString target;
    QString targetFolder;
    bool samePath = false;
    // The new name is taken by another spelling of the source itself (a
    // second hard link, a volume that ignores letter case).
    bool destinationTaken = false;
    // The file written is another user's in a folder with the sticky bit,
    // where only a file's owner (or the folder's) may rename it or remove
    // its name.
    bool targetHeldBySticky = false;
};

// The source as it was opened, locked and read.
struct Source {
    Descriptor file;
    Identity read;
    Id3::Tag tag;
    qint64 audioStart = 0;
    AudioFrames::Count audio;
    nlink_t links = 1; // the file's names (hard links)
};

struct Plan {
    QString ffmpeg;
    std::optional<CoverMatch> cover;
    Changes changes;
    Paths paths;
    Source source;
    // What the save replaces, for the checks against other readers.
    TagCheck::Replaced replaced;
    // Whether the tags are compared with the source's readings: ffmpeg
    // takes the frame sizes of an unsynchronised v2.3 tag for sizes of the
    // stored bytes and misreads every frame after the first sync it undoes,
    // so its reading of such a source is no yardstick.
    bool checkTags = false;
    // The frames ffmpeg will write for the new values (see
    // framesFfmpegWrites), when the new tag is known before the copy: with
    // every frame of the source the save does not replace after them it is
    // the new tag. A source without a tag of its own takes ffmpeg's reading
    // of what it holds instead.
    std::optional<QList<Id3::Frame>> foreseen;
};

// Plans the save of `source` as `destination`, with the source opened,
// locked against other saves and read. Throws TunelarchError for what cannot
// be saved; nothing has been written then.
Plan plan(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination, const TrackInfo &tags,
          bool updateTags);

// Whether some component of `path` is missing only because the app cannot
// spell its name: its folder holds an entry whose name reads as that
// component but whose bytes are other (a name that is no UTF-8 text).
bool nameNotReadBack(const QString &path);

// The refusal of the file `path` whose name, or a folder's it is in, the app
// cannot read back.
QString unreadableNameMessage(const QString &path);

// The frames ffmpeg writes for the save's new tags, pictures aside, in no
// particular order.
QList<Id3::Frame> framesFfmpegWrites(const Changes &changes);

} // namespace ArtworkService::Save
