#include "media/ProcessGuard.h"

#include "media/guard/GuardProtocol.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ProcessGuard {

namespace {

// The guard program: beside this executable (an installed application), or
// where the build put it.
QByteArray guardExecutable()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        if (char *slash = std::strrchr(self, '/')) {
            const QByteArray beside = QByteArray(self, slash - self + 1) + "tunelarch-guard";
            if (::access(beside.constData(), X_OK) == 0)
                return beside;
        }
    }
#ifdef TUNELARCH_GUARD_PATH
    if (::access(TUNELARCH_GUARD_PATH, X_OK) == 0)
        return QByteArray(TUNELARCH_GUARD_PATH);
#endif
    return {};
}

// ---- This process's side ----------------------------------------------------

QMutex lock;
pid_t guardPid = -1;
pid_t anchorPid = -1;
int commandFd = -1;
pid_t retiredGuard = -1;

void reapRetired()
{
    if (retiredGuard > 0 && ::waitpid(retiredGuard, nullptr, WNOHANG) != 0)
        retiredGuard = -1;
}

bool guardAlive()
{
    if (guardPid <= 0)
        return false;
    const pid_t r = ::waitpid(guardPid, nullptr, WNOHANG);
    if (r == guardPid || (r < 0 && errno == ECHILD)) {
        guardPid = -1;
        return false;
    }
    return ::kill(-anchorPid, 0) == 0;
}

void retire()
{
    if (commandFd >= 0)
        ::close(commandFd); // the guard ends its group and exits
    commandFd = -1;
    if (guardPid > 0) {
        reapRetired();
        retiredGuard = guardPid;
    }
    guardPid = -1;
    anchorPid = -1;
}

void startGuard()
{
    int commands[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, commands) != 0)
        return;
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        return;
    }
    // Spawned, not forked: the guard shares no memory with this process.
    // It starts with the command socket as its input and the status pipe as
    // its output, every signal blocked and at its default, in a process
    // group of its own.
    const QByteArray program = guardExecutable();
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (!program.isEmpty() && posix_spawn_file_actions_init(&actions) == 0) {
        if (posix_spawnattr_init(&attributes) == 0) {
            sigset_t all, defaults;
            sigfillset(&all);
            sigfillset(&defaults);
            sigdelset(&defaults, SIGKILL);
            sigdelset(&defaults, SIGSTOP);
            posix_spawn_file_actions_adddup2(&actions, commands[0], 0);
            posix_spawn_file_actions_adddup2(&actions, status[1], 1);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            posix_spawnattr_setsigmask(&attributes, &all);
            posix_spawnattr_setsigdefault(&attributes, &defaults);
            posix_spawnattr_setpgroup(&attributes, 0);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF
                                                      | POSIX_SPAWN_SETPGROUP);
            char *const argv[] = {const_cast<char *>("tunelarch-guard"), nullptr};
            char *const envp[] = {nullptr};
            if (posix_spawn(&pid, program.constData(), &actions, &attributes, argv, envp) != 0)
                pid = -1;
            posix_spawnattr_destroy(&attributes);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(commands[0]);
    ::close(status[1]);
    if (pid < 0) {
        ::close(commands[1]);
        ::close(status[0]);
        return;
    }
    pid_t anchor = -1;
    ssize_t got = 0;
    do
        got = ::read(status[0], &anchor, sizeof anchor);
    while (got < 0 && errno == EINTR);
    ::close(status[0]);
    guardPid = pid;
    commandFd = commands[1];
    if (got != ssize_t(sizeof anchor) || anchor <= 1) {
        retire();
        return;
    }
    anchorPid = anchor;
}

void send(char kind, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || native.size() >= GuardProtocol::guardPathBytes || native.contains('\0'))
        return;
    const QByteArray text = kind + native;
    QMutexLocker locker(&lock);
    if (commandFd >= 0)
        ::send(commandFd, text.constData(), size_t(text.size()), MSG_NOSIGNAL);
}

} // namespace

pid_t toolGroup()
{
    QMutexLocker locker(&lock);
    reapRetired();
    if (guardAlive())
        return anchorPid;
    retire();
    startGuard();
    return anchorPid > 1 ? anchorPid : -1;
}

void removeWhenTheAppDies(const QString &path)
{
    toolGroup();
    send('+', path);
}

void forget(const QString &path)
{
    send('-', path);
}

} // namespace ProcessGuard
