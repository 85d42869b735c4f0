// The application's start against a bare Qt Quick window that starts the web
// engine too (bench_bare_window, built beside this program): each a fresh
// process, timed from its exec to its first frame swapped, in turns (the
// order swapped every round), quiet or beside busy loops; with the processor
// time all their threads took by then (steadier than the time itself on a
// shared machine), and the peak resident size of each as its first frame
// was swapped and over its life.
//
//     xvfb-run -a -s "-screen 0 1280x900x24" build/bench/bench_startup [rounds] [busy loops] [program]
//     QT_QPA_PLATFORM=offscreen build/bench/bench_startup [rounds] [busy loops] [program]
//
// Rounds default to 15 and busy loops to none; the program to the
// application built beside the benchmarks. Both children run in a home of
// their own (settings, caches) and report their first frame through
// TUNELARCH_FIRST_FRAME_EXIT (views/FirstFrame.h), which also has them stay
// up a second after it, so that work put off until after the first frame is
// counted in their peak size. A first start of each, which fills the QML
// disk cache, is not counted. Prints each round, then for each program the
// median, quartiles and range of the times and sizes, and the ratio of the
// application's to the bare window's: of the medians, and the median of the
// rounds' ratios.
//
// On an X server without a graphics device the application draws with Qt
// Quick's software renderer and sets up no OpenGL (views/Views.h), while the
// bare window keeps Qt's default, OpenGL emulated on the processor. The
// offscreen platform has no OpenGL for either; there, or on an X server with
//
//     QT_QUICK_BACKEND=software QT_XCB_GL_INTEGRATION=none xvfb-run -a ... build/bench/bench_startup
//
// both are drawn the same way, which measures what the application's own
// window costs beyond the bare one's few lines.

#include "BusyLoops.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"), -1 when unread.
qint64 statusKiB(pid_t pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The processor time all threads of `pid` have run so far, in ms, from
// each thread's /proc schedstat (its first field: nanoseconds on a CPU).
double processorMs(pid_t pid)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            ns += stat.readAll().split(' ').first().toDouble();
    }
    return ns / 1e6;
}

struct Start {
    bool ok = false;
    std::string failure;
    double firstFrameMs = 0;   // from just before the exec to the swap
    double beforeMainMs = 0;   // of that, before main() ran: loading the libraries
    double processorMsAtFrame = 0; // of all its threads, as the first frame was reported
    qint64 peakAtFrameKiB = 0; // VmHWM as the first frame was reported
    qint64 peakKiB = 0;        // over the whole life
};

// Runs `program` once and times it to its first frame.
Start startOnce(const QString &program)
{
    Start out;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        out.failure = "no pipe";
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray path = QFile::encodeName(program);
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t pid = -1;
    const qint64 startedNs = monotonicNs();
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        out.failure = std::string("could not start: ") + std::strerror(spawned);
        return out;
    }

    // Everything the child says, up to its end; the first-frame line is
    // looked for as it comes.
    std::string said;
    std::optional<qint64> frameNs;
    double sinceMainMs = 0;
    char buffer[4096];
    for (;;) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        // A start that hangs: far beyond any start on a loaded machine.
        if (::poll(&fd, 1, 120000) <= 0) {
            out.failure = "no answer within 120 s";
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        said.append(buffer, size_t(n));
        if (!frameNs) {
            const size_t at = said.find("first frame after ");
            const size_t clock = at == std::string::npos ? at : said.find(", clock ", at);
            const size_t end = clock == std::string::npos ? clock : said.find(" ns\n", clock);
            if (end != std::string::npos) {
                frameNs = std::stoll(said.substr(clock + 8, end - clock - 8));
                sinceMainMs = std::stod(said.substr(at + 18, clock - at - 18));
                out.peakAtFrameKiB = statusKiB(pid, "VmHWM");
                out.processorMsAtFrame = processorMs(pid);
            }
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    out.peakKiB = usage.ru_maxrss;
    if (!frameNs) {
        if (out.failure.empty())
            out.failure = "no first frame reported: " + said;
        return out;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.failure = "ended badly: " + said;
        return out;
    }
    out.firstFrameMs = double(*frameNs - startedNs) / 1e6;
    out.beforeMainMs = out.firstFrameMs - sinceMainMs;
    out.ok = true;
    return out;
}

struct Series {
    std::vector<double> values;
    double at(double fraction) const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            return 0;
        const double index = fraction * double(sorted.size() - 1);
        const size_t low = size_t(index);
        const size_t high = std::min(sorted.size() - 1, low + 1);
        return sorted[low] + (sorted[high] - sorted[low]) * (index - double(low));
    }
    double median() const { return at(0.5); }
    void print(const char *what, const char *unit) const
    {
        std::printf("  %-26s median %7.1f %s  quartiles %7.1f–%-7.1f range %7.1f–%.1f\n", what, median(), unit,
                    at(0.25), at(0.75), at(0), at(1));
    }
};

