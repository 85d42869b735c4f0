// The album-art screen, shown through the real QML and drawn the way the
// application draws it on this computer (the renderer chosen by the
// application's own code, views/Views.h), while folders of MP3 files are
// audited: how long the main thread is ever kept from its event loop, how
// long a click on the theme selector takes to reach the screen, the frame
// times while scrolling through the audited list, the jump to the end of the
// list, and the resident size before the files come in, at the end of the
// audit, after scrolling and after "Clear batch" (pressed on the screen).
//
//     QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x900x24" \
//         build/bench/bench_reviewlist [files,…] [rounds]
//     QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 build/bench/bench_reviewlist [files,…] [rounds]
//
// The folders hold 500, 1,000 and 3,000 files by default (a comma-separated
// list of counts instead); each is made of copies of two masters, one with a
// 600 x 600 cover and one without, each with its own artist, title and
// content; every 25th file is a byte-identical copy of the one before it, so
// the duplicate groups have work to do. For each folder, each round (1 by
// default) adds the folder, waits for the audit, scrolls through the whole
// list, jumps to its end ten times and presses "Clear batch".
//
// First printed: the renderer the window is drawn with, then the pairings of
// the same work on lists of different lengths, the ratio of each count's
// figure to the first count's (the jump to the end, the scrolling frames);
// then each folder's figures.
//
// A stall is a gap of more than 16 ms between two runs of a 1 ms timer on
// the main thread. Each is split into the thread's own processor time
// ("working") and its time in the kernel's run queue ("waiting for a
// processor"): on a loaded machine most of a long stall is the latter. The
// clicks are theme-selector clicks queued behind the main thread's work
// every 350 ms; the stalls of their own handling are reported apart. A
// scrolling frame is the time from moving the list by 120 px to the next
// frame swapped.
//
// The jump to the end is what the user does to get there at once: the list
// takes no End key, so the scroll bar's track is clicked at its end, where
// the handle jumps to, and clicked there again while the list shows no last
// card once its frames have stopped for a second, up to five clicks; five
// times from the top of the list (where it rests after the audit) and five
// times from one step of scrolling (120 px) below it. Each is timed from the
// first press, and from the last click's, to the first frame swapped that
// shows the last card drawn: the card wholly in sight between the list's head
// and foot (as much of it as that room holds, down to its bottom, for a
// taller card), its cover loaded. The frames swapped before that one are the
// frames of the jump (cards still being built, covers still loading, the
// list not yet at its end); their count and the longest time between two
// frames from the first press on are reported, and how far the first click
// left the list short of its end where it did. A jump that shows no last
// card after five clicks (or 60 s) says what the list showed instead.
//
// BENCH_VERBOSE=1 lists the audit's ten longest stalls and its five busiest,
// what the allocator holds before the files and after "Clear batch", which
// mappings of the process grew in between, and every jump.

#include "model/TunelarchModel.h"
#include "views/Views.h"
#include "views/WebEngineSandbox.h"

#include "Drawing.h"
#include "Mp3Fixtures.h"
#include "ResidentSize.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>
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
#include <mutex>
#include <vector>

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
void printAllocator(FILE *out, const char *when)
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    std::fprintf(out, "    allocator %s: %zu KiB in use, %zu KiB freed and kept, %zu KiB mapped on its own\n", when,
                (info.uordblks + info.hblkhd) / 1024, info.fordblks / 1024, info.hblkhd / 1024);
#else
    Q_UNUSED(out);
    Q_UNUSED(when);
#endif
}

void printMappingGrowth(FILE *out, const QMap<QString, qint64> &from, const QMap<QString, qint64> &to)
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
    std::fprintf(out, "    resident growth: %+lld KiB in anonymous and heap mappings, %+lld KiB in file mappings\n", anon, files);
    for (const auto &[change, name] : growth.mid(0, 15))
        std::fprintf(out, "      %+8lld KiB  %s\n", change, qPrintable(name));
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


// ---- The jump to the end ----

// An item by its object name, shown or not.
QQuickItem *findAny(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findAny(child, name))
            return found;
    }
    return nullptr;
}

