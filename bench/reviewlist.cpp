// The album-art screen, shown through the real QML, while a folder of MP3
// files is audited: how long the main thread is ever kept from its event
// loop, how long a click on the theme selector takes to reach the screen,
// the frame times while scrolling through the audited list, and the resident
// size before the files come in, at the end of the audit, after scrolling
// and after "Clear batch" (pressed on the screen).
//
//     QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x900x24" \
//         build/bench/bench_reviewlist [files] [rounds]
//     QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 build/bench/bench_reviewlist [files] [rounds]
//
// The files (500 by default) are copies of two masters, one with a 600 x 600
// cover and one without, each with its own artist, title and content; every
// 25th file is a byte-identical copy of the one before it, so the duplicate
// groups have work to do. Each round (1 by default) adds the folder, waits
// for the audit, scrolls through the whole list and presses "Clear batch".
//
// A stall is a gap of more than 16 ms between two runs of a 1 ms timer on
// the main thread. Each is split into the thread's own processor time
// ("working") and its time in the kernel's run queue ("waiting for a
// processor"): on a loaded machine most of a long stall is the latter. The
// clicks are theme-selector clicks queued behind the main thread's work
// every 350 ms; the stalls of their own handling are reported apart.
// BENCH_VERBOSE=1 lists the audit's ten longest stalls and its five busiest,
// what the allocator holds before the files and after "Clear batch", and
// which mappings of the process grew in between.

#include "model/TunelarchModel.h"
#include "views/Views.h"

#include "Mp3Fixtures.h"
#include "ResidentSize.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The resident size of each mapping of the process, by name (anonymous
// mappings by their start address), in KiB; and the totals by kind.
QMap<QString, qint64> residentMappings()
{
    QMap<QString, qint64> out;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return out;
    QString current;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !line.endsWith(':')) {
            const QByteArray name = fields.size() > 5 ? fields.mid(5).join(' ') : QByteArray();
            current = name.isEmpty() ? QStringLiteral("[anon %1]").arg(QString::fromLatin1(fields.at(0))) : QString::fromUtf8(name);
        } else if (line.startsWith("Rss:")) {
            out[current] += fields.value(1).toLongLong();
        }
    }
    return out;
}

// What the allocator holds: in use, and freed but kept, in KiB.
void printAllocator(const char *when)
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    std::printf("    allocator %s: %zu KiB in use, %zu KiB freed and kept, %zu KiB mapped on its own\n", when,
                (info.uordblks + info.hblkhd) / 1024, info.fordblks / 1024, info.hblkhd / 1024);
#else
    Q_UNUSED(when);
#endif
}

void printMappingGrowth(const QMap<QString, qint64> &from, const QMap<QString, qint64> &to)
{
    QList<std::pair<qint64, QString>> growth;
    qint64 anon = 0, files = 0;
    QSet<QString> names;
    for (auto it = from.begin(); it != from.end(); ++it) names.insert(it.key());
    for (auto it = to.begin(); it != to.end(); ++it) names.insert(it.key());
    for (const QString &name : names) {
        const qint64 change = to.value(name) - from.value(name);
        (name.startsWith(QLatin1Char('/')) ? files : anon) += change;
        if (change != 0)
            growth.append({change, name});
    }
    std::sort(growth.begin(), growth.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::printf("    resident growth: %+lld KiB in anonymous and heap mappings, %+lld KiB in file mappings\n", anon, files);
    for (const auto &[change, name] : growth.mid(0, 15))
        std::printf("      %+8lld KiB  %s\n", change, qPrintable(name));
}

QQuickItem *find(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name && child->isVisible())
            return child;
        if (QQuickItem *found = find(child, name))
            return found;
    }
    return nullptr;
}

QElapsedTimer &benchClock()
{
    static QElapsedTimer timer;
    return timer;
}

double nowMs() { return benchClock().nsecsElapsed() / 1e6; }

