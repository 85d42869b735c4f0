#pragma once

// For measuring start-up from outside: with TUNELARCH_FIRST_FRAME_EXIT set to
// a number of seconds, the window's first frame prints
//
//     first frame after <ms> ms, clock <ns> ns
//
// on standard error, where <ms> runs from `sinceStart` and <ns> is the
// monotonic clock (CLOCK_MONOTONIC) as the frame was swapped, and the
// application quits that many seconds later. Without it, nothing happens.
// Only Qt: the bare reference window of bench/ reports the same way.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

namespace FirstFrame {

inline void reportWhenShown(QQuickWindow *window, QElapsedTimer sinceStart)
{
    bool ok = false;
    const double idleSeconds = qgetenv("TUNELARCH_FIRST_FRAME_EXIT").toDouble(&ok);
    if (!ok || !window)
        return;
    auto reported = std::make_shared<std::atomic_flag>();
    // Swapped on the render thread: the clock is read there, as it happens,
    // not once the main thread comes round to it.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [reported, sinceStart, idleSeconds] {
        if (reported->test_and_set())
            return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "first frame after %.1f ms, clock %lld ns\n", double(sinceStart.nsecsElapsed()) / 1e6,
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stderr);
        QMetaObject::invokeMethod(qApp, [idleSeconds] {
            QTimer::singleShot(int(idleSeconds * 1000), qApp, &QCoreApplication::quit);
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

} // namespace FirstFrame
