#pragma once

#include <QByteArrayList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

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
};

// The frames TagLib reads in the source that the copy does not hold with the
// same value, and that the commit does not replace, as short descriptions
// ("TCOM", "COMM"). `source` and `copy` are paths (a /proc/self/fd path
// reads an open file). Taken at the precision the copy's ID3v2.3 can hold:
// a v2.4 date to the minute, an original release date to its year, people
// and musicians within one list of involved people.
QStringList lostFrames(const QString &source, const QString &copy, const Replaced &replaced);

// ffprobe's reading of a file's global tags; nothing when ffprobe is missing
// or fails.
std::optional<QMap<QString, QString>> probedTags(const QString &ffprobe, const QString &path);

// The global tags of an ffmetadata file (what ffmpeg's "-f ffmetadata"
// output writes of the tags it read, the reading ffprobe shares); nothing
// when the file cannot be read or is no such file.
std::optional<QMap<QString, QString>> dumpedTags(const QString &path);

// The tags ffprobe reports for the source (the "encoder" that ffmpeg puts in
// every output of its own aside) that the copy does not report with
// the same value and that the commit does not replace. `leftOut` names the
// frames of the source that have no ID3v2.3 form (so are left out on
// purpose); `sourceVersion` is the source tag's ID3v2 version.
QStringList lostTags(const QMap<QString, QString> &source, const QMap<QString, QString> &copy,
                     const Replaced &replaced, int sourceVersion, const QByteArrayList &leftOut);

} // namespace TagCheck