// Frame swaps, counted on whichever thread renders.
std::atomic<qint64> framesSwapped{0};
// Armed when the theme changes; the next swap stores its time.
std::atomic<bool> swapArmed{false};
std::atomic<qint64> armedSwapNs{-1};

// One turn of the application's event loop. The benchmark steps the loop by
// hand, and a hand-stepped loop leaves objects' deferred deletions waiting
// (the cards the list lets go of), which the application's own loop carries
// out at its next turn.
void turn(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents, int ms = 5)
{
    QCoreApplication::processEvents(flags, ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void runFor(double ms)
{
    const double until = nowMs() + ms;
    while (nowMs() < until)
        turn();
}

bool waitFrame(QQuickWindow *window)
{
    const qint64 start = framesSwapped.load();
    window->update();
    const double until = nowMs() + 5000;
    while (framesSwapped.load() == start && nowMs() < until)
        turn();
    return framesSwapped.load() != start;
}

// The main thread's own processor time, in milliseconds.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// How long the main thread has waited, ready to run, for a processor (the
// kernel's run-queue delay), in milliseconds.
double threadQueuedMs()
{
    static QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return 0;
    file.seek(0);
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() / 1e6 : 0;
}

// A gap in which the main thread went without running a 1 ms timer: how
// much of it the thread spent working, how much it waited for a processor
// (a loaded machine), and the rest it slept (on the render thread, the disk).
struct Gap {
    double start = 0, end = 0;
    double cpu = 0;
    double queued = 0;
    double length() const { return end - start; }
    friend bool operator==(const Gap &, const Gap &) = default;
};

bool overlapsAny(const Gap &gap, const QList<Gap> &others)
{
    return std::any_of(others.begin(), others.end(),
                       [&](const Gap &o) { return gap.start < o.end && o.start < gap.end; });
}

class StallWatch : public QObject {
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const double now = nowMs();
            const double cpu = threadCpuMs();
            const double queued = threadQueuedMs();
            if (now - m_last > 16)
                m_gaps.append({m_last, now, cpu - m_lastCpu, queued - m_lastQueued});
            m_last = now;
            m_lastCpu = cpu;
            m_lastQueued = queued;
        });
    }
    void start()
    {
        m_gaps.clear();
        m_last = nowMs();
        m_lastCpu = threadCpuMs();
        m_lastQueued = threadQueuedMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    const QList<Gap> &gaps() const { return m_gaps; }
    // The longest gap, leaving out those that overlap one of `excluded`.
    Gap longestGap(const QList<Gap> &excluded = {}) const
    {
        Gap out;
        for (const Gap &gap : m_gaps)
            if (!overlapsAny(gap, excluded) && gap.length() > out.length())
                out = gap;
        return out;
    }
    double longest(const QList<Gap> &excluded = {}) const { return longestGap(excluded).length(); }
    // The most processor time the main thread spent in any one such gap.
    double longestWork(const QList<Gap> &excluded = {}) const
    {
        double out = 0;
        for (const Gap &gap : m_gaps)
            if (!overlapsAny(gap, excluded))
                out = std::max(out, gap.cpu);
        return out;
    }

private:
    QTimer m_timer;
    double m_last = 0;
    double m_lastCpu = 0;
    double m_lastQueued = 0;
    QList<Gap> m_gaps;
};

// A click as the window system delivers one: queued behind whatever the
// main thread is doing, then pressed and released through the window system
// interface. `delivered` is called just before the press.
void postClick(QQuickWindow *window, QQuickItem *item, std::function<void()> delivered = {})
{
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QMetaObject::invokeMethod(window, [window, at, delivered] {
        if (delivered)
            delivered();
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
    }, Qt::QueuedConnection);
}

