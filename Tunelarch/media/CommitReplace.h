#pragma once

#include "media/CommitPlan.h"

#include <QString>

// The last stage of a save: the finished and checked working file takes the
// source's place, and the new name goes to the file the user sees.
//
// Right before each move that puts the new file in place or takes the old
// name away, the source must still be exactly the file that was read:
// another program's change is never overwritten. A rename makes the new name
// before the old one goes, so a crash at any moment leaves the file under a
// visible name; a move never replaces another file. Every folder whose
// entries changed is synced.
namespace ArtworkService::Save {

// Throws TunelarchError when a move fails; the old file is then where it was.
void replace(const Plan &plan, const QString &working);

} // namespace ArtworkService::Save
