#pragma once

#include "media/CommitFiles.h"
#include "media/CommitPlan.h"
#include "media/CommitWrite.h"

#include <QString>

// A save's new bytes written into the file itself, for a file that a rename
// cannot replace without changing what it is: one with other hard links
// (which would keep the old file), another user's (which would become the
// saver's), one in a sticky folder the saver may write but not rename in, or
// one whose attributes a new file cannot take.
//
// The working file is finished and checked before the file is touched.
// A complete copy of the old bytes is made beside the file first and
// reaches the disk, and only then is it registered with the tools' guard as
// the file's safety copy (see media/guard/SafetyCopy.h); the file must then
// still be exactly the file that was read. Should the guard or the list on
// disk not hold that record, the save is refused and the file not touched.
// The new bytes go over the old ones piece by piece, the file is cut to
// their length when it was longer, and synced. Before each piece, and
// before the cut, the file must still be exactly as the last piece left it:
// no other program has written, cut or grown it meanwhile.
//
// The copy goes only once the file, read back, holds exactly the new bytes
// or exactly the old ones. So at any moment the file is whole, old or new,
// or its old bytes are whole in the copy, which:
//  - a failed write (a full disk, a failing disk) puts back at once;
//  - the guard puts back should the application die (kill -9, a crash), and
//    the next start of the application should the guard die too (a power
//    cut: the record is on the disk before the file is touched);
//  - is kept under a visible name beside the file ("Song (old copy).mp3"),
//    and named in the failure, when another program changed the file while
//    it was written (it is then no longer put back over that program's
//    work), or when putting it back failed too.
namespace ArtworkService::Save {

// Writes the finished working file `written` into the file at
// `path`, the source of `plan` (under its new name when it was renamed),
// which must still be as `expected` (the source as it was read, or as its
// rename left it). Throws TunelarchError or SystemFailure; the file then
// holds its old bytes, or, when another program changed it meanwhile or the
// old bytes could not be put back, the failure says where they are kept.
void rewriteInPlace(const Plan &plan, const QString &path, const Identity &expected, const Written &written,
                    WorkingFiles &working);

} // namespace ArtworkService::Save
