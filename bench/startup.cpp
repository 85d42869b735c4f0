// The application's start against a bare Qt Quick window that starts the web
// engine too (bench_bare_window, built beside this program), both drawn the
// way the application draws on this computer: each a fresh process, timed
// from its exec to its first frame swapped, in turns (the order swapped
// every round), quiet or beside busy loops; with the processor time all
// their threads took by then (steadier than the time itself on a shared
// machine), and the peak resident size of each as its first frame was
// swapped and over its life.
//
//     xvfb-run -a -s "-screen 0 1280x900x24" build/bench/bench_startup [--drop-caches] [rounds] [busy loops] [program]
//     QT_QPA_PLATFORM=offscreen build/bench/bench_startup [--drop-caches] [rounds] [busy loops] [program]
//
// Rounds default to 15 and busy loops to none; the program to the
// application built beside the benchmarks. The children report their first
// frame through TUNELARCH_FIRST_FRAME_EXIT (views/FirstFrame.h), which also
// has them stay up a second after it, so that work put off until after the
// first frame is counted in their peak size.
//
// The bare window chooses its renderer through the application's own code
// (views/RendererChoice.cpp), so both follow the same choice, and says which
// graphics interface it got; for each program the benchmark also notes
// whether Mesa's OpenGL was loaded by its first frame. The pairings, each
// with the ratio of the first program's first frame to the second's:
//
//  1. Drawn alike, as the application draws here: the application against
//     the bare window, both warm (a first start of each, not counted, fills
//     the caches of the home they share).
//  2. A cold first start, drawn alike: each start in a home of its own made
//     empty for it (HOME and the XDG folders), so the QML disk cache (the
//     window's files compiled again), fontconfig's cache of the user, Mesa's
//     shader cache and the settings start empty; then the cold starts against
//     the warm ones of pairing 1. Not emptied: the system's own font cache
//     (/var/cache/fontconfig, which the fonts' packages make), and the
//     kernel's page cache of the programs and libraries unless --drop-caches
//     is given, which as root writes 3 to /proc/sys/vm/drop_caches (after a
//     sync) before every cold start; without root it is skipped, and said so.
//     Dropping it slows down everything else on the machine for a while.
//  3. Drawn alike with Qt's default, OpenGL (QSG_RHI_BACKEND=opengl for both;
//     on a computer without a graphics device Mesa's emulation on the
//     processor).
//  4. The application as it draws here against the application with Qt's
//     default: what its choice of renderer saves.
//
// Pairings 3 and 4 are left out where the application draws with Qt's
// default already, where the environment chooses the renderer
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) and where the platform gives no OpenGL
// (the offscreen platform). Each pairing prints its ratio first: of the
// medians, and the median of the rounds' ratios; then each program's median,
// quartiles and range of the times and sizes. BENCH_VERBOSE=1 prints every
// round as well.

#include "BusyLoops.h"
#include "Drawing.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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
    bool mesa = false;         // Mesa's OpenGL mapped by the first frame
    std::string drawnWith;     // what the bare window says it is drawn with
};

// Runs `program` once in `environment` and times it to its first frame.
Start startOnce(const QString &program, const QStringList &environment)
{
    Start out;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        out.failure = "no pipe";
        return out;
    }
    std::vector<QByteArray> variables;
    for (const QString &variable : environment)
        variables.push_back(variable.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray path = QFile::encodeName(program);
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t pid = -1;
    const qint64 startedNs = monotonicNs();
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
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
                out.mesa = mesaMapped(QString::number(pid));
            }
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    out.peakKiB = usage.ru_maxrss;
    if (const size_t at = said.find("drawn with "); at != std::string::npos)
        out.drawnWith = said.substr(at + 11, said.find('\n', at) - at - 11);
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
        std::printf("    %-26s median %7.1f %s  quartiles %7.1f–%-7.1f range %7.1f–%.1f\n", what, median(), unit,
                    at(0.25), at(0.75), at(0), at(1));
    }
};

