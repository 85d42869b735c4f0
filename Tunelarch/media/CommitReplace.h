#pragma once

#include "media/CommitFiles.h"
#include "media/CommitPlan.h"
#include "media/CommitWrite.h"

#include <QString>

// The last stage of a save: the finished and checked working file takes the
// source's place, and the new name goes to the file the user sees. Where a
// rename of the working file would not keep the file as it is (other hard
// links, an owner or attributes a new file cannot have, a sticky folder),
// the new bytes are written into the file itself (see CommitRewrite.h).
//
// Right before each move that puts the new file in place or takes the old
// name away, the source must still be exactly the file that was read:
// another program's change is never overwritten. A rename makes the new name
// before the old one goes, so a crash at any moment leaves the file under a
// visible name; a move never replaces another file. Every folder whose
// entries changed is synced.
namespace ArtworkService::Save {

// Throws TunelarchError or SystemFailure when a step fails; the old file is
// then where it was, as it was.
void replace(const Plan &plan, const Written &written, WorkingFiles &working);

} // namespace ArtworkService::Save