struct Figures {
    Series ms, beforeMainMs, processorMs, peakAtFrameMiB, peakMiB;
    void add(const Start &s)
    {
        ms.values.push_back(s.firstFrameMs);
        beforeMainMs.values.push_back(s.beforeMainMs);
        processorMs.values.push_back(s.processorMsAtFrame);
        peakAtFrameMiB.values.push_back(double(s.peakAtFrameKiB) / 1024);
        peakMiB.values.push_back(double(s.peakKiB) / 1024);
    }
    void print(const char *name) const
    {
        std::printf("%s\n", name);
        ms.print("first frame", "ms ");
        beforeMainMs.print("of it before main()", "ms ");
        processorMs.print("processor time by then", "ms ");
        peakAtFrameMiB.print("peak size at first frame", "MiB");
        peakMiB.print("peak size over its life", "MiB");
    }
};

} // namespace

int main(int argc, char **argv)
{
    TestHome home;
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const int busy = argc > 2 ? std::max(0, atoi(argv[2])) : 0;
    const QDir here(QCoreApplication::applicationDirPath());
    const QString program = argc > 3 ? QString::fromLocal8Bit(argv[3]) : here.filePath(QStringLiteral("../tunelarch"));
    const QString bare = here.filePath(QStringLiteral("bench_bare_window"));
    for (const QString &p : {program, bare})
        if (!QFileInfo(p).isExecutable()) {
            std::fprintf(stderr, "%s is missing: build it first\n", qPrintable(p));
            return 2;
        }
    qputenv("TUNELARCH_FIRST_FRAME_EXIT", "1");
    // The application starts the web engine as root only without its sandbox.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    BusyLoops loops(busy);
    std::printf("%s against the bare window, %d rounds, %d busy loops, platform %s\n",
                qPrintable(QFileInfo(program).fileName()), rounds, busy,
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "default" : qgetenv("QT_QPA_PLATFORM").constData());

    for (const QString &p : {program, bare}) {
        const Start warm = startOnce(p);
        if (!warm.ok) {
            std::printf("%s did not start: %s\n", qPrintable(p), warm.failure.c_str());
            return 1;
        }
    }
    Figures ofProgram, ofBare;
    Series ratios;
    for (int round = 1; round <= rounds; ++round) {
        Start a, b;
        if (round % 2) {
            a = startOnce(program);
            b = startOnce(bare);
        } else {
            b = startOnce(bare);
            a = startOnce(program);
        }
        if (!a.ok || !b.ok) {
            std::printf("round %d failed: %s %s\n", round, a.failure.c_str(), b.failure.c_str());
            continue;
        }
        ofProgram.add(a);
        ofBare.add(b);
        ratios.values.push_back(a.firstFrameMs / b.firstFrameMs);
        std::printf("round %2d: application %6.1f ms (%5.1f MiB), bare %6.1f ms (%5.1f MiB), ratio %.2f\n", round,
                    a.firstFrameMs, double(a.peakAtFrameKiB) / 1024, b.firstFrameMs, double(b.peakAtFrameKiB) / 1024,
                    a.firstFrameMs / b.firstFrameMs);
        std::fflush(stdout);
    }
    loops.stop();
    if (ratios.values.empty())
        return 1;
    ofProgram.print("application");
    ofBare.print("bare window");
    std::printf("ratio: of the medians %.2f, median of the rounds' %.2f (quartiles %.2f–%.2f, range %.2f–%.2f)\n",
                ofProgram.ms.median() / ofBare.ms.median(), ratios.median(), ratios.at(0.25), ratios.at(0.75),
                ratios.at(0), ratios.at(1));
    std::printf("peak size over the life: application %.1f MiB, bare %.1f MiB\n", ofProgram.peakMiB.median(),
                ofBare.peakMiB.median());
    return 0;
}
