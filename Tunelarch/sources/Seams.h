#pragma once

#include <QString>

#include <chrono>
#include <functional>

// The few outside facts the catalogue lookups depend on, gathered in one
// place so the tests can point them at a local server and a fake clock.
// Nothing here is a user setting: the application never changes them, and
// reset() restores the real values.
namespace ArtworkService::Seams {

using Clock = std::chrono::steady_clock;

// Where the web services live: scheme, host and port, no trailing slash.
struct Endpoints {
    QString musicBrainz;
    QString coverArtArchive;
    QString iTunes;
};

// The real services.
Endpoints defaultEndpoints();
Endpoints endpoints();
void setEndpoints(const Endpoints &endpoints);

// A request's idle limit (no byte moves for this long: a transport time-out)
// and how long the caller waits for an answer at all.
struct Timeouts {
    double idleSeconds = 18.0;
    double waitSeconds = 20.0;
};
Timeouts timeouts();
void setTimeouts(const Timeouts &timeouts);

// Every deliberate pause of the lookups (request pacing, retry back-off, the
// waits between catalogue queries and tool runs) goes through pause(). On a
// thread whose requests are stopped (RequestStop) a real pause ends at once.
void pause(double seconds);
void setPauser(std::function<void(double seconds)> pauser);

// The clock the request pacing measures with.
Clock::time_point now();
void setClock(std::function<Clock::time_point()> clock);

// Back to the real endpoints, time-outs, sleeping and clock.
void reset();

} // namespace ArtworkService::Seams
