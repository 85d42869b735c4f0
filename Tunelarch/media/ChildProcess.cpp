#include "media/ChildProcess.h"

#include "media/ProcessGuard.h"
#include "records/Records.h"

#include <QFile>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern char **environ;

namespace ChildProcess {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

std::vector<char *> pointers(QByteArrayList &list)
{
    std::vector<char *> out;
    out.reserve(list.size() + 1);
    for (QByteArray &item : list)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

thread_local Cancellation *currentCancellation = nullptr;

} // namespace

// The children each Cancellation may have to kill. A child is recorded as
// soon as it exists, before it has become its tool, and killed there and
// then should the cancellation have come while it was being started: so
// cancel() never misses one, and never has to wait for a start.
struct Registry {
    static void started(Cancellation *c, pid_t pid)
    {
        if (!c)
            return;
        QMutexLocker locker(&c->m_lock);
        c->m_running.append(pid);
        if (c->m_cancelled.load())
            ::kill(pid, SIGKILL);
    }
    // No cancel() may signal the pid once it is reaped (it could be reused),
    // so it is forgotten while the child is still there, running or a zombie.
    static void ends(Cancellation *c, pid_t pid)
    {
        if (!c)
            return;
        QMutexLocker locker(&c->m_lock);
        c->m_running.removeOne(pid);
    }
};

namespace {

// Starts processes for every thread. A child may ask to be killed when its
// parent dies (PR_SET_PDEATHSIG), but "parent" is the thread that started
// it: a tool started by a worker thread that ends would be killed with it. So
// every start happens on this one thread, which lives as long as the
// application. Never destroyed: it may still be in use while the process
// exits.
class Starter
{
public:
    static Starter &instance()
    {
        static Starter *starter = new Starter;
        return *starter;
    }

    int run(const std::function<int()> &work)
    {
        Request request{&work};
        std::unique_lock<std::mutex> locker(m_lock);
        m_queue.push_back(&request);
        m_changed.notify_all();
        m_changed.wait(locker, [&] { return request.done; });
        return request.result;
    }

private:
    struct Request {
        const std::function<int()> *work;
        int result = 0;
        bool done = false;
    };

    Starter()
    {
        std::thread([this] { serve(); }).detach();
    }

