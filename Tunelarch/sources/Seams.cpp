/*
 * Keeps the lookups' endpoints, time-outs, pauser and clock in one process-wide State behind a
 * mutex. Each getter returns a copy taken under the lock, each setter replaces one field under it,
 * and reset() puts every field back to its default. An empty pauser or clock means real sleeping
 * and the steady clock.
 */
#include "sources/Seams.h"

#include "sources/WebRequest.h"

#include <QMutex>
#include <QMutexLocker>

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
    // A function-local static is built on the first call from any thread, so defaultEndpoints()
    // runs then rather than during static initialisation.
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
    // The pauser is copied out and called only after the lock is released, so a long pause, or a
    // pauser that calls back into Seams, does not hold the mutex against other threads.
    std::function<void(double)> pauser;
    {
        QMutexLocker lock(&state().mutex);
        pauser = state().pauser;
    }
    if (pauser) {
        pauser(seconds);
        return;
    }
    // A thread whose requests are stopped (RequestStop) wakes at once.
    sleepUnlessStopped(seconds);
}

void setPauser(std::function<void(double)> pauser)
{
    QMutexLocker lock(&state().mutex);
    state().pauser = std::move(pauser);
}

Clock::time_point now()
{
    // As in pause(), the function is copied under the lock and called outside it.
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