struct Figures {
    Series ms, beforeMainMs, processorMs, peakAtFrameMiB, peakMiB;
    int mesa = 0;
    std::string drawnWith;
    void add(const Start &s)
    {
        ms.values.push_back(s.firstFrameMs);
        beforeMainMs.values.push_back(s.beforeMainMs);
        processorMs.values.push_back(s.processorMsAtFrame);
        peakAtFrameMiB.values.push_back(double(s.peakAtFrameKiB) / 1024);
        peakMiB.values.push_back(double(s.peakKiB) / 1024);
        mesa += s.mesa;
        if (drawnWith.empty())
            drawnWith = s.drawnWith;
    }
    void print(const QString &name) const
    {
        std::printf("  %s%s%s; Mesa's OpenGL loaded by the first frame in %d of %zu starts\n", qPrintable(name),
                    drawnWith.empty() ? "" : ", drawn with ", drawnWith.c_str(), mesa, ms.values.size());
        ms.print("first frame", "ms ");
        beforeMainMs.print("of it before main()", "ms ");
        processorMs.print("processor time by then", "ms ");
        peakAtFrameMiB.print("peak size at first frame", "MiB");
        peakMiB.print("peak size over its life", "MiB");
    }
};

// One program as a pairing starts it: the variables set for it, and whether
// each start gets an empty home of its own.
struct Program {
    QString name;
    QString path;
    QStringList variables; // "NAME=value"
    bool cold = false;
};

// A home of one start's own, empty: the folders TestHome makes, as
// variables for the child.
struct EmptyHome {
    QTemporaryDir root;
    QStringList variables() const
    {
        QStringList out;
        for (const auto &[variable, folder] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"},
                                               {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_RUNTIME_DIR", "runtime"}}) {
            const QString path = root.filePath(QString::fromLatin1(folder));
            QDir().mkpath(path);
            out << QStringLiteral("%1=%2").arg(QString::fromLatin1(variable), path);
        }
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return out;
    }
};

// Whether the kernel's page cache is dropped before every cold start, and
// whether that could be done.
bool dropCaches = false;

void dropPageCache()
{
    if (!dropCaches)
        return;
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (!control.open(QIODevice::WriteOnly) || control.write("3\n") != 2) {
        std::printf("  the page cache could not be dropped (%s): the cold starts find it as it is\n",
                    qPrintable(control.errorString()));
        dropCaches = false;
    }
}

Start start(const Program &program)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::optional<EmptyHome> home;
    if (program.cold) {
        home.emplace();
        for (const QString &variable : home->variables())
            environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        dropPageCache();
    }
    for (const QString &variable : program.variables)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    return startOnce(program.path, environment.toStringList());
}

struct Outcome {
    bool ok = false;
    Figures a, b;
    Series ratios, processorRatios;
};