// Whether the list shows its last card drawn: the card wholly in sight
// between the head and the foot (for a card taller than that room, as much
// of it as the room holds, down to its bottom), its cover loaded where it
// has one. Read as a frame is synchronised, so it says what that frame
// shows. `why`, where given, says what is missing.
bool lastCardDrawn(QQuickItem *list, QString *why = nullptr)
{
    const auto missing = [why](const QString &what) {
        if (why)
            *why = what;
        return false;
    };
    const int count = list->property("count").toInt();
    QQuickItem *card = nullptr;
    if (count <= 0
        || !QMetaObject::invokeMethod(list, "itemAtIndex", Qt::DirectConnection, Q_RETURN_ARG(QQuickItem *, card),
                                      Q_ARG(int, count - 1))
        || !card || !card->isVisible())
        return missing(QStringLiteral("the last card not built"));
    const double sightTop = list->property("sightTop").toDouble();
    const double sightBottom = list->property("sightBottom").toDouble();
    const double top = card->mapToItem(list, QPointF(0, 0)).y();
    const double bottom = top + card->height();
    if (bottom > sightBottom + 0.5 || (top < sightTop - 0.5 && bottom < sightBottom - 0.5))
        return missing(QStringLiteral("the last card at %1 to %2, the room for cards %3 to %4")
                           .arg(top, 0, 'f', 0).arg(bottom, 0, 'f', 0).arg(sightTop, 0, 'f', 0).arg(sightBottom, 0, 'f', 0));
    QQuickItem *cover = findAny(card, QStringLiteral("coverImage"));
    // QQuickImageBase::Ready
    if (cover && !cover->property("source").toUrl().isEmpty() && cover->property("status").toInt() != 1)
        return missing(QStringLiteral("the last card's cover not loaded (status %1, %2)")
                           .arg(cover->property("status").toInt())
                           .arg(cover->property("source").toString()));
    return true;
}

// The frames swapped while a jump is watched: when, and whether each showed
// the last card drawn. Swapped on whichever thread renders.
struct Swap {
    double at = 0;
    bool showsLast = false;
};
std::mutex swapsLock;
std::vector<Swap> swaps;
std::atomic<bool> watchingSwaps{false};
// What the frame being rendered shows, set as it is synchronised.
std::atomic<bool> syncedShowsLast{false};

void watchLastCard(QQuickWindow *window, QQuickItem *list)
{
    // The main thread is held while a frame is synchronised: the list can be
    // read then from the render thread too.
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, list, [list] {
        if (watchingSwaps.load())
            syncedShowsLast.store(lastCardDrawn(list));
    }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, list, [] {
        if (!watchingSwaps.load())
            return;
        const std::lock_guard<std::mutex> hold(swapsLock);
        swaps.push_back({nowMs(), syncedShowsLast.load()});
    }, Qt::DirectConnection);
}

