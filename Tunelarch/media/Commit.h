#pragma once

#include "records/Records.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace ArtworkService {

// Rewrites `source` through ffmpeg as `destination` (the same URL when the
// name stays): tags as ID3v2.3, with `cover` a single 500 × 500 JPEG front
// cover in place of the file's pictures, the audio copied bit for bit. With
// `updateTags` the six fields of `tags` are written, else the source's tags
// stay; every other ID3 frame of the source is kept with all its values.
//
// Paths are taken as the file system resolves them (a ".." after a symbolic
// link leads where the kernel leads); a name the app cannot spell back to
// the file system's bytes is refused before any work.
//
// The new file is written beside the source (beside the file a symbolic link
// points to) under a hidden name, read back, and takes the old one's place
// only when it holds the source's audio and exactly the tags and picture
// meant, and when every frame TagLib reads in the source and every tag
// ffprobe reports for it, unless the commit replaces it, is there with the
// same value; it keeps the old file's owner, group, permissions, ACL and
// extended attributes, and takes on nothing the old file did not have. Where
// a new file cannot be all that (the file has other hard links, belongs to
// someone the saver cannot give a file to, sits in a sticky folder), the
// checked new bytes are written into the file itself, after a complete copy
// of its old bytes has reached the disk (see CommitRewrite.h). One commit of
// a file runs at a time (a second one fails), and right before the new file
// takes its place and before the old name goes the source must still be
// exactly the file that was read; a file another program changed meanwhile
// is left as that program made it.
// A rename makes the new name before the old one goes, so a crash at any
// moment leaves the file under a visible name; a rename that is refused
// leaves no second name. Never overwrites another file.
// Throws TunelarchError on failure, its message naming the cause in plain
// words; the old file is then left as it was.
//
// Runs under the thread's ChildProcess::Cancellation, if any: cancelling it
// ends the running ffmpeg, and the commit then throws commitStoppedMessage().
void commit(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination,
            const TrackInfo &tags, bool updateTags = false);

// The failure text of a commit that was stopped before it had finished.
QString commitStoppedMessage();

// Whether both URLs name one and the same file (device and inode), however
// the paths are spelt; false when either cannot be read.
bool sameFile(const QUrl &a, const QUrl &b);

// Test seam: called before every file move of a commit with the two paths;
// returning an errno value makes that move fail with it, 0 lets it happen.
// An empty function removes the hook.
void setMoveHookForTesting(std::function<int(const QString &from, const QString &to)> hook);

} // namespace ArtworkService
