#include "sources/Seams.h"

#include "sources/RequestCancel.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <thread>

namespace ArtworkService::Seams {

namespace {

struct State {
    QMutex mutex;
    Endpoints endpoints = defaultEndpoints();
    Timeouts timeouts;
    std::function<void(double)> pauser;
    std::function<Clock::time_point()> clock;
};

State &state()
{
    static State s;
    return s;
}

} // namespace

Endpoints defaultEndpoints()
{
    return {QStringLiteral("https://musicbrainz.org"), QStringLiteral("https://coverartarchive.org"),
            QStringLiteral("https://itunes.apple.com")};
}

Endpoints endpoints()
{
    QMutexLocker lock(&state().mutex);
    return state().endpoints;
}

void setEndpoints(const Endpoints &endpoints)
{
    QMutexLocker lock(&state().mutex);
    state().endpoints = endpoints;
}

Timeouts timeouts()
{
    QMutexLocker lock(&state().mutex);
    return state().timeouts;
}

void setTimeouts(const Timeouts &timeouts)
{
    QMutexLocker lock(&state().mutex);
    state().timeouts = timeouts;
}

void pause(double seconds)
{
    std::function<void(double)> pauser;
    {
        QMutexLocker lock(&state().mutex);
        pauser = state().pauser;
    }
    if (pauser) {
        pauser(seconds);
        return;
    }
    // Sleeps in slices, so that work whose requests were cancelled stops
    // waiting soon.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (seconds > 0 && !RequestCancel::cancelled()) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

void setPauser(std::function<void(double)> pauser)
{
    QMutexLocker lock(&state().mutex);
    state().pauser = std::move(pauser);
}

Clock::time_point now()
{
    std::function<Clock::time_point()> clock;
    {
        QMutexLocker lock(&state().mutex);
        clock = state().clock;
    }
    return clock ? clock() : Clock::now();
}

void setClock(std::function<Clock::time_point()> clock)
{
    QMutexLocker lock(&state().mutex);
    state().clock = std::move(clock);
}

void reset()
{
    QMutexLocker lock(&state().mutex);
    state().endpoints = defaultEndpoints();
    state().timeouts = Timeouts{};
    state().pauser = {};
    state().clock = {};
}

} // namespace ArtworkService::Seams