// Clicks the scroll bar's track at one end, as the user does to get there
// at once: the handle jumps to the end.
bool clickTrackEnd(QQuickWindow *window, QQuickItem *bar, bool toEnd)
{
    if (bar->height() <= 4)
        return false;
    const QPoint at = bar->mapToScene(QPointF(bar->width() / 2, toEnd ? bar->height() - 2 : 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    return true;
}

// Runs the loop until no frame has been swapped for `quiet` ms (at most 10 s).
void settle(double quiet = 400)
{
    qint64 seen = framesSwapped.load();
    double last = nowMs();
    const double until = last + 10000;
    while (nowMs() - last < quiet && nowMs() < until) {
        turn();
        if (framesSwapped.load() != seen) {
            seen = framesSwapped.load();
            last = nowMs();
        }
    }
}

struct Jump {
    bool shown = false;
    int clicks = 0;          // the clicks made, the last the one that showed the last card
    double ms = 0;           // from the first press to the frame that shows the last card drawn
    double lastClickMs = 0;  // of it, from the last click's press
    int frames = 0;          // the frames swapped before that one
    double longestFrame = 0; // the longest time from a press or a frame to the next frame
    double shortBy = 0;      // how far the first click left the list short of its end
    double restY = 0, endY = 0;
    QString missing;         // what the list showed of its last card, when not drawn
};

// The scroll bar's track clicked at its end, and again, as the user does,
// while the list shows no last card once its frames have stopped for a
// second (at most five clicks).
Jump jumpToEnd(QQuickWindow *window, QQuickItem *list, QQuickItem *bar)
{
    Jump out;
    {
        const std::lock_guard<std::mutex> hold(swapsLock);
        swaps.clear();
    }
    syncedShowsLast.store(false);
    watchingSwaps.store(true);
    const double firstPress = nowMs();
    double pressed = firstPress;
    double lastFrame = firstPress;
    size_t looked = 0;
    while (!out.shown && out.clicks < 5 && nowMs() - firstPress < 60000) {
        pressed = nowMs();
        if (!clickTrackEnd(window, bar, true))
            break;
        ++out.clicks;
        // The frames of this click, from its press.
        lastFrame = pressed;
        double quietSince = nowMs();
        while (!out.shown && nowMs() - quietSince < 1000 && nowMs() - firstPress < 60000) {
            turn();
            const std::lock_guard<std::mutex> hold(swapsLock);
            for (; looked < swaps.size() && !out.shown; ++looked) {
                const Swap &swap = swaps[looked];
                out.longestFrame = std::max(out.longestFrame, swap.at - lastFrame);
                lastFrame = quietSince = swap.at;
                if (swap.showsLast) {
                    out.shown = true;
                    out.ms = swap.at - firstPress;
                    out.lastClickMs = swap.at - pressed;
                } else {
                    ++out.frames;
                }
            }
        }
        if (out.clicks == 1 && !out.shown)
            out.shortBy = list->property("endY").toDouble() - list->property("contentY").toDouble();
    }
    watchingSwaps.store(false);
    out.restY = list->property("contentY").toDouble();
    out.endY = list->property("endY").toDouble();
    if (!out.shown)
        lastCardDrawn(list, &out.missing);
    return out;
}

// The jumps of one kind, and what they come to.
struct Jumps {
    QList<Jump> all;
    void add(const Jump &jump) { all << jump; }
    void add(const Jumps &other) { all << other.all; }
    int missed() const
    {
        return int(std::count_if(all.begin(), all.end(), [](const Jump &jump) { return !jump.shown; }));
    }
    // Of the jumps that showed the last card.
    QList<double> of(double Jump::*figure) const
    {
        QList<double> out;
        for (const Jump &jump : all)
            if (jump.shown)
                out << jump.*figure;
        return out;
    }
    QList<double> clicks() const
    {
        QList<double> out;
        for (const Jump &jump : all)
            if (jump.shown)
                out << jump.clicks;
        return out;
    }
    QString describe() const
    {
        QString out;
        QList<double> frames, shortBy;
        for (const Jump &jump : all) {
            if (jump.shown)
                frames << jump.frames;
            if (jump.clicks > 1 || !jump.shown)
                shortBy << jump.shortBy;
        }
        if (!frames.isEmpty()) {
            double longest = 0;
            for (const Jump &jump : all)
                longest = std::max(longest, jump.longestFrame);
            const Spread time = spread(of(&Jump::ms)), last = spread(of(&Jump::lastClickMs)),
                         click = spread(clicks()), frame = spread(frames);
            out = QStringLiteral("the last card drawn after median %1 ms (p95 %2, max %3 ms) and %4 clicks (at most "
                                 "%5), %6 ms (median) from the press of the last click; %7 frames before it (median; "
                                 "at most %8), longest between two frames %9 ms")
                      .arg(time.median, 0, 'f', 0)
                      .arg(time.p95, 0, 'f', 0)
                      .arg(time.max, 0, 'f', 0)
                      .arg(click.median, 0, 'f', 0)
                      .arg(click.max, 0, 'f', 0)
                      .arg(last.median, 0, 'f', 0)
                      .arg(frame.median, 0, 'f', 0)
                      .arg(frame.max, 0, 'f', 0)
                      .arg(longest, 0, 'f', 0);
        }
        if (!shortBy.isEmpty())
            out += QStringLiteral("%1the first click left the list short of its end in %2 of %3 (median %4 px short)")
                       .arg(out.isEmpty() ? QString() : QStringLiteral("; "))
                       .arg(shortBy.size())
                       .arg(all.size())
                       .arg(spread(shortBy).median, 0, 'f', 0);
        if (const int missing = missed()) {
            const auto first = std::find_if(all.begin(), all.end(), [](const Jump &jump) { return !jump.shown; });
            out += QStringLiteral("; %1 of %2 showed NO last card after %3 clicks (the first: %4; the list at %5, "
                                  "its end at %6)")
                       .arg(missing)
                       .arg(all.size())
                       .arg(first->clicks)
                       .arg(first->missing)
                       .arg(first->restY, 0, 'f', 0)
                       .arg(first->endY, 0, 'f', 0);
        }
        return out;
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchClock().start();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    // Started as the application starts, so drawn with the renderer it
    // chooses on this computer.
    WebEngineSandbox::prepare();
    QtWebEngineQuick::initialize();
    Views::chooseRenderer(QStringLiteral("/dev"));
    QApplication app(argc, argv);
    Views::rendererStarted();
    QGuiApplication::setOrganizationName(QStringLiteral("TunelarchBench"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    Views::initialise();
    QList<int> counts;
    for (const QByteArray &count : QByteArray(argc > 1 ? argv[1] : "500,1000,3000").split(','))
        if (count.toInt() > 0)
            counts << count.toInt();
    if (counts.isEmpty())
        counts << 500;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
    const int jumpsPerRound = 5;
    const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Each folder's figures, printed after the pairings.
    char *detailText = nullptr;
    size_t detailSize = 0;
    FILE *details = open_memstream(&detailText, &detailSize);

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
    std::printf("drawn with %s, as the application draws here; Mesa's OpenGL %s; window %d x %d\n",
                window->rendererInterface() ? graphicsApiName(window->rendererInterface()->graphicsApi()) : "nothing",
                mesaMapped(QStringLiteral("self")) ? "loaded" : "not loaded", window->width(), window->height());
    QStringList countNames;
    for (int count : counts)
        countNames << QString::number(count);
    std::printf("folders of %s files of 3 s, half with a 600 x 600 cover, every 25th a copy; %d round%s each\n",
                qPrintable(countNames.join(QStringLiteral(", "))), rounds, rounds == 1 ? "" : "s");
    if (verbose)
        printAllocator(details, "before the files");
    std::fprintf(details, "resident before the files: %lld KiB\n", before);

    // Idle reference: the same clicks with nothing else going on.
    {
        ClickProbe probe(window, model);
        probe.start();
        runFor(4000);
        probe.stop();
        const Spread idle = spread(probe.latencies());
        std::fprintf(details, "idle click to frame: median %.0f ms, max %.0f ms (%lld clicks)\n", idle.median,
                     idle.max, qint64(probe.latencies().size()));
    }

    // What is paired across the folders: the same work on longer lists.
    struct OfCount {
        int count = 0;
        QList<double> scrollFrames;
        Jumps fromTop, fromBelowTop;
    };
    QList<OfCount> ofCounts;
    QPointer<QQuickItem> watchedList;
    int status = 0;
    for (int count : counts) {
        OfCount of;
        of.count = count;
        const QString folder = home.filePath(QStringLiteral("music-%1").arg(count));
        std::fprintf(stderr, "%d files: making them\n", count);
        if (!makeFolder(home.path(), folder, count)) {
            std::fprintf(stderr, "could not make the files\n");
            return 1;
        }
        std::fprintf(details, "%d files\n", count);
        for (int round = 1; round <= rounds; ++round) {
            std::fprintf(stderr, "%d files: round %d, the audit\n", count, round);
            StallWatch stalls;
            ClickProbe probe(window, model);
            bool started = false, finished = false;
            const auto audit = QObject::connect(model, &TunelarchModel::auditActiveChanged, [&] {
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
            // Far beyond an audit on a loaded machine: about a second a file there.
            const double auditCap = (10 * 60 + 4.0 * count) * 1000;
            while (!finished && nowMs() - auditStart < auditCap)
                turn(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            QObject::disconnect(audit);
            const double auditMs = nowMs() - auditStart;
            // A little longer, so the frames and counts the last result causes are in.
            runFor(500);
            probe.stop();
            stalls.stop();
            const double auditStall = stalls.longest(probe.handling());
            const double anyStall = stalls.longest();
            const double auditWork = stalls.longestWork(probe.handling());
            const Gap worst = stalls.longestGap(probe.handling());
            if (verbose) {
                // The ten longest gaps, in time order, with what else happened then ...
                QList<Gap> top = stalls.gaps();
                std::sort(top.begin(), top.end(), [](const Gap &a, const Gap &b) { return a.length() > b.length(); });
                top = top.mid(0, 10);
                std::sort(top.begin(), top.end(), [](const Gap &a, const Gap &b) { return a.start < b.start; });
                timespec mono{};
                clock_gettime(CLOCK_MONOTONIC, &mono);
                std::fprintf(details,
                             "    intake returned after %.0f ms; audit ended at %.0f ms (monotonic clock then: %.3f s)\n",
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
                    std::fprintf(details,
                                 "    stall of %.0f ms (%.0f ms working, %.0f ms waiting for a processor) at %.0f ms%s\n",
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
            std::fprintf(stderr, "%d files: round %d, scrolling\n", count, round);
            QQuickItem *list = find(window->contentItem(), QStringLiteral("reviewList"));
            if (list && list != watchedList) {
                watchLastCard(window, list);
                watchedList = list;
            }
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
            of.scrollFrames << frames;
            const qint64 afterScroll = residentKiB();

            // The jump to the end, a few times from the top, and as many from
            // one step of scrolling below it.
            std::fprintf(stderr, "%d files: round %d, jumping to the end\n", count, round);
            QQuickItem *bar = find(window->contentItem(), QStringLiteral("reviewScrollBar"));
            Jumps fromTop, fromBelowTop;
            for (int j = 0; list && bar && j < 2 * jumpsPerRound; ++j) {
                const bool below = j >= jumpsPerRound;
                clickTrackEnd(window, bar, false);
                settle();
                if (below) {
                    list->setProperty("contentY", list->property("originY").toDouble() + 120);
                    settle();
                }
                const Jump jump = jumpToEnd(window, list, bar);
                (below ? fromBelowTop : fromTop).add(jump);
                if (verbose)
                    std::fprintf(details, "    jump from %s: %s after %.0f ms and %d clicks (%.0f ms from the last), "
                                 "%d frames before it, longest between two %.0f ms; the first click %.0f px short; "
                                 "the list at %.0f, its end at %.0f%s%s\n",
                                 below ? "120 px below the top" : "the top",
                                 jump.shown ? "the last card drawn" : "NO LAST CARD", jump.ms, jump.clicks,
                                 jump.lastClickMs, jump.frames, jump.longestFrame, jump.shortBy, jump.restY, jump.endY,
                                 jump.shown ? "" : ": ", qPrintable(jump.missing));
                settle();
            }
            of.fromTop.add(fromTop);
            of.fromBelowTop.add(fromBelowTop);

            // "Clear batch", pressed on the screen: the user scrolls back up to it.
            if (list) {
                list->setProperty("contentY", list->property("originY"));
                waitFrame(window);
                runFor(300);
            }
            QQuickItem *clear = find(window->contentItem(), QStringLiteral("clearBatchButton"));
            if (!clear)
                std::fprintf(details, "  \"Clear batch\" is not on the screen\n");
            stalls.start();
            const double clearStart = nowMs();
            if (clear)
                postClick(window, clear);
            while (model->artworkCandidates().size() > 0 && nowMs() - clearStart < 10000)
                turn();
            waitFrame(window);
            stalls.stop();
            if (model->artworkCandidates().size() > 0)
                std::fprintf(details, "  the batch was not cleared: %lld cards left\n",
                             qint64(model->artworkCandidates().size()));
            const double clearStall = stalls.longest();
            runFor(2000);
            const qint64 afterClear = residentKiB();
            // What is left besides the QML engine's garbage: collected here by
            // hand, which the application leaves to the engine.
            engine.collectGarbage();
            runFor(500);
            const qint64 afterCollect = residentKiB();
            if (verbose) {
                printAllocator(details, "after \"Clear batch\"");
                printMappingGrowth(details, mapsBefore, residentMappings());
            }
            std::fprintf(details, "round %d: audit of %d files %.1f s, %s\n", round, count, auditMs / 1000,
                         finished ? "complete" : "NOT COMPLETE");
            std::fprintf(details,
                         "  longest main-thread stall during the audit: %.1f ms (%.0f ms of it working, %.0f ms waiting "
                         "for a processor); %.1f ms with the clicks' own handling; most work in one stall %.1f ms\n",
                         auditStall, worst.cpu, worst.queued, anyStall, auditWork);
            std::fprintf(details, "  click to frame during the audit: median %.0f ms, p95 %.0f ms, max %.0f ms (%lld clicks)\n",
                         clicks.median, clicks.p95, clicks.max, qint64(probe.latencies().size()));
            std::fprintf(details,
                         "  click to frame after the audit, the cards shown: median %.0f ms, max %.0f ms (%lld clicks)\n",
                         idleClicks.median, idleClicks.max, qint64(after.latencies().size()));
            std::fprintf(details,
                         "  scrolling: %lld steps of 120 px, frame median %.1f ms, p95 %.1f ms, max %.1f ms; "
                         "longest stall %.1f ms\n",
                         qint64(frames.size()), frame.median, frame.p95, frame.max, scrollStall);
            std::fprintf(details, "  jump to the end from the top, %lld times: %s\n", qint64(fromTop.all.size()),
                         qPrintable(fromTop.describe()));
            std::fprintf(details, "  jump to the end from 120 px below the top, %lld times: %s\n",
                         qint64(fromBelowTop.all.size()), qPrintable(fromBelowTop.describe()));
            std::fprintf(details, "  \"Clear batch\": longest stall %.1f ms\n", clearStall);
            std::fprintf(details,
                         "  resident: %lld KiB before, %lld KiB at the end of the audit, %lld KiB after scrolling, "
                         "%lld KiB after \"Clear batch\" (%+.1f %% of before)\n",
                         before, atEnd, afterScroll, afterClear, (double(afterClear) / before - 1) * 100);
            std::fprintf(details, "  resident after a garbage collection of the QML engine: %lld KiB (%+.1f %% of before)\n",
                         afterCollect, (double(afterCollect) / before - 1) * 100);
            if (!finished || !clear || model->artworkCandidates().size() > 0 || !bar || fromTop.missed()
                || fromBelowTop.missed())
                status = 2;
        }
        QDir(folder).removeRecursively();
        std::fprintf(stderr, "%d files: the jump to the end from the top: %s; from 120 px below it: %s; "
                     "a scrolling frame median %.1f ms\n", count, qPrintable(of.fromTop.describe()),
                     qPrintable(of.fromBelowTop.describe()), spread(of.scrollFrames).median);
        ofCounts << of;
    }

    // The pairings first: each count's figure against the first count's.
    const OfCount &first = ofCounts.first();
    const auto ratio = [](const QList<double> &of, const QList<double> &against) {
        return of.isEmpty() || against.isEmpty()
            ? QStringLiteral("none (no jump showed the last card)")
            : QString::number(spread(of).median / spread(against).median, 'f', 2);
    };
    for (const OfCount &of : ofCounts.mid(1))
        std::printf("%d against %d cards, ratio of the medians: the jump to the end from the top %s (from the last "
                    "click %s), from 120 px below it %s (from the last click %s); a scrolling frame %.2f\n",
                    of.count, first.count, qPrintable(ratio(of.fromTop.of(&Jump::ms), first.fromTop.of(&Jump::ms))),
                    qPrintable(ratio(of.fromTop.of(&Jump::lastClickMs), first.fromTop.of(&Jump::lastClickMs))),
                    qPrintable(ratio(of.fromBelowTop.of(&Jump::ms), first.fromBelowTop.of(&Jump::ms))),
                    qPrintable(ratio(of.fromBelowTop.of(&Jump::lastClickMs), first.fromBelowTop.of(&Jump::lastClickMs))),
                    spread(of.scrollFrames).median / spread(first.scrollFrames).median);
    for (const OfCount &of : ofCounts) {
        const Spread scroll = spread(of.scrollFrames);
        std::printf("%d cards: a scrolling frame median %.1f ms (p95 %.1f, max %.1f ms)\n", of.count, scroll.median,
                    scroll.p95, scroll.max);
        std::printf("  the jump to the end from the top: %s\n", qPrintable(of.fromTop.describe()));
        std::printf("  the jump to the end from 120 px below the top: %s\n", qPrintable(of.fromBelowTop.describe()));
    }
    std::fclose(details);
    std::fwrite(detailText, 1, detailSize, stdout);
    std::free(detailText);
    return status;
}
