#include "media/Commit.h"

#include "media/CommitCheck.h"
#include "media/CommitFiles.h"
#include "media/CommitMessages.h"
#include "media/CommitPlan.h"
#include "media/CommitReplace.h"
#include "media/CommitWrite.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// A save runs in four stages, each in a file of its own:
//  - CommitPlan: what is written and where, and what is refused before any
//    work (no ffmpeg, a name taken by another file, a file that is no MP3 or
//    whose tag is damaged, one being saved already);
//  - CommitWrite: the working file, beside the file it replaces: ffmpeg's
//    copy of the audio with the new values and cover, then the tag, encoder
//    header, end bytes and attributes the save means, synced;
//  - CommitCheck: the working file held against the source: its audio, its
//    tags frame by frame and value by value, the new values read back;
//  - CommitReplace: the working file takes the source's place and the new
//    name goes to the file the user sees, as long as the source is still the
//    file that was read; where a rename would not keep the file as it is,
//    the new bytes go into the file itself (CommitRewrite).
// A failure of the system's leaves the save in words naming the file
// (CommitMessages).

namespace ArtworkService {

QString commitStoppedMessage()
{
    return QStringLiteral("Saving was stopped before it finished; the original file was kept.");
}

bool sameFile(const QUrl &a, const QUrl &b)
{
    struct stat first, second;
    if (::stat(QFile::encodeName(a.toLocalFile()).constData(), &first) != 0
        || ::stat(QFile::encodeName(b.toLocalFile()).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void commit(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination,
            const TrackInfo &tags, bool updateTags)
{
    try {
        const Save::Plan plan = Save::plan(cover, source, destination, tags, updateTags);
        Save::WorkingFiles working;
        Save::Check check(plan, working);
        Save::Written written = Save::write(plan, working);
        check.verify(written);
        Save::replace(plan, written, working);
    } catch (const Save::SystemFailure &failure) {
        throw TunelarchError(Save::systemFailureMessage(failure.code, QFileInfo(source.toLocalFile()).fileName(),
                                                           failure.reading));
    }
}

} // namespace ArtworkService