// `a` against `b`, in turns, the order swapped every round, after a start
// of each that is not counted (none for cold starts: each is a first).
Outcome pair(const QString &title, const Program &a, const Program &b, int rounds)
{
    Outcome out;
    if (!a.cold)
        for (const Program *p : {&a, &b}) {
            const Start warm = start(*p);
            if (!warm.ok) {
                std::printf("%s\n  %s did not start: %s\n", qPrintable(title), qPrintable(p->name),
                            warm.failure.c_str());
                return out;
            }
        }
    const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
    for (int round = 1; round <= rounds; ++round) {
        Start sa, sb;
        if (round % 2) {
            sa = start(a);
            sb = start(b);
        } else {
            sb = start(b);
            sa = start(a);
        }
        if (!sa.ok || !sb.ok) {
            std::printf("  round %d failed: %s %s\n", round, sa.failure.c_str(), sb.failure.c_str());
            continue;
        }
        out.a.add(sa);
        out.b.add(sb);
        out.ratios.values.push_back(sa.firstFrameMs / sb.firstFrameMs);
        out.processorRatios.values.push_back(sa.processorMsAtFrame / sb.processorMsAtFrame);
        if (verbose)
            std::fprintf(stderr, "  round %2d: %s %6.1f ms (%5.1f MiB), %s %6.1f ms (%5.1f MiB), ratio %.2f\n", round,
                         qPrintable(a.name), sa.firstFrameMs, double(sa.peakAtFrameKiB) / 1024, qPrintable(b.name),
                         sb.firstFrameMs, double(sb.peakAtFrameKiB) / 1024, sa.firstFrameMs / sb.firstFrameMs);
    }
    if (out.ratios.values.empty()) {
        std::printf("%s\n  no round was counted\n", qPrintable(title));
        return out;
    }
    out.ok = true;
    std::printf("%s\n", qPrintable(title));
    std::printf("  ratio of the first frames, %s to %s: %.2f of the medians, %.2f median of the rounds' "
                "(quartiles %.2f–%.2f, range %.2f–%.2f); of the processor time by then %.2f of the medians\n",
                qPrintable(a.name), qPrintable(b.name), out.a.ms.median() / out.b.ms.median(), out.ratios.median(),
                out.ratios.at(0.25), out.ratios.at(0.75), out.ratios.at(0), out.ratios.at(1),
                out.a.processorMs.median() / out.b.processorMs.median());
    out.a.print(a.name);
    out.b.print(b.name);
    std::printf("  peak size over the life: %s %.1f MiB, %s %.1f MiB\n", qPrintable(a.name), out.a.peakMiB.median(),
                qPrintable(b.name), out.b.peakMiB.median());
    std::fflush(stdout);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    TestHome home;
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    dropCaches = arguments.removeAll(QStringLiteral("--drop-caches")) > 0;
    const int rounds = arguments.size() > 0 ? std::max(1, arguments.at(0).toInt()) : 15;
    const int busy = arguments.size() > 1 ? std::max(0, arguments.at(1).toInt()) : 0;
    const QDir here(QCoreApplication::applicationDirPath());
    const QString program = arguments.size() > 2 ? arguments.at(2) : here.filePath(QStringLiteral("../tunelarch"));
    const QString bare = here.filePath(QStringLiteral("bench_bare_window"));
    for (const QString &p : {program, bare})
        if (!QFileInfo(p).isExecutable()) {
            std::fprintf(stderr, "%s is missing: build it first\n", qPrintable(p));
            return 2;
        }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("TUNELARCH_FIRST_FRAME_EXIT", "1");
    // The application starts the web engine as root only without its sandbox.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (dropCaches && geteuid() != 0) {
        std::printf("--drop-caches needs root: the page cache is not dropped\n");
        dropCaches = false;
    }
    const bool rendererFromEnvironment =
        !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");

    BusyLoops loops(busy);
    std::printf("%s against the bare window, %d rounds, %d busy loops, platform %s%s\n",
                qPrintable(QFileInfo(program).fileName()), rounds, busy,
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "default" : qgetenv("QT_QPA_PLATFORM").constData(),
                rendererFromEnvironment ? ", the renderer chosen by the environment" : "");

    const QString app_ = QStringLiteral("application");
    const QString bare_ = QStringLiteral("bare window");
    const Outcome alike = pair(QStringLiteral("1. drawn alike, as the application draws here, both warm"),
                               {app_, program, {}, false}, {bare_, bare, {}, false}, rounds);
    if (!alike.ok)
        return 1;
    const Outcome cold = pair(QStringLiteral("2. a cold first start, drawn alike, each in an empty home%1")
                                  .arg(dropCaches ? QStringLiteral(", the page cache dropped before each")
                                                  : QStringLiteral(", the page cache as it is")),
                              {app_, program, {}, true}, {bare_, bare, {}, true}, rounds);
    if (cold.ok)
        std::printf("  cold against warm (pairing 1), of the medians: application %.2f, bare window %.2f\n",
                    cold.a.ms.median() / alike.a.ms.median(), cold.b.ms.median() / alike.b.ms.median());

    const QStringList openGl{QStringLiteral("QSG_RHI_BACKEND=opengl")};
    if (rendererFromEnvironment) {
        std::printf("3., 4. left out: the environment chooses the renderer\n");
    } else if (alike.b.drawnWith == "opengl") {
        std::printf("3., 4. left out: the application draws with Qt's default, OpenGL, here already\n");
    } else {
        // Whether the platform gives OpenGL at all: the bare window says what it got.
        const Start probe = start({bare_, bare, openGl, false});
        if (!probe.ok || probe.drawnWith != "opengl") {
            const std::string got = probe.ok ? "was drawn with " + probe.drawnWith : "did not start: " + probe.failure;
            std::printf("3., 4. left out: no OpenGL on this platform (the bare window, asked for it, %s)\n",
                        got.c_str());
        } else {
            pair(QStringLiteral("3. drawn alike with Qt's default, OpenGL, both warm"),
                 {app_ + QStringLiteral(" with OpenGL"), program, openGl, false},
                 {bare_ + QStringLiteral(" with OpenGL"), bare, openGl, false}, rounds);
            pair(QStringLiteral("4. the application as it draws here against the application with OpenGL, both warm"),
                 {app_, program, {}, false}, {app_ + QStringLiteral(" with OpenGL"), program, openGl, false}, rounds);
        }
    }
    loops.stop();
    return 0;
}