    void serve()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        for (;;) {
            m_changed.wait(locker, [&] { return !m_queue.empty(); });
            Request *request = m_queue.front();
            m_queue.pop_front();
            locker.unlock();
            const int result = (*request->work)();
            locker.lock();
            request->result = result;
            request->done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Request *> m_queue;
};

using FileActions = std::function<void(posix_spawn_file_actions_t *)>;

QMutex startedHookLock;
std::function<void()> startedHook;

// posix_spawn on the starting thread, unless the start was cancelled while it
// waited for its turn there: then no child is made.
int spawnOnStarter(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                   const posix_spawnattr_t *attributes, char *const *argv, char *const *envp,
                   const Cancellation *cancellation)
{
    return Starter::instance().run([&] {
        if (cancellation && cancellation->isCancelled())
            return ECANCELED;
        const int status = ::posix_spawn(pid, path, actions, attributes, argv, envp);
        if (status == 0) {
            QMutexLocker locker(&startedHookLock);
            if (startedHook)
                startedHook();
        }
        return status;
    });
}

int spawnOnce(pid_t *pid, const std::vector<char *> &argv, const std::vector<char *> &envp,
              const FileActions &fileActions, posix_spawnattr_t *attributes, Cancellation *cancellation)
{
    posix_spawn_file_actions_t actions;
    if (const int failure = posix_spawn_file_actions_init(&actions))
        return failure;
    fileActions(&actions);
    const struct Destroy {
        posix_spawn_file_actions_t *actions;
        ~Destroy() { posix_spawn_file_actions_destroy(actions); }
    } destroy{&actions};
    // Through the guard program, which has the kernel kill the tool should
    // the application die, then becomes the tool. It reports a tool that
    // cannot be started on the pipe's descriptor, which it marks
    // close-on-exec, so that the pipe ends with the start. The descriptor's
    // number is a new one: every descriptor the application was started with
    // reaches the tool as before.
    const QByteArray &program = ProcessGuard::guardProgram();
    if (program.isEmpty()) {
        const int status = spawnOnStarter(pid, argv[0], &actions, attributes, argv.data(), envp.data(), cancellation);
        if (status == 0)
            Registry::started(cancellation, *pid);
        return status;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const QByteArray self = QByteArray::number(::getpid());
    const QByteArray reportFd = QByteArray::number(report[1]);
    std::vector<char *> through{const_cast<char *>(program.constData()), const_cast<char *>("--run"),
                                const_cast<char *>(self.constData()), const_cast<char *>(reportFd.constData())};
    through.insert(through.end(), argv.begin(), argv.end());
    // The same descriptor: the child keeps it open across its first exec.
    posix_spawn_file_actions_adddup2(&actions, report[1], report[1]);
    int status =
        spawnOnStarter(pid, program.constData(), &actions, attributes, through.data(), envp.data(), cancellation);
    ::close(report[1]);
    if (status == 0) {
        Registry::started(cancellation, *pid);
        int code = 0;
        ssize_t got = 0;
        do
            got = ::read(report[0], &code, sizeof code);
        while (got < 0 && errno == EINTR);
        if (got == ssize_t(sizeof code)) {
            Registry::ends(cancellation, *pid);
            int ignored = 0;
            while (::waitpid(*pid, &ignored, 0) < 0 && errno == EINTR) {
            }
            *pid = -1;
            status = code ? code : ENOEXEC;
        }
    }
    ::close(report[0]);
    return status;
}

int spawn(pid_t *pid, const std::vector<char *> &argv, const std::vector<char *> &envp,
          const FileActions &actions, posix_spawnattr_t *attributes, short flags, Cancellation *cancellation)
{
    // Every tool joins the group that ends with the application. Should that
    // group just have gone, a new guard is set up; without any, the tool
    // still runs.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const pid_t group = ProcessGuard::toolGroup();
        short withGroup = flags;
        if (group > 0) {
            posix_spawnattr_setpgroup(attributes, group);
            withGroup |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(attributes, withGroup);
        const int status = spawnOnce(pid, argv, envp, actions, attributes, cancellation);
        if (status != EPERM || group <= 0)
            return status;
    }
    posix_spawnattr_setflags(attributes, flags);
    return spawnOnce(pid, argv, envp, actions, attributes, cancellation);
}

} // namespace

void Cancellation::cancel()
{
    // Set before the list is read: a child recorded after this sees it.
    m_cancelled.store(true);
    QMutexLocker locker(&m_lock);
    for (const pid_t pid : std::as_const(m_running))
        ::kill(pid, SIGKILL);
}

bool Cancellation::isCancelled() const
{
    return m_cancelled.load();
}

Cancellation *Cancellation::current()
{
    return currentCancellation;
}

Cancellation::Scope::Scope(Cancellation *cancellation) : m_previous(currentCancellation)
{
    currentCancellation = cancellation;
}

Cancellation::Scope::~Scope()
{
    currentCancellation = m_previous;
}

void setStartedHookForTesting(std::function<void()> hook)
{
    QMutexLocker locker(&startedHookLock);
    startedHook = std::move(hook);
}

QString stoppedMessage()
{
    return QStringLiteral("Stopped before the tool had finished.");
}

QByteArrayList currentEnvironment()
{
    QByteArrayList out;
    for (char **e = environ; e && *e; ++e)
        out.append(QByteArray(*e));
    return out;
}

QByteArrayList environmentWithPath(const QString &path)
{
    QByteArrayList out;
    for (char **e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0)
            continue;
        out.append(QByteArray(*e));
    }
    out.append("PATH=" + QFile::encodeName(path));
    return out;
}

Started start(const QString &executable, const QStringList &arguments,
              const QByteArrayList &environment, ErrorOutput errors,
              const QString &workingDirectory)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw TunelarchError(systemError(errno));

    QByteArrayList argv{QFile::encodeName(executable)};
    for (const QString &argument : arguments)
        argv.append(QFile::encodeName(argument));
    QByteArrayList envp = environment;
    std::vector<char *> argvPointers = pointers(argv);
    std::vector<char *> envPointers = pointers(envp);

    const QByteArray directory = QFile::encodeName(workingDirectory);
    const FileActions actions = [&](posix_spawn_file_actions_t *a) {
        posix_spawn_file_actions_addopen(a, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(a, fds[1], STDOUT_FILENO);
        if (errors == ErrorOutput::sameAsOutput)
            posix_spawn_file_actions_adddup2(a, fds[1], STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(a, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (!directory.isEmpty())
            posix_spawn_file_actions_addchdir_np(a, directory.constData());
    };

    // The child starts with no blocked signals and the default SIGPIPE action,
    // whatever the application's networking code has set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    Cancellation *const cancellation = currentCancellation;
    pid_t pid = -1;
    int status = cancellation && cancellation->isCancelled()
        ? ECANCELED
        : spawn(&pid, argvPointers, envPointers, actions, &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF,
                cancellation);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (status == 0 && cancellation && cancellation->isCancelled()) {
        // Cancelled while it started: it has been killed; no caller reads it.
        waitForExit(pid);
        status = ECANCELED;
    }
    if (status != 0) {
        ::close(fds[0]);
        throw TunelarchError(status == ECANCELED ? stoppedMessage() : systemError(status));
    }
    return Started{pid, fds[0]};
}

qint64 readSome(int fd, char *buffer, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

int waitForExit(pid_t pid)
{
    Registry::ends(currentCancellation, pid);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

} // namespace ChildProcess
