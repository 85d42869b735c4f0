// tunelarch-guard: the small process that ends the application's tools when
// the application ends, however it ends (see media/ProcessGuard.h), and
// removes the working files they were writing.
//
// Started by the application (see media/guard/GuardProtocol.h for the
// descriptors and messages) with every signal blocked, in a process group of
// its own. It starts the "anchor", a sleeping process that leads the group
// every tool joins, and writes the anchor's pid to the status pipe, which it
// keeps open so that the application sees it end. Then it reads messages,
// answering each (see GuardProtocol.h), until the socket's other end closes,
// which the kernel does when the application ends. Then it kills its group
// and the groups it adopted from earlier guards, waits until none of them
// runs, puts the safety copies of saves cut short back into their files (see
// SafetyCopy.h), removes the working files and the application's list of
// them, and exits.
//
// The anchor watches the application's end of the socket too, and kills its
// group itself when that end closes: the group ends with the application
// even when this guard was killed first. It also keeps the group's id taken
// for as long as the application lives, so that a later guard may safely end
// the group.
//
// It is a program of its own, started with posix_spawn, rather than a fork
// of the application: a fork would share every page of the application
// copy-on-write for as long as the guard lives, so that each first write to
// a page afterwards cost the application a page copy.

#include "media/guard/GuardProtocol.h"
#include "media/guard/SafetyCopy.h"
#include "media/guard/WorkingFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Fixed tables: what does not fit is refused, and the application then
// does not rely on it.
constexpr int kSlots = 128;
constexpr int kGroups = 32;
constexpr int kPathBytes = GuardProtocol::pathBytes;
constexpr int kJournal = GuardProtocol::journalDescriptor;

struct Tracked {
    bool used;
    unsigned long long device;
    unsigned long long inode;
    char path[kPathBytes];
};
Tracked tracked[kSlots];
// Safety copies, and the files they are put back into.
constexpr int kCopies = 16;
struct Copy {
    Tracked copy;
    Tracked original;
};
Copy copies[kCopies];
pid_t adopted[kGroups];
int adoptedCount = 0;
char journalPath[kPathBytes];
char message[GuardProtocol::messageBytes + 1];

int lastDescriptor()
{
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? int(std::min<rlim_t>(limit.rlim_cur, 65536))
        : 65536;
}

void closeRange(int first, int last)
{
    if (first > last)
        return;
    if (::syscall(SYS_close_range, unsigned(first), unsigned(last), 0) == 0)
        return;
    const int end = std::min(last, lastDescriptor());
    for (int fd = first; fd <= end; ++fd)
        ::close(fd);
}

void pauseBriefly()
{
    struct timespec ts {0, 20 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
}

// Whether any process of one of `groups` is still alive (not yet a zombie).
bool groupsHaveLiveMembers(const pid_t *groups, int count)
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
        if (std::sscanf(close + 2, "%c %ld %ld", &state, &parent, &pgrp) != 3 || state == 'Z' || state == 'X')
            continue;
        for (int i = 0; i < count; ++i)
            if (pgrp == groups[i])
                found = true;
        if (found)
            break;
    }
    ::closedir(proc);
    return found;
}

// Reads "<device>:<inode>:<path>" into `slot`; false for a path it cannot
// hold whole.
bool parse(const char *text, Tracked &slot)
{
    char *end = nullptr;
    const unsigned long long device = std::strtoull(text, &end, 16);
    if (!end || *end != ':')
        return false;
    const unsigned long long inode = std::strtoull(end + 1, &end, 16);
    if (!end || *end != ':' || end[1] != '/')
        return false;
    const char *path = end + 1;
    const size_t length = ::strnlen(path, kPathBytes);
    if (length >= size_t(kPathBytes))
        return false;
    std::memcpy(slot.path, path, length);
    slot.path[length] = '\0';
    slot.device = device;
    slot.inode = inode;
    slot.used = true;
    return true;
}

void untrack(const char *path)
{
    for (Copy &slot : copies)
        if (slot.copy.used && std::strcmp(slot.copy.path, path) == 0)
            slot.copy.used = false;
    for (Tracked &slot : tracked)
        if (slot.used && std::strcmp(slot.path, path) == 0) {
            slot.used = false;
            return;
        }
}

bool track(const char *text)
{
    Tracked incoming;
    if (!parse(text, incoming))
        return false;
    untrack(incoming.path);
    for (Tracked &slot : tracked)
        if (!slot.used) {
            slot = incoming;
            return true;
        }
    return false;
}

// "<copy>" NUL "<original>", `size` bytes in all. A copy that finds no
// room stays what it was (a working file to remove).
bool trackCopy(const char *text, size_t size)
{
    const size_t first = ::strnlen(text, size);
    if (first + 1 >= size)
        return false;
    Copy incoming;
    if (!parse(text, incoming.copy) || !parse(text + first + 1, incoming.original))
        return false;
    Copy *room = nullptr;
    for (Copy &slot : copies)
        if (slot.copy.used && std::strcmp(slot.copy.path, incoming.copy.path) == 0)
            room = &slot;
    for (Copy &slot : copies)
        if (!room && !slot.copy.used)
            room = &slot;
    if (!room)
        return false;
    untrack(incoming.copy.path);
    *room = incoming;
    return true;
}

