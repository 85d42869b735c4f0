#pragma once

#include "media/Id3Tag.h"

#include <QByteArrayList>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>
#include <optional>
#include <thread>

// Checks of a rewritten file against readings of the source that do not rest
// on the commit's own tag reader: TagLib's reading frame by frame, and
// ffprobe's reading tag by tag.
namespace TagCheck {

// What a commit writes itself, so that the source's values of these kinds
// are meant to go.
struct Replaced {
    bool picture = false;
    bool mainTags = false; // title, artist, album, album artist
    bool genre = false;
    bool date = false;
    QStringList identifiers; // user-defined text frames by description
    QStringList uniqueIdOwners; // unique file identifiers by owner
};

// TagLib's reading of a file's ID3v2 frames, each in a form that does not
// depend on the tag's version or text encoding. Frames other than text are
// kept by their content (a large one by its size and BLAKE2b digest).
struct FrameReading;

// Reads `path` (a /proc/self/fd path reads an open file).
std::shared_ptr<const FrameReading> readFrames(const QString &path);

// The frames TagLib reads in the source that the copy does not hold with the
// same value, and that the commit does not replace, as short descriptions
// ("TCOM", "COMM"). Taken at the precision the copy's ID3v2.3 can hold:
// a v2.4 date to the minute, an original release date to its year, people
// and musicians within one list of involved people; the frames only v2.3
// defines in a v2.4 tag (the year, the original year, the involved people)
// as TagLib reads them in the v2.3 copy.
QStringList lostFrames(const FrameReading &source, const QString &copy, const Replaced &replaced);
QStringList lostFrames(const QString &source, const QString &copy, const Replaced &replaced);

// ffmpeg's reading of a file's global tags, the one ffprobe prints: taken
// with ffmpeg's own libraries in this process (a start of ffprobe costs more
// than the rest of a save); nothing when they cannot read the file.
std::optional<QMap<QString, QString>> probedTags(const QString &path);

// The same in two steps: the answer as `ffprobe -show_entries format_tags -of
// json` gives it (which the app's own reading, ArtworkService::tagTableOf,
// reads), and the tags in it.
std::optional<QString> probedAnswer(const QString &path);
std::optional<QMap<QString, QString>> tagsOfAnswer(const QString &answer);

// Tests only: a change made to every reading's tags (an empty function: none).
void setReadingFilterForTesting(std::function<void(QJsonObject &tags)> filter);

// The tags ffprobe reports for the source (the "encoder" that ffmpeg puts in
// every output of its own aside) that the copy does not report with
// the same value and that the commit does not replace. `leftOut` names the
// frames of the source that have no ID3v2.3 form (so are left out on
// purpose); `sourceVersion` is the source tag's ID3v2 version. With
// `privateByBytes` the private frames (PRIV, "id3v2_priv.…" to ffmpeg) are
// not compared here: their bytes are, frame by frame.
QStringList lostTags(const QMap<QString, QString> &source, const QMap<QString, QString> &copy,
                     const Replaced &replaced, int sourceVersion, const QByteArrayList &leftOut,
                     bool privateByBytes = false);

// ---- Probe files --------------------------------------------------------
// A small MP3 file that ffmpeg and ffprobe read the same tags from as from
// the file it stands for, without the length of its audio: the file's
// leading tags, then the first of its audio. Frames that hold neither text
// nor anything ffmpeg reads as a tag (pictures, objects, private data,
// chapters, ...) are left out of it when they are large, so that reading it
// never costs what reading such a frame does (ffmpeg escapes private data at
// about 4 bytes a byte); when none is, the tags are there byte for byte.

struct Probe {
    bool written = false;
    // A private frame was left out: ffmpeg's reading of the probe lacks its
    // "id3v2_priv.…" tag (see lostTags' `privateByBytes`).
    bool privateLeftOut = false;
};

// Stands for the open file `fd`, whose tag `tag` is (Id3::read).
Probe writeProbeFile(const QString &path, int fd, const Id3::Tag &tag);

// Stands for a file whose tag will hold `frames` (ID3v2.3) before the audio
// of the open file `audio`. Pictures are streams to ffmpeg, never tags, and
// are always left out.
Probe writeProbeFile(const QString &path, const QList<Id3::Frame> &frames, int audio);

// Whether ffmpeg reads the tag `frames` (ID3v2.3, as the commit writes it:
// those frames, then padding) from the very bytes it reads the open file
// `fd`'s tag `tag` from: the file starts with one plain v2.3 tag whose
// frames are `frames` byte for byte, in order, with nothing but padding after
// them, and its audio right after the tag. Its reading of the two is then
// the same, and there is nothing to compare.
bool sameTagBytes(int fd, const Id3::Tag &tag, const QList<Id3::Frame> &frames);

// Whether the two open files end alike for ffmpeg: both with the same ID3v1
// tag (which it reads when the ID3v2 tag gives it nothing), or neither with
// one.
bool sameEnd(int first, int second);

// ---- The source's readings, taken while ffmpeg copies it ----------------

// TagLib's reading of the source and ffmpeg's reading of its probe file,
// and, where the tag the new file will carry is known before ffmpeg runs
// (`carried`: the frames of that tag in order, pictures aside, as the new
// file will lead with them), ffmpeg's reading of that tag's probe file too,
// on a thread of its own. The probe files are at the paths given (working
// files of the caller). results() waits for the thread, and so does the
// destructor.
class SourceReadings {
public:
    struct Setup {
        int source = -1;               // the open source file
        const Id3::Tag *sourceTag = nullptr;
        std::optional<QList<Id3::Frame>> carried;
        bool readTags = false;         // ffmpeg's readings of the probe files
        QString sourceProbe;           // probe file paths (empty: no reading)
        QString carriedProbe;
    };
    struct Results {
        std::shared_ptr<const FrameReading> frames;
        // ffmpeg's readings; nothing when a reading failed.
        std::optional<QMap<QString, QString>> sourceTags;
        std::optional<QMap<QString, QString>> carriedTags;
        std::optional<QString> carriedAnswer; // the answer carriedTags was read from
        bool privateLeftOut = false;
    };

    explicit SourceReadings(Setup setup);
    ~SourceReadings();
    SourceReadings(const SourceReadings &) = delete;
    SourceReadings &operator=(const SourceReadings &) = delete;

    const Results &results();

private:
    Setup m_setup;
    Results m_results;
    std::thread m_thread;
};

} // namespace TagCheck
