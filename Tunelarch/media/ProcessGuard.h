#pragma once

#include <QString>

#include <sys/types.h>

// Ties every tool the application starts to the life of the application
// process, however it ends (quit, crash, kill -9).
//
// On first use a small guard program (tunelarch-guard, media/guard/) is
// started. It holds one end of a socket whose only other holder is this
// process, and it keeps a sleeping "anchor" process that leads a process
// group of its own. Every tool is started in that group, and whatever a tool
// starts stays in it. When this process ends, for any reason, the kernel
// closes the socket; the guard then kills the whole group and removes the
// working files it was told about, then exits. Where the guard program
// cannot be found, tools run unguarded.
namespace ProcessGuard {

// The process group that tools join, or -1 when no guard could be set up (the
// tool then runs unguarded rather than not at all). Starts the guard, or a new
// one when the last has gone.
pid_t toolGroup();

// The guard removes `path` when the application dies before forget(path).
// Paths too long for one message on the socket are not tracked.
void removeWhenTheAppDies(const QString &path);
void forget(const QString &path);

} // namespace ProcessGuard
