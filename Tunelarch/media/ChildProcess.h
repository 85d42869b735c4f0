#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <functional>

// The one place that starts child processes. Every descriptor the parent
// creates is close-on-exec, so a child started on one thread never inherits
// the pipe of a child started on another; the parent keeps only the reading
// end of the pipe. Standard input of every child is /dev/null. Every child
// joins the process group that ends with the application (ProcessGuard), so
// no tool outlives it, whatever ends it.
namespace ChildProcess {

// Lets one thread stop the tools other threads run: while a Scope binds a
// Cancellation to a thread, every child that thread starts runs under it;
// one Cancellation may serve several threads at once. cancel() kills the
// children running at that moment and refuses further starts (they throw
// TunelarchError with stoppedMessage()). It never waits for a start under
// way on another thread: a child that comes up after it is killed by the
// thread that started it.
class Cancellation {
public:
    void cancel();
    bool isCancelled() const;
    // The one bound to the calling thread, or none.
    static Cancellation *current();

    class Scope {
    public:
        explicit Scope(Cancellation *cancellation);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        Cancellation *m_previous;
    };

private:
    friend struct Registry;
    // Guards m_running only, and only for moments: never across a start.
    QMutex m_lock;
    std::atomic<bool> m_cancelled{false};
    QList<pid_t> m_running;
};

QString stoppedMessage();

// For tests: runs on the thread that makes every child, right after it made
// one and before the child is known to have become its tool (where a real
// start spends its time: the guard program starting up). Every other start
// waits meanwhile. Empty to remove.
void setStartedHookForTesting(std::function<void()> hook);

enum class ErrorOutput { sameAsOutput, discarded };

struct Started {
    pid_t pid = -1;
    int outputFd = -1; // reading end of the child's standard output
};

// The application's environment with PATH set to `path`.
QByteArrayList environmentWithPath(const QString &path);
// The application's environment unchanged.
QByteArrayList currentEnvironment();

// Starts `executable` with `arguments`, in `workingDirectory` when one is
// given (else in the application's). Throws TunelarchError with the system's
// description of the failure when the child cannot be started.
Started start(const QString &executable, const QStringList &arguments,
              const QByteArrayList &environment, ErrorOutput errors,
              const QString &workingDirectory = {});

// Reads up to `size` bytes; retries on EINTR. 0 at end of file, -1 on error.
qint64 readSome(int fd, char *buffer, qint64 size);

// Waits for the child; its exit status, or -1 when a signal ended it.
int waitForExit(pid_t pid);

} // namespace ChildProcess