bool adopt(const char *text)
{
    char *end = nullptr;
    const long group = std::strtol(text, &end, 10);
    if (group <= 1 || !end || *end != '\0' || adoptedCount >= kGroups)
        return false;
    adopted[adoptedCount++] = pid_t(group);
    return true;
}

// The application's list of working files, when the path still names the
// file this guard holds open.
void removeJournal()
{
    struct stat held, named;
    if (journalPath[0] == '/' && ::fstat(kJournal, &held) == 0 && ::lstat(journalPath, &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlink(journalPath);
}

[[noreturn]] void runAnchor()
{
    ::setpgid(0, 0);
    // Only the socket (to see the application's end close) and the list of
    // working files (whose lock says that someone still looks after them)
    // stay open.
    ::close(1);
    ::close(2);
    closeRange(kJournal + 1, ~0U >> 1);
    ::prctl(PR_SET_NAME, "tunelarch-tools", 0, 0, 0);
    struct pollfd watch {0, 0, 0};
    for (;;) {
        watch.revents = 0;
        const int r = ::poll(&watch, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (watch.revents & (POLLHUP | POLLERR | POLLNVAL)))
            break;
    }
    // The application is gone: its tools go with it (and this process too).
    ::kill(0, SIGKILL);
    ::_exit(0);
}

// "--run <application pid> <descriptor> <tool> <arguments…>": becomes the
// tool, which the kernel kills should the application die (even when its
// guard was killed with it). The application started this process on a
// thread of its own that lives as long as it does: the kernel counts that
// thread as the parent. Should the tool not start, the error number goes to
// the descriptor, which closes when the tool starts.
int runTool(char **argv)
{
    char *end = nullptr;
    const long report = std::strtol(argv[3], &end, 10);
    if (!end || *end != '\0' || report < 3 || report > 1 << 20)
        ::_exit(127);
    ::fcntl(int(report), F_SETFD, FD_CLOEXEC);
    const long application = std::strtol(argv[2], &end, 10);
    int code = EINVAL;
    if (end && *end == '\0' && application > 1) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // Had it died already, nobody would be left to kill this tool.
        if (::getppid() != pid_t(application))
            ::_exit(127);
        ::execve(argv[4], argv + 4, environ);
        code = errno;
    }
    (void)!::write(int(report), &code, sizeof code);
    ::_exit(127);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--run") == 0)
        return runTool(argv);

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
    if (null >= 0 && null != 2)
        ::close(null);
    // Descriptor 3 is the list of working files, when there is one.
    closeRange(kJournal + 1, ~0U >> 1);
    const bool hasJournal = ::fcntl(kJournal, F_GETFD) >= 0;
    if (hasJournal)
        ::fcntl(kJournal, F_SETFD, FD_CLOEXEC);

    const pid_t anchor = ::fork();
    if (anchor == 0)
        runAnchor();
    if (anchor > 0)
        ::setpgid(anchor, anchor);
    const pid_t reported = anchor > 1 ? anchor : -1;
    (void)!::write(1, &reported, sizeof reported);
    if (reported < 0)
        return 1;

    for (;;) {
        // MSG_TRUNC: the whole length of a message too long for the buffer.
        const ssize_t n = ::recv(0, message, sizeof message - 1, MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bool done = false;
        if (size_t(n) < sizeof message) {
            message[n] = '\0';
            const char *text = message + 1;
            switch (message[0]) {
            case '+':
                done = track(text);
                break;
            case '>':
                done = trackCopy(text, size_t(n - 1));
                break;
            case '-':
                untrack(text);
                done = true;
                break;
            case 'g':
                done = adopt(text);
                break;
            case 'j':
                done = text[0] == '/' && size_t(n - 1) < sizeof journalPath;
                if (done)
                    std::memcpy(journalPath, text, size_t(n));
                break;
            case 'q':
                // Replaced by a new guard, which has been told everything.
                return 0;
            default:
                break;
            }
        }
        const char answer = done ? GuardProtocol::held : GuardProtocol::refused;
        (void)!::send(0, &answer, 1, MSG_NOSIGNAL);
    }

    // The application is gone: end every tool, wait (a few seconds at most)
    // until none runs any more, then remove the files they were writing.
    pid_t groups[kGroups + 1];
    int count = 0;
    groups[count++] = anchor;
    for (int i = 0; i < adoptedCount; ++i)
        groups[count++] = adopted[i];
    for (int i = 0; i < count; ++i)
        ::kill(-groups[i], SIGKILL);
    ::waitpid(anchor, nullptr, 0);
    for (int i = 0; i < 250 && groupsHaveLiveMembers(groups, count); ++i)
        pauseBriefly();
    // A save cut short gets its file's old bytes back first.
    for (const Copy &slot : copies)
        if (slot.copy.used)
            SafetyCopy::putBack(slot.copy.path, slot.copy.device, slot.copy.inode, slot.original.path,
                                slot.original.device, slot.original.inode);
    for (const Tracked &slot : tracked)
        if (slot.used)
            WorkingFile::removeIfOurs(slot.path, slot.device, slot.inode);
    if (hasJournal)
        removeJournal();
    return 0;
}
