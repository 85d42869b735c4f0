#include "media/ProcessGuard.h"

#include "media/ProgramFiles.h"

#include "media/guard/GuardProtocol.h"
#include "media/guard/SafetyCopy.h"
#include "media/guard/WorkingFile.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ProcessGuard {

namespace {

// The guard program: beside this executable (an installed application), or
// where the build put it.
QByteArray guardExecutable()
{
#ifdef TUNELARCH_GUARD_PATH
    return ProgramFiles::companion("tunelarch-guard", TUNELARCH_GUARD_PATH, X_OK);
#else
    return ProgramFiles::companion("tunelarch-guard", nullptr, X_OK);
#endif
}

// ---- The folder of the lists of working files --------------------------------

// A folder of this user's alone: made when missing, never through a link,
// and refused when someone else could write in it.
bool privateFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 022) == 0;
}

QByteArray journalFolder()
{
    QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!cache.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return {};
        cache = home + "/.cache";
        if (::mkdir(cache.constData(), 0700) != 0 && errno != EEXIST)
            return {};
    } else if (::mkdir(cache.constData(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    const QByteArray mine = cache + "/Tunelarch";
    const QByteArray folder = mine + "/working";
    if (!privateFolder(mine) || !privateFolder(folder))
        return {};
    return folder;
}

bool writeWhole(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

// ---- This process's side ----------------------------------------------------

struct WorkingRecord {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // A safety copy: put back into this file (of this device and inode)
    // rather than removed.
    QByteArray original;
    unsigned long long originalDevice = 0;
    unsigned long long originalInode = 0;
};

// One guard and its anchor. `commandFd` is this process's end of the socket
// that both watch; `statusFd` reads the pipe the guard keeps open while it
// lives.
struct Generation {
    pid_t guard = -1;
    pid_t anchor = -1;
    int commandFd = -1;
    int statusFd = -1;
};

// Never destroyed: the watcher thread may still use it while the process
// exits.
struct State {
    QMutex lock;
    Generation current;
    // Guards that died while their anchor went on watching its group; their
    // sockets stay open for as long as the application lives.
    QList<Generation> earlier;
    QList<pid_t> toReap;
    QHash<QByteArray, WorkingRecord> working;
    int journalFd = -1;
    QByteArray journalPath;
    bool journalTried = false;
    bool journalSynced = false; // its folder, so that a start after a power cut finds it
    // A line was cut short (a full disk): the next begins on a line of its own.
    bool journalTorn = false;
    int wake[2] = {-1, -1};
    bool watching = false;
    // Counts the guards started, so that the watcher never takes a new
    // guard for the one it saw end.
    quint64 generation = 0;
};

State &state()
{
    static State *s = new State;
    return *s;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void reapFinished(State &s)
{
    for (qsizetype i = s.toReap.size() - 1; i >= 0; --i)
        if (::waitpid(s.toReap.at(i), nullptr, WNOHANG) != 0)
            s.toReap.removeAt(i);
}

void retireLocked(State &s, bool guardDied);

// What the guard said to a message.
enum class Answer { held, refused, none };

// How long a guard may take to answer: it only reads a message and fills in
// a table, but may wait for the processor behind much other work.
constexpr int answerWaitMs = 30000;

// The current guard's answer to the message just sent. A guard that died
// meanwhile, or does not answer in time, is no longer relied on: it is
// retired (its anchor goes on watching its tools), and the next use starts a
// new one, which is told everything anew.
Answer answerLocked(State &s)
{
    const Generation &g = s.current;
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= answerWaitMs)
            break;
        struct pollfd fds[2] = {{g.commandFd, POLLIN, 0}, {g.statusFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, int(answerWaitMs - waited));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        if (fds[0].revents & POLLIN) {
            char answer = 0;
            ssize_t n;
            do
                n = ::recv(g.commandFd, &answer, 1, MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            if (n == 1)
                return answer == GuardProtocol::held ? Answer::held : Answer::refused;
            break;
        }
        // The status pipe ends only with the guard.
        if (fds[0].revents || fds[1].revents)
            break;
    }
    retireLocked(s, true);
    return Answer::none;
}

// Tells the current guard every message in turn, without waiting for an
// answer before the next is sent (so that a guard just started knows
// everything at once), then takes the answers, in order. A message too long
// for the socket is refused without being sent.
QList<Answer> tellLocked(State &s, const QByteArrayList &messages)
{
    QList<Answer> answers(messages.size(), Answer::none);
    QList<qsizetype> waiting; // the messages sent, in order, still to be answered
    qsizetype answered = 0;
    const auto takeAnswer = [&] {
        answers[waiting.at(answered)] = answerLocked(s);
        return answers.at(waiting.at(answered++)) != Answer::none;
    };
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QByteArray &message = messages.at(i);
        if (message.size() > GuardProtocol::messageBytes) {
            answers[i] = Answer::refused;
            continue;
        }
        for (;;) {
            if (s.current.commandFd < 0)
                return answers;
            // Never blocks: a guard that has just died reads nothing any
            // more. One that has yet to read what it was sent answers first.
            const ssize_t sent = ::send(s.current.commandFd, message.constData(), size_t(message.size()),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == message.size())
                break;
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && answered < waiting.size()) {
                if (!takeAnswer())
                    return answers;
                continue;
            }
            retireLocked(s, true);
            return answers;
        }
        waiting.append(i);
    }
    while (answered < waiting.size())
        if (!takeAnswer())
            break;
    return answers;
}

// Tells the current guard one message, and waits for its answer.
Answer sendLocked(State &s, char kind, const QByteArray &text)
{
    return tellLocked(s, {kind + text}).first();
}

QByteArray trackMessage(const QByteArray &path, const WorkingRecord &record)
{
    return QByteArray::number(record.device, 16) + ':' + QByteArray::number(record.inode, 16) + ':' + path;
}

// '+' for a working file, '>' (see GuardProtocol.h) for a safety copy.
QByteArray recordMessage(const QByteArray &path, const WorkingRecord &record)
{
    if (record.original.isEmpty())
        return '+' + trackMessage(path, record);
    WorkingRecord original{record.originalDevice, record.originalInode, {}, 0, 0};
    return '>' + trackMessage(path, record) + '\0' + trackMessage(record.original, original);
}

Answer sendRecordLocked(State &s, const QByteArray &path, const WorkingRecord &record)
{
    return tellLocked(s, {recordMessage(path, record)}).first();
}

void openJournalLocked(State &s)
{
    if (s.journalTried)
        return;
    s.journalTried = true;
    const QByteArray folder = journalFolder();
    if (folder.isEmpty())
        return;
    const QByteArray name = QByteArray::number(::getpid()) + '-'
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".journal";
    const QByteArray path = folder + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ::unlink(path.constData());
        return;
    }
    s.journalFd = fd;
    s.journalPath = path;
}

// Adds a line to the list on disk; `durable`: synced, with the list's own
// name. False with errno set (0: there is no list) when it is not there so.
bool journalLocked(State &s, const QByteArray &line, bool durable = false)
{
    if (s.journalFd < 0) {
        errno = 0;
        return false;
    }
    // After a line cut short, a line of its own (an empty line reads as none).
    if (!writeWhole(s.journalFd, (s.journalTorn ? QByteArray("\n") : QByteArray()) + line + '\n')) {
        const int code = errno;
        s.journalTorn = true;
        errno = code;
        return false;
    }
    s.journalTorn = false;
    if (!durable)
        return true;
    if (::fdatasync(s.journalFd) != 0)
        return false;
    // The list's own name, once.
    if (!s.journalSynced) {
        const int folder = ::open(journalFolder().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        s.journalSynced = folder >= 0 && ::fsync(folder) == 0;
        const int code = errno;
        if (folder >= 0)
            ::close(folder);
        errno = code;
    }
    return s.journalSynced;
}

QByteArray journalLine(char kind, const QByteArray &path, const WorkingRecord &record)
{
    const auto hex = [](unsigned long long n) { return QByteArray::number(n, 16); };
    QByteArray line = kind + QByteArray(" ") + hex(record.device) + ' ' + hex(record.inode) + ' ' + path.toPercentEncoding();
    if (!record.original.isEmpty())
        line += ' ' + hex(record.originalDevice) + ' ' + hex(record.originalInode) + ' '
            + record.original.toPercentEncoding();
    return line;
}

bool groupExists(pid_t group)
{
    return group > 1 && ::kill(-group, 0) == 0;
}

void watch();

void startGuardLocked(State &s)
{
    openJournalLocked(s);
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
    // It starts with the command socket as its input, the status pipe as its
    // output and the list of working files as descriptor 3, every signal
    // blocked and at its default, in a process group of its own.
    const QByteArray &program = guardProgram();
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
            if (s.journalFd >= 0)
                posix_spawn_file_actions_adddup2(&actions, s.journalFd, GuardProtocol::journalDescriptor);
            else
                posix_spawn_file_actions_addclose(&actions, GuardProtocol::journalDescriptor);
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
    if (got != ssize_t(sizeof anchor) || anchor <= 1) {
        ::close(commands[1]); // the guard exits
        ::close(status[0]);
        s.toReap.append(pid);
        return;
    }
    s.current = Generation{pid, anchor, commands[1], status[0]};
    ++s.generation;

    // Everything the guard must know, at once: the list on disk, the working
    // files of the moment, and the groups of earlier guards that still hold
    // tools. A guard that does not answer is retired (the next use starts
    // another).
    QByteArrayList messages;
    if (!s.journalPath.isEmpty())
        messages.append('j' + s.journalPath);
    for (auto it = s.working.cbegin(); it != s.working.cend(); ++it)
        messages.append(recordMessage(it.key(), it.value()));
    for (const Generation &earlier : std::as_const(s.earlier))
        if (groupExists(earlier.anchor))
            messages.append('g' + QByteArray::number(earlier.anchor));
    tellLocked(s, messages);

    if (!s.watching && ::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        s.watching = true;
        std::thread(watch).detach();
    } else if (s.watching) {
        const char byte = 1;
        (void)!::write(s.wake[1], &byte, 1);
    }
}

// The current guard is no more (it died, or its group went): it is replaced
// by none for now. A guard that still lives is told to exit quietly; one
// that died leaves its anchor, which goes on watching its group until the
// application ends.
void retireLocked(State &s, bool guardDied)
{
    Generation &g = s.current;
    if (g.guard <= 0)
        return;
    if (!guardDied) {
        const char quit = 'q';
        ::send(g.commandFd, &quit, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        closeFd(g.commandFd);
        s.toReap.append(g.guard);
    } else {
        if (::waitpid(g.guard, nullptr, WNOHANG) == 0)
            s.toReap.append(g.guard);
        if (groupExists(g.anchor))
            s.earlier.append(Generation{-1, g.anchor, g.commandFd, -1});
        else
            closeFd(g.commandFd);
        g.commandFd = -1;
    }
    closeFd(g.statusFd);
    g = Generation{};
}

bool guardDiedLocked(State &s)
{
    const Generation &g = s.current;
    if (g.guard <= 0)
        return false;
    const pid_t r = ::waitpid(g.guard, nullptr, WNOHANG);
    return r == g.guard || (r < 0 && errno == ECHILD);
}

// Keeps a guard running for as long as the application does: when the
// current guard's status pipe ends, the guard has died, and a new one takes
// its place at once.
void watch()
{
    State &s = state();
    for (;;) {
        int status = -1;
        int wake = -1;
        quint64 generation = 0;
        {
            QMutexLocker locker(&s.lock);
            status = s.current.statusFd;
            wake = s.wake[0];
            generation = s.generation;
        }
        struct pollfd fds[2] = {{wake, POLLIN, 0}, {status, POLLIN, 0}};
        const int r = ::poll(fds, status >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake, drain, sizeof drain) > 0) {
            }
        }
        if (status < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // A guard that keeps dying is not restarted in a tight loop.
        struct timespec pause {0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        QMutexLocker locker(&s.lock);
        if (s.generation != generation || s.current.statusFd != status)
            continue;
        retireLocked(s, true);
        reapFinished(s);
        startGuardLocked(s);
    }
}

// A guard whose group is alive, started when there is none.
void ensureGuardLocked(State &s)
{
    reapFinished(s);
    if (s.current.guard > 0) {
        if (guardDiedLocked(s))
            retireLocked(s, true);
        else if (!groupExists(s.current.anchor))
            retireLocked(s, false);
        else
            return;
    }
    startGuardLocked(s);
}

// A path as the system takes it: absolute, without NUL, shorter than the
// longest path the system takes. Empty otherwise.
QByteArray nativePath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (!native.startsWith('/') || native.size() >= GuardProtocol::pathBytes || native.contains('\0'))
        return {};
    return native;
}

// The record of a working file: its folder's device and inode.
bool workingRecord(const QByteArray &native, WorkingRecord *record)
{
    const char *slash = std::strrchr(native.constData(), '/');
    if (native.isEmpty() || !slash || !WorkingFile::hasWorkingName(slash + 1)) {
        errno = EINVAL;
        return false;
    }
    return WorkingFile::folderIdentity(native.constData(), &record->device, &record->inode);
}

} // namespace

const QByteArray &guardProgram()
{
    static const QByteArray program = guardExecutable();
    return program;
}

pid_t toolGroup()
{
    State &s = state();
    QMutexLocker locker(&s.lock);
    ensureGuardLocked(s);
    return s.current.anchor > 1 ? s.current.anchor : -1;
}

bool removeWhenTheAppDies(const QString &path)
{
    const QByteArray native = nativePath(path);
    WorkingRecord record;
    if (!workingRecord(native, &record))
        return false;
    State &s = state();
    QMutexLocker locker(&s.lock);
    ensureGuardLocked(s);
    s.working.insert(native, record);
    const bool listed = journalLocked(s, journalLine('+', native, record));
    return sendLocked(s, '+', trackMessage(native, record)) == Answer::held && listed;
}

PutBack putBackWhenTheAppDies(const QString &copy, const QString &original)
{
    const QByteArray native = nativePath(copy);
    const QByteArray into = nativePath(original);
    WorkingRecord record;
    struct stat info;
    if (into.isEmpty())
        return {PutBack::unreadable, ENAMETOOLONG};
    if (!workingRecord(native, &record) || ::stat(into.constData(), &info) != 0)
        return {PutBack::unreadable, errno};
    const WorkingRecord plain = record;
    record.original = into;
    record.originalDevice = (unsigned long long)info.st_dev;
    record.originalInode = (unsigned long long)info.st_ino;

    State &s = state();
    QMutexLocker locker(&s.lock);
    openJournalLocked(s);
    // On the disk before the file is touched: a start after a power cut
    // still finds it.
    if (!journalLocked(s, journalLine('>', native, record), true))
        return {PutBack::noList, errno};
    // Every guard started from now on is told it.
    s.working.insert(native, record);
    // A guard that has gone is replaced, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ensureGuardLocked(s);
        if (s.current.guard <= 0)
            break;
        const Answer answer = sendRecordLocked(s, native, record);
        if (answer == Answer::held)
            return {};
        if (answer == Answer::refused)
            break;
    }
    // Not relied on: a plain working file again, here, in the list and for
    // the guard (which keeps it as one when it had no room for the copy).
    s.working.insert(native, plain);
    journalLocked(s, journalLine('+', native, plain));
    if (s.current.guard > 0)
        sendRecordLocked(s, native, plain);
    return {PutBack::noGuard, 0};
}

