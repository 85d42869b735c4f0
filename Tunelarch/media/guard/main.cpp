// tunelarch-guard: the small process that ends the application's tools when
// the application ends, however it ends (see media/ProcessGuard.h).
//
// Started by the application with the command socket on descriptor 0, the
// write end of a status pipe on descriptor 1, every signal blocked and a
// process group of its own. It starts the "anchor", a sleeping process that
// leads the group every tool joins, and writes the anchor's pid to the
// status pipe. Then it reads "+path" and "-path" messages (working files to
// remove should the application die, and files no longer to remove) until
// the socket's other end closes, which the kernel does when the application
// ends. Then it kills the group, waits until none of it runs, removes the
// files and exits.
//
// It is a program of its own, started with posix_spawn, rather than a fork
// of the application: a fork would share every page of the application
// copy-on-write for as long as the guard lives, so that each first write to
// a page afterwards cost the application a page copy.

#include "media/guard/GuardProtocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSlots = 128;
constexpr int kPathBytes = GuardProtocol::guardPathBytes;
char trackedPaths[kSlots][kPathBytes];
bool slotUsed[kSlots];
char message[kPathBytes + 2];

int lastDescriptor()
{
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? int(std::min<rlim_t>(limit.rlim_cur, 65536))
        : 65536;
}

void closeFrom(int first)
{
    if (::syscall(SYS_close_range, unsigned(first), ~0U, 0) == 0)
        return;
    const int last = lastDescriptor();
    for (int fd = first; fd <= last; ++fd)
        ::close(fd);
}

void pauseBriefly()
{
    struct timespec ts {0, 20 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
}

// Whether any process of `group` is still alive (not yet a zombie).
bool groupHasLiveMembers(pid_t group)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        if (name[0] < '1' || name[0] > '9')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%.40s/stat", name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char stat[512];
        const ssize_t got = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        stat[got] = '\0';
        // "pid (comm) state ppid pgrp ..."; comm may hold anything, so read
        // after the last ')'.
        const char *close = std::strrchr(stat, ')');
        if (!close || close[1] != ' ')
            continue;
        char state = 0;
        long parent = 0, pgrp = 0;
        if (std::sscanf(close + 2, "%c %ld %ld", &state, &parent, &pgrp) == 3 && pgrp == group && state != 'Z'
            && state != 'X') {
            found = true;
            break;
        }
    }
    ::closedir(proc);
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

} // namespace

int main()
{
    // Only the end of the socket ends the guard: every signal stays blocked
    // (the application started it so), and its own process group keeps the
    // terminal's signals (Ctrl-C, hang-up) away.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::setpgid(0, 0);
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_SEQPACKET)
        return 2;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && null != 2)
        ::dup2(null, 2);
    closeFrom(3);

    const pid_t self = ::getpid();
    const pid_t anchor = ::fork();
    if (anchor == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != self)
            ::_exit(0);
        closeFrom(0);
        ::prctl(PR_SET_NAME, "tunelarch-tools", 0, 0, 0);
        for (;;)
            ::pause();
    }
    if (anchor > 0)
        ::setpgid(anchor, anchor);
    const pid_t reported = anchor > 1 ? anchor : -1;
    (void)!::write(1, &reported, sizeof reported);
    ::close(1);
    if (reported < 0)
        return 1;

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
    return 0;
}
