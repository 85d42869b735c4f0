// Text recognition on drawn covers while the machine is busy: 20 covers on
// 5 threads at once, with four busy loops of our own running beside them,
// against one cover at a time on an idle thread.
//
//     ./build/bench/bench_recognition [covers=20] [threads=5] [busy=4]
//
// Prints the median and 95th percentile per cover of both runs, the ratio of
// the loaded p95 to the idle median, and the load average at the start.

#include "sources/ImageContext.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

QByteArray cover(int number)
{
    QImage image(500, 500, QImage::Format_RGB32);
    image.fill(QColor(230 - number * 3, 220, 200 + number * 2));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(44);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(25, 25, 35));
    painter.drawText(QRect(0, 150, 500, 80), Qt::AlignCenter, QStringLiteral("ARTIST %1").arg(number));
    painter.drawText(QRect(0, 260, 500, 80), Qt::AlignCenter, QStringLiteral("NIGHT DRIVE"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const size_t low = size_t(std::floor(rank));
    const size_t high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

double milliseconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// CPU time of the calling thread: the work itself, without the waits for a core.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int coverCount = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int threadCount = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int busyCount = argc > 3 ? std::max(0, atoi(argv[3])) : 4;

    std::vector<QByteArray> covers;
    for (int i = 0; i < coverCount; ++i)
        covers.push_back(cover(i + 1));
    const QByteArray warmUp = cover(99);
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));

    // One cover at a time on an idle thread (after its engine has started).
    std::vector<double> idle;
    std::thread([&] {
        ArtworkService::recognisedText(warmUp);
        for (int i = 0; i < std::min(coverCount, 10); ++i) {
            QElapsedTimer timer;
            timer.start();
            const QStringList lines = ArtworkService::recognisedText(covers[size_t(i)]);
            idle.push_back(milliseconds(timer));
            if (i == 0)
                std::printf("recognised: %s\n", qPrintable(lines.join(QStringLiteral(" | "))));
        }
    }).join();
    const double idleMedian = percentile(idle, 0.5);
    std::printf("idle, one thread:  median %.1f ms, p95 %.1f ms (%zu covers)\n", idleMedian, percentile(idle, 0.95),
                idle.size());

    // The busy machine: loops of our own on as many threads, then the covers
    // on `threadCount` threads at once, each thread's engine started first.
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < busyCount; ++i)
        busy.emplace_back([&stop] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });

    std::atomic<int> next{0};
    std::atomic<int> ready{0};
    std::vector<double> loaded(size_t(coverCount), 0.0);
    std::vector<double> loadedCpu(size_t(coverCount), 0.0);
    QElapsedTimer wall;
    std::vector<std::thread> workers;
    for (int t = 0; t < threadCount; ++t)
        workers.emplace_back([&] {
            ArtworkService::recognisedText(warmUp);
            ready.fetch_add(1);
            while (ready.load() < threadCount)
                std::this_thread::yield();
            for (int i = next.fetch_add(1); i < coverCount; i = next.fetch_add(1)) {
                QElapsedTimer timer;
                timer.start();
                const double cpu = threadCpuMs();
                ArtworkService::recognisedText(covers[size_t(i)]);
                loaded[size_t(i)] = milliseconds(timer);
                loadedCpu[size_t(i)] = threadCpuMs() - cpu;
            }
        });
    while (ready.load() < threadCount)
        std::this_thread::yield();
    wall.start();
    for (std::thread &worker : workers)
        worker.join();
    const double wallMs = milliseconds(wall);
    stop.store(true);
    for (std::thread &loop : busy)
        loop.join();

    const double loadedMedian = percentile(loaded, 0.5);
    const double loadedP95 = percentile(loaded, 0.95);
    std::printf("loaded, %d threads + %d busy loops: median %.1f ms, p95 %.1f ms, max %.1f ms, "
                "all %d covers in %.0f ms\n",
                threadCount, busyCount, loadedMedian, loadedP95, *std::max_element(loaded.begin(), loaded.end()),
                coverCount, wallMs);
    std::printf("loaded, CPU time of the recognising thread per cover: median %.1f ms, p95 %.1f ms\n",
                percentile(loadedCpu, 0.5), percentile(loadedCpu, 0.95));
    std::printf("loaded p95 / idle median = %.2f (target at most 4)\n", loadedP95 / idleMedian);
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    return 0;
}
