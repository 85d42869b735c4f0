#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Ties every tool the application starts to the life of the application
// process, however it ends (quit, crash, kill -9), and sees that the working
// files its tools were writing do not stay behind.
//
// On first use a small guard program (tunelarch-guard, media/guard/) is
// started. It holds one end of a socket whose only other holder is this
// process, and it keeps a sleeping "anchor" process that leads a process
// group of its own. Every tool is started in that group, and whatever a tool
// starts stays in it. When this process ends, for any reason, the kernel
// closes the socket; the anchor then kills the whole group, and the guard
// kills it too, waits until none of it runs, removes the working files it was
// told about and exits.
//
// Should the guard die while the application runs, a new one is started at
// once and told the working files and the earlier tool group, whose anchor
// goes on watching: the tools still end with the application.
//
// The application also keeps its list of working files on disk, in the
// user's cache folder ("Tunelarch/working", private to the user), locked for
// as long as the application or its guard lives. Should both have been
// killed, the next start of the application finds the list unlocked and
// removes what is left of those files (see removeLeftoversOfEarlierRuns).
// Where the guard program cannot be found, tools run unguarded.
namespace ProcessGuard {

// The process group that tools join, or -1 when no guard could be set up (the
// tool then runs unguarded rather than not at all). Starts the guard, or a new
// one when the last has gone.
pid_t toolGroup();

// The guard removes `path` when the application dies before forget(path).
// Only names of working files count (".tunelarch-….mp3",
// "tunelarch-cover-….jpg"). True when the guard holds it and it is in the
// list on disk (as the next start would find it after a crash of both);
// false when either was not had (no guard, no list, a folder that cannot be
// read): the file may then stay behind should the application die.
bool removeWhenTheAppDies(const QString &path);
void forget(const QString &path);

// What keeps a safety copy from being registered (see putBackWhenTheAppDies).
struct PutBack {
    enum Failure {
        none,
        unreadable, // the file, or the copy's folder, cannot be read (`code`)
        noList,     // the list on disk cannot be had or written (`code`, 0 for none at all)
        noGuard,    // no guard runs or answers, or it has no room for it
    } failure = none;
    int code = 0;
    explicit operator bool() const { return failure == none; }
};

// The working file `copy` is now a whole copy of the file `original`, on
// the disk: should the application die before forget(copy) or
// removeWhenTheAppDies(copy) again, the guard (or the next start, see
// removeLeftoversOfEarlierRuns) puts the copy's bytes back into `original`,
// when that is still the same file, and removes the copy (see
// media/guard/SafetyCopy.h). Only true once both hold it: the record is on
// the disk (synced) and the guard has answered that it holds it; otherwise
// the caller must not rely on it, and the copy stays a plain working file.
// Any two paths the system takes fit.
PutBack putBackWhenTheAppDies(const QString &copy, const QString &original);

// At start: removes the working files of earlier runs of the application
// whose list is no longer locked (the application and its guard were both
// killed), each only while it still is what the application made (see
// media/guard/WorkingFile.h), after putting the safety copies among them
// back into their files, then the list itself. Lists of running
// applications are left alone. Returns the number of files removed.
int removeLeftoversOfEarlierRuns();

// The guard program, also what starts each tool (see ChildProcess): run as
// "tunelarch-guard --run <application pid> <descriptor> <tool> <arguments…>",
// it has the kernel kill it should the application die, then becomes the
// tool; should the tool not start, it writes the error number to the
// descriptor (a pipe, closed when the tool starts). Empty when it cannot be
// found.
const QByteArray &guardProgram();

// The folder of the lists of working files (created when missing), or empty
// when no safe one can be had.
QString workingFilesFolder();

} // namespace ProcessGuard