// Clicks the theme options in turn and times each click to the first frame
// swapped after the model took the new scheme.
class ClickProbe : public QObject {
public:
    ClickProbe(QQuickWindow *window, TunelarchModel *model) : m_window(window), m_model(model)
    {
        connect(model, &TunelarchModel::colourSchemeChanged, this, [this] {
            if (m_postedAt >= 0 && !m_changed) {
                m_changed = true;
                armedSwapNs.store(-1);
                swapArmed.store(true);
            }
        });
        m_timer.setInterval(350);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start() { m_timer.start(); }
    void stop()
    {
        m_timer.stop();
        m_postedAt = -1;
    }
    const QList<double> &latencies() const { return m_latencies; }
    // From each click's delivery to its frame: the main thread's own work for it.
    const QList<Gap> &handling() const { return m_handling; }

private:
    void tick()
    {
        if (m_postedAt >= 0) {
            // The click is answered once a frame after the change has been swapped.
            if (!m_changed || armedSwapNs.load() < 0)
                return;
            const double frameAt = armedSwapNs.load() / 1e6;
            m_latencies << frameAt - m_postedAt;
            m_handling << Gap{m_deliveredAt, frameAt};
            m_postedAt = -1;
        }
        const QString name = m_model->colourScheme() == ColourSchemeChoice::normal ? QStringLiteral("schemeDark")
                                                                                     : QStringLiteral("schemeNormal");
        QQuickItem *option = find(m_window->contentItem(), name);
        if (!option)
            return;
        m_changed = false;
        m_postedAt = nowMs();
        postClick(m_window, option, [this] { m_deliveredAt = nowMs(); });
    }

    QQuickWindow *m_window;
    TunelarchModel *m_model;
    QTimer m_timer;
    double m_postedAt = -1;
    double m_deliveredAt = 0;
    bool m_changed = false;
    QList<double> m_latencies;
    QList<Gap> m_handling;
};

struct Spread {
    double median = 0, p95 = 0, max = 0;
};

Spread spread(QList<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return {};
    const auto at = [&](double q) { return values.at(int(q * (values.size() - 1))); };
    return {at(0.5), at(0.95), values.last()};
}

// Rewrites `from` as `to` (same length) everywhere in the bytes.
void patch(QByteArray &bytes, const QByteArray &from, const QByteArray &to)
{
    for (qsizetype at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + to.size()))
        bytes.replace(at, to.size(), to);
}

