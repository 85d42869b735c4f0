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
// stay. The new file is written beside the source under a hidden name and
// takes the old one's place only when it is complete; a rename parks the old
// file under a hidden backup name and brings it back if a later step fails.
// Never overwrites another file. Throws TunelarchError on failure; the old
// file is then left as it was.
void commit(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination,
            const TrackInfo &tags, bool updateTags = false);

// Whether both URLs name one and the same file (device and inode), however
// the paths are spelt; false when either cannot be read.
bool sameFile(const QUrl &a, const QUrl &b);

// Test seam: called before every file move of a commit with the two paths;
// returning an errno value makes that move fail with it, 0 lets it happen.
// An empty function removes the hook.
void setMoveHookForTesting(std::function<int(const QString &from, const QString &to)> hook);

} // namespace ArtworkService
