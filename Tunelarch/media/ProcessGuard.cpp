#include "media/ProcessGuard.h"

#include <QFile>
#include <QMutex>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ProcessGuard {

namespace {

// ---- The guard process ------------------------------------------------------
// Runs in a child forked from a process that may have many threads, so from
// the fork on it only makes system calls: no allocation, no locks, no Qt.

constexpr int kSlots = 128;
constexpr int kPathBytes = 4096;
char trackedPaths[kSlots][kPathBytes];
bool slotUsed[kSlots];
char message[kPathBytes + 2];

void pauseBriefly()
{
    struct timespec ts {0, 20 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
}

void closeFrom(int first, int last)
{
    if (::syscall(SYS_close_range, unsigned(first), ~0U, 0) == 0)
        return;
    for (int fd = first; fd <= last; ++fd)
        ::close(fd);
}

// Whether any process of `group` is still alive (not yet a zombie), read
// from /proc with plain system calls.
bool groupHasLiveMembers(pid_t group)
{
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char entries[8192];
    bool found = false;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long offset = 0; offset < n && !found;) {
            const auto *entry = reinterpret_cast<const Entry *>(entries + offset);
            offset += entry->reclen;
            const char *name = entry->name;
            if (name[0] < '1' || name[0] > '9')
                continue;
            char path[64] = "/proc/";
            size_t length = 6;
            for (const char *c = name; *c && length < 50; ++c)
                path[length++] = *c;
            std::memcpy(path + length, "/stat", 6);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char stat[512];
            const ssize_t got = ::read(fd, stat, sizeof stat - 1);
            ::close(fd);
            if (got <= 0)
                continue;
            stat[got] = '\0';
            // "pid (comm) state ppid pgrp ..."; comm may hold anything, so
            // read after the last ')'.
            const char *close = std::strrchr(stat, ')');
            if (!close || close[1] != ' ')
                continue;
            const char state = close[2];
            const char *p = close + 3;
            while (*p == ' ')
                ++p;
            while (*p && *p != ' ') // the parent's pid
                ++p;
            while (*p == ' ')
                ++p;
            long pgrp = 0;
            while (*p >= '0' && *p <= '9')
                pgrp = pgrp * 10 + (*p++ - '0');
            if (pgrp == group && state != 'Z' && state != 'X')
                found = true;
        }
        if (found)
            break;
    }
    ::close(dir);
    return found;
}

void track(const char *path, bool add)
{
    if (add) {
        for (int i = 0; i < kSlots; ++i)
            if (!slotUsed[i]) {
                const size_t length = ::strnlen(path, kPathBytes - 1);
                std::memcpy(trackedPaths[i], path, length);
                trackedPaths[i][length] = '\0';
                slotUsed[i] = true;
                return;
            }
        return;
    }
    for (int i = 0; i < kSlots; ++i)
        if (slotUsed[i] && std::strcmp(trackedPaths[i], path) == 0) {
            slotUsed[i] = false;
            return;
        }
}

[[noreturn]] void guardMain(int commands, int status, int lastFd)
{
    // A group of its own keeps the terminal's signals (Ctrl-C, hang-up) away;
    // every signal stays blocked (the mask came blocked from the fork), so
    // only the end of the pipe ends the guard.
    ::setpgid(0, 0);
    const int c = ::fcntl(commands, F_DUPFD, 3);
    const int s = ::fcntl(status, F_DUPFD, 3);
    ::dup2(c, 0);
    ::dup2(s, 1);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
        ::dup2(null, 2);
    closeFrom(3, lastFd);
    ::prctl(PR_SET_NAME, "tunelarch-guard", 0, 0, 0);

    const pid_t self = ::getpid();
    const pid_t anchor = ::fork();
    if (anchor == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != self)
            ::_exit(0);
        closeFrom(0, lastFd);
        ::prctl(PR_SET_NAME, "tunelarch-tools", 0, 0, 0);
        for (;;)
            ::pause();
    }
    if (anchor > 0)
        ::setpgid(anchor, anchor);
    const pid_t reported = anchor > 1 ? anchor : -1;
    (void)::write(1, &reported, sizeof reported);
    ::close(1);
    if (reported < 0)
        ::_exit(1);

    for (;;) {
        const ssize_t n = ::recv(0, message, sizeof message - 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        message[n] = '\0';
        if (n >= 2 && (message[0] == '+' || message[0] == '-'))
            track(message + 1, message[0] == '+');
    }

    // The application is gone: end every tool, wait (a few seconds at most)
    // until none runs any more, then remove the files they were writing.
    ::kill(-anchor, SIGKILL);
    ::waitpid(anchor, nullptr, 0);
    for (int i = 0; i < 250 && groupHasLiveMembers(anchor); ++i)
        pauseBriefly();
    for (int i = 0; i < kSlots; ++i)
        if (slotUsed[i])
            ::unlink(trackedPaths[i]);
    ::_exit(0);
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
    struct rlimit limit {};
    const int lastFd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? int(std::min<rlim_t>(limit.rlim_cur, 65536))
        : 65536;

    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        guardMain(commands[0], status[1], lastFd);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
    if (native.isEmpty() || native.size() >= kPathBytes || native.contains('\0'))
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