bool makeFolder(const QString &dir, const QString &folder, int count)
{
    const QString withCover = dir + QStringLiteral("/cover.mp3");
    const QString bare = dir + QStringLiteral("/plain.mp3");
    const auto master = [](const QString &path, bool cover) {
        Mp3Fixtures::Spec spec;
        spec.seconds = 3;
        if (cover)
            spec.picture = Mp3Fixtures::Picture{600, 600};
        spec.tags = {{"artist", "Bench Artist 00000"}, {"title", "Bench Song 00000"}, {"album", "Bench Album"}};
        return Mp3Fixtures::writeMp3(path, spec);
    };
    auto a = QtConcurrent::run([&] { return master(withCover, true); });
    auto b = QtConcurrent::run([&] { return master(bare, false); });
    if (!a.result() || !b.result())
        return false;
    QByteArray masters[2];
    for (int i = 0; i < 2; ++i) {
        QFile file(i == 0 ? withCover : bare);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        masters[i] = file.readAll();
    }
    QDir().mkpath(folder);
    QByteArray previous;
    for (int i = 0; i < count; ++i) {
        QByteArray bytes;
        if (i % 25 == 24) {
            bytes = previous;
        } else {
            bytes = masters[i % 2];
            const QByteArray n = QByteArray::number(i).rightJustified(5, '0');
            patch(bytes, "Artist 00000", "Artist " + n);
            patch(bytes, "Song 00000", "Song " + n);
        }
        previous = bytes;
        QFile out(QStringLiteral("%1/Track %2.mp3").arg(folder).arg(i + 1, 4, 10, QLatin1Char('0')));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    benchClock().start();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("TunelarchBench"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    Views::initialise();
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const QString folder = home.filePath(QStringLiteral("music"));
    if (!makeFolder(home.path(), folder, count)) {
        std::fprintf(stderr, "could not make the files\n");
        return 1;
    }

    QQmlApplicationEngine engine;
    Views::install(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Tunelarch/Main.qml")));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        ++framesSwapped;
        if (swapArmed.exchange(false))
            armedSwapNs.store(benchClock().nsecsElapsed());
    }, Qt::DirectConnection);
    auto *model = qobject_cast<TunelarchModel *>(window->property("model").value<QObject *>());
    model->setSelectedView(AppView::artwork);
    waitFrame(window);
    runFor(1500);
    const qint64 before = residentKiB();
    const QMap<QString, qint64> mapsBefore = residentMappings();
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        printAllocator("before the files");
    std::printf("%d files of 3 s, half with a 600 x 600 cover, every 25th a copy; window %d x %d\n", count,
                window->width(), window->height());
    std::printf("resident before the files: %lld KiB\n", before);

    // Idle reference: the same clicks with nothing else going on.
    {
        ClickProbe probe(window, model);
        probe.start();
        runFor(4000);
        probe.stop();
        const Spread idle = spread(probe.latencies());
        std::printf("idle click to frame: median %.0f ms, max %.0f ms (%lld clicks)\n", idle.median, idle.max,
                    qint64(probe.latencies().size()));
    }

    int status = 0;
    for (int round = 1; round <= rounds; ++round) {
        StallWatch stalls;
        ClickProbe probe(window, model);
        bool started = false, finished = false;
        auto audit = QObject::connect(model, &TunelarchModel::auditActiveChanged, [&] {
            if (model->auditActive())
                started = true;
            else if (started)
                finished = true;
        });
        const double auditStart = nowMs();
        stalls.start();
        probe.start();
        model->findArtwork({QUrl::fromLocalFile(folder)});
        const double intakeMs = nowMs() - auditStart;
        while (!finished && nowMs() - auditStart < 30 * 60 * 1000)
            turn(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const double auditMs = nowMs() - auditStart;
        // A little longer, so the frames and counts the last result causes are in.
        runFor(500);
        probe.stop();
        stalls.stop();
        const double auditStall = stalls.longest(probe.handling());
        const double anyStall = stalls.longest();
        const double auditWork = stalls.longestWork(probe.handling());
        const Gap worst = stalls.longestGap(probe.handling());
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) {
            // The ten longest gaps, in time order, with what else happened then ...
            QList<Gap> top = stalls.gaps();
            std::sort(top.begin(), top.end(), [](const Gap &a, const Gap &b) { return a.length() > b.length(); });
            top = top.mid(0, 10);
            std::sort(top.begin(), top.end(), [](const Gap &a, const Gap &b) { return a.start < b.start; });
            timespec mono{};
            clock_gettime(CLOCK_MONOTONIC, &mono);
            std::printf("    intake returned after %.0f ms; audit ended at %.0f ms (monotonic clock then: %.3f s)\n",
                        intakeMs, auditMs, mono.tv_sec + mono.tv_nsec / 1e9 - (nowMs() - auditStart) / 1000);
            // ... and the five with the most work in them.
            QList<Gap> busiest = stalls.gaps();
            std::sort(busiest.begin(), busiest.end(), [](const Gap &a, const Gap &b) { return a.cpu > b.cpu; });
            for (const Gap &gap : busiest.mid(0, 5))
                if (!top.contains(gap))
                    top.append(gap);
            std::sort(top.begin(), top.end(), [](const Gap &a, const Gap &b) { return a.start < b.start; });
            for (const Gap &gap : top) {
                const bool click = overlapsAny(gap, probe.handling());
                std::printf("    stall of %.0f ms (%.0f ms working, %.0f ms waiting for a processor) at %.0f ms%s\n",
                            gap.length(), gap.cpu, gap.queued, gap.start - auditStart, click ? " (a click)" : "");
            }
        }
        const Spread clicks = spread(probe.latencies());
        const qint64 atEnd = residentKiB();

        // The same clicks with the audited cards shown and nothing running.
        ClickProbe after(window, model);
        after.start();
        runFor(4000);
        after.stop();
        const Spread idleClicks = spread(after.latencies());

        // Scroll through the whole list, as a user reviewing it would.
        QQuickItem *list = find(window->contentItem(), QStringLiteral("reviewList"));
        QList<double> frames;
        stalls.start();
        while (list) {
            const double maxY = list->property("contentHeight").toDouble() - list->height()
                + list->property("originY").toDouble();
            const double y = list->property("contentY").toDouble();
            if (y >= maxY - 0.5)
                break;
            const double t = nowMs();
            list->setProperty("contentY", std::min(maxY, y + 120));
            waitFrame(window);
            frames << nowMs() - t;
        }
        runFor(1000);
        stalls.stop();
        const double scrollStall = stalls.longest();
        const Spread frame = spread(frames);
        const qint64 afterScroll = residentKiB();

        // "Clear batch", pressed on the screen: the user scrolls back up to it.
        if (list) {
            list->setProperty("contentY", list->property("originY"));
            waitFrame(window);
            runFor(300);
        }
        QQuickItem *clear = find(window->contentItem(), QStringLiteral("clearBatchButton"));
        if (!clear)
            std::printf("  \"Clear batch\" is not on the screen\n");
        stalls.start();
        const double clearStart = nowMs();
        if (clear)
            postClick(window, clear);
        while (model->artworkCandidates().size() > 0 && nowMs() - clearStart < 10000)
            turn();
        waitFrame(window);
        stalls.stop();
        if (model->artworkCandidates().size() > 0)
            std::printf("  the batch was not cleared: %lld cards left\n", qint64(model->artworkCandidates().size()));
        const double clearStall = stalls.longest();
        runFor(2000);
        const qint64 afterClear = residentKiB();
        // What is left besides the QML engine's garbage: collected here by
        // hand, which the application leaves to the engine.
        engine.collectGarbage();
        runFor(500);
        const qint64 afterCollect = residentKiB();
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) {
            printAllocator("after \"Clear batch\"");
            printMappingGrowth(mapsBefore, residentMappings());
        }
        std::printf("round %d: audit of %d files %.1f s, %s\n", round, count, auditMs / 1000,
                    finished ? "complete" : "NOT COMPLETE");
        std::printf("  longest main-thread stall during the audit: %.1f ms (%.0f ms of it working, %.0f ms waiting for "
                    "a processor); %.1f ms with the clicks' own handling; most work in one stall %.1f ms\n",
                    auditStall, worst.cpu, worst.queued, anyStall, auditWork);
        std::printf("  click to frame during the audit: median %.0f ms, p95 %.0f ms, max %.0f ms (%lld clicks)\n",
                    clicks.median, clicks.p95, clicks.max, qint64(probe.latencies().size()));
        std::printf("  click to frame after the audit, the cards shown: median %.0f ms, max %.0f ms (%lld clicks)\n",
                    idleClicks.median, idleClicks.max, qint64(after.latencies().size()));
        std::printf("  scrolling: %lld steps of 120 px, frame median %.1f ms, p95 %.1f ms, max %.1f ms; "
                    "longest stall %.1f ms\n",
                    qint64(frames.size()), frame.median, frame.p95, frame.max, scrollStall);
        std::printf("  \"Clear batch\": longest stall %.1f ms\n", clearStall);
        std::printf("  resident: %lld KiB before, %lld KiB at the end of the audit, %lld KiB after scrolling, "
                    "%lld KiB after \"Clear batch\" (%+.1f %% of before)\n",
                    before, atEnd, afterScroll, afterClear, (double(afterClear) / before - 1) * 100);
        std::printf("  resident after a garbage collection of the QML engine: %lld KiB (%+.1f %% of before)\n",
                    afterCollect, (double(afterCollect) / before - 1) * 100);
        if (!finished || !clear || model->artworkCandidates().size() > 0)
            status = 2;
    }
    return status;
}