void forget(const QString &path)
{
    const QByteArray native = nativePath(path);
    if (native.isEmpty())
        return;
    State &s = state();
    QMutexLocker locker(&s.lock);
    if (!s.working.remove(native))
        return;
    journalLocked(s, "- " + native.toPercentEncoding());
    sendLocked(s, '-', native);
}

QString workingFilesFolder()
{
    return QFile::decodeName(journalFolder());
}

int removeLeftoversOfEarlierRuns()
{
    const QByteArray folder = journalFolder();
    if (folder.isEmpty())
        return 0;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return 0;
    DIR *listing = ::fdopendir(::dup(dir));
    if (!listing) {
        ::close(dir);
        return 0;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name.endsWith(".journal") && !name.startsWith('.'))
            names.append(name);
    }
    ::closedir(listing);

    int removed = 0;
    for (const QByteArray &name : std::as_const(names)) {
        const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info;
        // Locked: its application or guard still lives and looks after it.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
            || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Replayed in order, line by line, however long the list: what was
        // added and not forgotten since is left. A last line without its end
        // was cut short as it was written, and counts for nothing.
        // Each left with the number of the line that first named it.
        QHash<QByteArray, QPair<qint64, WorkingRecord>> left;
        qint64 lines = 0;
        const auto keep = [&](const QByteArray &path, const WorkingRecord &record) {
            const auto it = left.find(path);
            if (it == left.end())
                left.insert(path, {lines, record});
            else
                it->second = record;
        };
        const auto replay = [&](const QByteArray &line) {
            ++lines;
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 4 && fields.at(0) == "+") {
                bool deviceOk = false, inodeOk = false;
                WorkingRecord record{fields.at(1).toULongLong(&deviceOk, 16), fields.at(2).toULongLong(&inodeOk, 16), {}, 0, 0};
                const QByteArray path = QByteArray::fromPercentEncoding(fields.at(3));
                if (deviceOk && inodeOk && !path.contains('\0'))
                    keep(path, record);
            } else if (fields.size() == 7 && fields.at(0) == ">") {
                const QByteArray path = QByteArray::fromPercentEncoding(fields.at(3));
                bool ok[4] = {};
                WorkingRecord record{fields.at(1).toULongLong(&ok[0], 16), fields.at(2).toULongLong(&ok[1], 16),
                                     QByteArray::fromPercentEncoding(fields.at(6)),
                                     fields.at(4).toULongLong(&ok[2], 16), fields.at(5).toULongLong(&ok[3], 16)};
                if (ok[0] && ok[1] && ok[2] && ok[3] && !path.contains('\0') && !record.original.contains('\0'))
                    keep(path, record);
            } else if (fields.size() == 2 && fields.at(0) == "-") {
                left.remove(QByteArray::fromPercentEncoding(fields.at(1)));
            }
        };
        QByteArray pending;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, n);
            qsizetype from = 0;
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', from)) {
                replay(pending.mid(from, end - from));
                from = end + 1;
            }
            pending.remove(0, from);
        }
        QList<QPair<qint64, QByteArray>> order;
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            order.append({it->first, it.key()});
        std::sort(order.begin(), order.end());
        // Safety copies first: a file whose save was cut short gets its old
        // bytes back (a copy that cannot be put back stays where it is).
        for (const auto &[line, path] : std::as_const(order)) {
            const WorkingRecord &it = left.value(path).second;
            if (!it.original.isEmpty()
                && SafetyCopy::putBack(path.constData(), it.device, it.inode, it.original.constData(),
                                       it.originalDevice, it.originalInode))
                ++removed;
        }
        for (const auto &[line, path] : std::as_const(order)) {
            const WorkingRecord &it = left.value(path).second;
            if (it.original.isEmpty() && WorkingFile::removeIfOurs(path.constData(), it.device, it.inode))
                ++removed;
        }
        ::unlinkat(dir, name.constData(), 0);
        ::close(fd);
    }
    ::close(dir);
    return removed;
}

} // namespace ProcessGuard
