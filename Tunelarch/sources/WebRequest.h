#pragma once

#include "records/Records.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ArtworkService {

// A request that got no HTTP answer at all: no connection, a refused or
// unsupported address, a transfer that stood idle too long. Its message is
// the network layer's own description.
class TransportError : public std::runtime_error {
public:
    TransportError(int code, const QString &message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message) {}
    // The network layer's error code (a CURLcode).
    int code() const noexcept { return m_code; }
    const QString &message() const noexcept { return m_message; }
    QString errorDescription() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

// The largest answers the callers accept. An answer that grows past the limit
// is cut off while it downloads and the request fails.
inline constexpr qint64 imageBodyLimit = 15'728'640; // a cover image
inline constexpr qint64 pageBodyLimit = 2'000'000;   // a web page read for its text
inline constexpr qint64 jsonBodyLimit = 8'388'608;   // a catalogue's JSON answer

// Which machines a request may connect to.
enum class Destinations {
    // Any address: the catalogues and cover archives at their fixed hosts.
    Any,
    // Only public addresses (PublicAddress::isPublic), judged for every
    // address the request is about to connect to, on every redirect, so that
    // a redirect or a second, different answer for the same name cannot lead
    // it to this machine or the local network. No proxy is used. A refused
    // address, or a redirect to anything but http or https, ends the request
    // at once with a TransportError, without further attempts.
    PublicOnly,
};

// One blocking GET of an http or https address on the calling thread (never
// the main thread). Only the "User-Agent" header is sent; redirects between
// http and https addresses are followed. Transport errors and busy answers
// (429, 503) are tried three times in all, pausing 1.5 s and 3 s between
// attempts. Requests to MusicBrainz run one at a time across the process, at
// least 1.1 s after the end of the previous one.
//
// Returns the body of a 2xx answer (possibly empty). Throws TransportError for
// the third transport error, TunelarchError "The album-art service is
// temporarily busy. Try again shortly." when the third answer is still busy,
// and TunelarchError "No cover was available for that release." for any other
// answer, for an answer larger than maxBytes and when no answer came within
// the wait (20 s).
QByteArray request(const QUrl &url, qint64 maxBytes = jsonBodyLimit,
                   Destinations destinations = Destinations::Any);

// Ending a thread's requests from another thread (the download job on quit).
// While a RequestStop is in place on a thread, the requests made there end as
// soon as its flag is set, whichever thread sets it: a transfer in flight is
// abandoned at once, a retry pause or a wait for MusicBrainz's turn ends
// early, and a request asked for after the stop fails before it connects.
// Such a request fails with RequestStopped, which callers take as any other
// failure. The lookups' other pauses (Seams::pause) end early too. Scopes
// nest; the innermost flag counts.
class RequestStop {
public:
    explicit RequestStop(std::shared_ptr<const std::atomic<bool>> flag);
    ~RequestStop();
    RequestStop(const RequestStop &) = delete;
    RequestStop &operator=(const RequestStop &) = delete;

private:
    std::shared_ptr<const std::atomic<bool>> m_previous;
};

class RequestStopped : public TunelarchError {
public:
    RequestStopped() : TunelarchError(QStringLiteral("The request was stopped.")) {}
};

// True when the calling thread has a RequestStop whose flag is set.
bool requestsStopped();

// Sleeps for `seconds` on the calling thread, waking early when its
// RequestStop's flag is set. False when the sleep was cut short.
bool sleepUnlessStopped(double seconds);

// Why no request can be made on this computer (libcurl cannot be used), as
// one sentence; empty when requests can be made. Every request then fails
// with this text as its transport error, at its first attempt.
QString networkProblem();

// One attempt of request() and nothing more: no retries and no MusicBrainz
// pacing, the same time-outs, header, redirects, size limit and address
// checks. For images picked in the image-search window, whose failures move
// on to the next candidate address at once. Throws RequestStopped as
// request() does; every other outcome is in the answer. Never on the main
// thread.
struct SingleAnswer {
    enum class Refusal {
        none,
        address, // PublicOnly: an address that is not a public one
        scheme,  // a redirect to anything but http or https
    };
    // The final HTTP status; 0 when no answer came within the wait.
    long status = 0;
    // The whole body of an answer; absent when it grew past maxBytes, when
    // no answer came or on a transport error.
    std::optional<QByteArray> body;
    std::optional<TransportError> error;
    Refusal refusal = Refusal::none;
};
SingleAnswer requestOnce(const QUrl &url, qint64 maxBytes, Destinations destinations);

// The MusicBrainz host name; any host that contains it counts as MusicBrainz.
QString musicBrainzHost();
bool isMusicBrainzRequest(const QUrl &url);

// Process-wide lookup state, created on first use and kept until the process ends.
const QString &userAgent();
QMutex &musicBrainzRequestLock();
// When the last MusicBrainz request ended; read and written only while
// musicBrainzRequestLock() is held. time_point::min() stands for "never".
std::chrono::steady_clock::time_point &lastMusicBrainzRequest();
// Guards metadataCache() and metadataMisses(); hold it for one lookup or one
// update only, never across a request, a tool run or another lock.
QMutex &metadataCacheLock();
QHash<QString, MetadataMatch> &metadataCache();
QSet<QString> &metadataMisses();

} // namespace ArtworkService
