/*
 * Performs the catalogue's HTTP GETs with libcurl, which is loaded on the first request. request()
 * and requestOnce() call attempt(), which sets up an easy handle and runs it through perform(), a
 * multi-handle loop that also watches the thread's stop flag. One Transfer per attempt is shared
 * by the callbacks, which cap the body, track idle time, record stops and refuse non-public socket
 * addresses; attempt() turns how the transfer ended into an AttemptResult. request() makes up to
 * three attempts with growing pauses, and serialises MusicBrainz requests through one lock and a
 * 1.1 s spacing. A RequestStop installs the per-thread flag that makes waits and transfers end
 * early with RequestStopped.
 */
#include "sources/WebRequest.h"

#include "media/LazyLibrary.h"
#include "sources/PublicAddress.h"
#include "sources/Seams.h"

#include <QMutexLocker>

#include <curl/curl.h>

#include <sys/socket.h>

#include <optional>
#include <thread>

namespace ArtworkService {

namespace {

using Clock = std::chrono::steady_clock;

// Thrown when request() gets an answer that is neither a usable 2xx body nor 429/503: another
// status, an oversize body, or a whole-wait time-out (status 0).
const QString noCoverMessage = QStringLiteral("No cover was available for that release.");
// Thrown only when the third attempt also answers 429 or 503.
const QString busyMessage = QStringLiteral("The album-art service is temporarily busy. Try again shortly.");

// The calling thread's stop flag (RequestStop), or none.
thread_local std::shared_ptr<const std::atomic<bool>> threadStop;

// How often a thread with a stop looks at it while it waits.
constexpr auto stopPollInterval = std::chrono::milliseconds(20);

// libcurl, loaded and set up when the first request is made.
struct Curl {
    // Bound by name from the library; attempt() calls none of them unless ready is true.
    decltype(curl_easy_init) *easyInit = nullptr;
    decltype(curl_easy_setopt) *easySetopt = nullptr;
    decltype(curl_easy_getinfo) *easyGetinfo = nullptr;
    decltype(curl_easy_cleanup) *easyCleanup = nullptr;
    decltype(curl_easy_strerror) *easyStrerror = nullptr;
    decltype(curl_multi_init) *multiInit = nullptr;
    decltype(curl_multi_add_handle) *multiAddHandle = nullptr;
    decltype(curl_multi_remove_handle) *multiRemoveHandle = nullptr;
    decltype(curl_multi_perform) *multiPerform = nullptr;
    decltype(curl_multi_poll) *multiPoll = nullptr;
    decltype(curl_multi_info_read) *multiInfoRead = nullptr;
    decltype(curl_multi_cleanup) *multiCleanup = nullptr;
    decltype(curl_slist_append) *slistAppend = nullptr;
    decltype(curl_slist_free_all) *slistFreeAll = nullptr;
    // True only when every symbol was bound and curl_global_init succeeded.
    bool ready = false;
    // Why libcurl cannot be used, when that is the reason it is not ready.
    QString problem;
};

const Curl &curl()
{
    // The loading and global initialisation run once, on the first call from any thread;
    // concurrent first callers wait for that one initialisation.
    static const Curl loaded = [] {
        // Static, so the library the pointers were bound from lives as long as the program.
        static LazyLibrary library(TUNELARCH_CURL_SONAME);
        Curl c;
        library.bind(c.easyInit, "curl_easy_init");
        library.bind(c.easySetopt, "curl_easy_setopt");
        library.bind(c.easyGetinfo, "curl_easy_getinfo");
        library.bind(c.easyCleanup, "curl_easy_cleanup");
        library.bind(c.easyStrerror, "curl_easy_strerror");
        library.bind(c.multiInit, "curl_multi_init");
        library.bind(c.multiAddHandle, "curl_multi_add_handle");
        library.bind(c.multiRemoveHandle, "curl_multi_remove_handle");
        library.bind(c.multiPerform, "curl_multi_perform");
        library.bind(c.multiPoll, "curl_multi_poll");
        library.bind(c.multiInfoRead, "curl_multi_info_read");
        library.bind(c.multiCleanup, "curl_multi_cleanup");
        library.bind(c.slistAppend, "curl_slist_append");
        library.bind(c.slistFreeAll, "curl_slist_free_all");
        decltype(curl_global_init) *globalInit = nullptr;
        library.bind(globalInit, "curl_global_init");
        // The && short-circuits, so globalInit is called only when complete() returns true.
        c.ready = library.complete() && globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        // Copied in every case; networkProblem() reads it only when ready is false.
        c.problem = library.problem();
        return c;
    }();
    return loaded;
}

// What one attempt hands back: a body (or none), the final HTTP status (0
// when there was no HTTP answer) and a transport error (or none).
struct AttemptResult {
    std::optional<QByteArray> body;
    long status = 0;
    std::optional<TransportError> error;
    // The request went somewhere it may not go; not worth another attempt.
    bool refused = false;
    // Of those: an address that is not a public one.
    bool refusedAddress = false;
    // The thread's requests were stopped while the attempt ran.
    bool stopped = false;
    // libcurl cannot be used on this computer.
    bool unusable = false;
};

// One per attempt, shared by the write, header, progress and open-socket callbacks, which libcurl
// calls from within perform() on the calling thread.
struct Transfer {
    QByteArray body;
    qint64 maxBytes = 0;
    bool oversize = false;
    // Moved forward by body bytes, headers and any change in the progress totals; the idle limit
    // is measured from it.
    Clock::time_point lastActivity;
    // The totals seen at the last progress call, so unchanged totals mean no byte moved since.
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    Clock::duration idleLimit{};
    bool idleExpired = false;
    bool publicOnly = false;
    bool refusedAddress = false;
    const std::atomic<bool> *stop = nullptr;
    bool stopped = false;
};

bool stopSet(const Transfer &t)
{
    return t.stop && t.stop->load();
}

// Returning fewer bytes than were handed over makes libcurl end the transfer, and oversize tells
// attempt() why. Example: maxBytes 1000 with 900 held and 200 arriving gives 1100 > 1000, so none
// of the 200 is kept.
size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const qint64 n = qint64(size * count);
    t->lastActivity = Clock::now();
    if (t->body.size() + n > t->maxBytes) {
        t->oversize = true;
        return 0; // stops the transfer
    }
    t->body.append(data, n);
    return size_t(n);
}

// Headers count as activity, so a slow header phase does not trip the idle limit.
size_t readHeader(char *, size_t size, size_t count, void *user)
{
    static_cast<Transfer *>(user)->lastActivity = Clock::now();
    return size * count;
}

// A non-zero return aborts with CURLE_ABORTED_BY_CALLBACK. A stop is checked first, any change in
// the totals resets the idle clock, and otherwise idleLimit of stillness ends the transfer. With
// the default 18 s, a server silent for 18 s after its last byte is cut off.
int watchTransfer(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto *t = static_cast<Transfer *>(user);
    if (stopSet(*t)) {
        t->stopped = true;
        return 1; // stops the transfer
    }
    const auto now = Clock::now();
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
        return 0;
    }
    if (now - t->lastActivity >= t->idleLimit) {
        t->idleExpired = true;
        return 1; // stops the transfer
    }
    return 0;
}

// Called by libcurl for every connection it opens, after name resolution and
// for each address it tries; a refused address gets no socket at all.
curl_socket_t openSocket(void *user, curlsocktype, curl_sockaddr *address)
{
    auto *t = static_cast<Transfer *>(user);
    // The resolved address itself is judged, so a name that resolves to a loopback or private
    // address is refused whatever the URL looked like.
    if (!PublicAddress::isPublic(QHostAddress(&address->addr))) {
        t->refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by programs started with exec.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs the transfer to its end on the calling thread. It is driven through a
// multi handle, so that a thread with a stop wakes every few milliseconds and
// abandons the transfer as soon as the stop is set (the progress callback of
// a plain perform runs only about once a second while a server is silent).
CURLcode perform(CURL *handle, Transfer &transfer)
{
    const Curl &c = curl();
    CURLM *multi = c.multiInit();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    if (c.multiAddHandle(multi, handle) != CURLM_OK) {
        c.multiCleanup(multi);
        return CURLE_FAILED_INIT;
    }
    // With a stop flag each poll lasts at most 20 ms, so a stop is seen within about one interval.
    // Without a flag nothing needs waking, and a poll may wait up to a second, or less when
    // libcurl has a timeout of its own due sooner.
    const int pollMs = transfer.stop ? int(stopPollInterval.count()) : 1000;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (c.multiPerform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        // No running transfer means this one finished. Its result comes from the DONE message for
        // this handle, and FAILED_INIT stands if no such message is found.
        if (running == 0) {
            int left = 0;
            code = CURLE_FAILED_INIT;
            while (CURLMsg *message = c.multiInfoRead(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                    code = message->data.result;
            break;
        }
        // Checked after each step of work, before the next wait.
        if (stopSet(transfer)) {
            transfer.stopped = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (c.multiPoll(multi, nullptr, 0, pollMs, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    // The easy handle is only detached; attempt() still owns it and reads its response code
    // afterwards.
    c.multiRemoveHandle(multi, handle);
    c.multiCleanup(multi);
    return code;
}

AttemptResult attempt(const QUrl &url, qint64 maxBytes, Destinations destinations)
{
    const Curl &c = curl();
    const Seams::Timeouts limits = Seams::timeouts();
    AttemptResult result;

    CURL *handle = c.ready ? c.easyInit() : nullptr;
    if (!handle) {
        // When libcurl is not ready, the message is networkProblem()'s explanation.
        result.error.emplace(int(CURLE_FAILED_INIT), c.ready ? QStringLiteral("The network layer could not start.")
                                                             : networkProblem());
        // Without libcurl no attempt can do better.
        result.unusable = !c.ready;
        return result;
    }
    curl_slist *headers = nullptr;
    headers = c.slistAppend(headers, ("User-Agent: " + userAgent()).toUtf8().constData());
    headers = c.slistAppend(headers, "Accept:"); // no Accept header of libcurl's own

    Transfer transfer;
    transfer.maxBytes = maxBytes;
    transfer.publicOnly = destinations == Destinations::PublicOnly;
    transfer.lastActivity = Clock::now();
    // Borrowed from the thread's RequestStop; null when none is in force.
    transfer.stop = threadStop.get();
    // Converted from double seconds into the clock's own ticks, so 18.0 becomes 18 s.
    transfer.idleLimit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(limits.idleSeconds));
    // Zero-filled, so an empty first byte later means libcurl wrote no detail.
    char errorText[CURL_ERROR_SIZE] = {0};

    const QByteArray address = url.toEncoded(QUrl::FullyEncoded);
    c.easySetopt(handle, CURLOPT_URL, address.constData());
    // Keeps libcurl from using signals for its timeouts, since requests run on several threads.
    c.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    c.easySetopt(handle, CURLOPT_HTTPGET, 1L);
    c.easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easySetopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // Redirects are followed, at most 16 hops, and only to http or https. A redirect to another
    // scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which under PublicOnly counts as refused.
    c.easySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.easySetopt(handle, CURLOPT_MAXREDIRS, 16L);
    c.easySetopt(handle, CURLOPT_HTTPHEADER, headers);
    c.easySetopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
    c.easySetopt(handle, CURLOPT_WRITEDATA, &transfer);
    c.easySetopt(handle, CURLOPT_HEADERFUNCTION, readHeader);
    c.easySetopt(handle, CURLOPT_HEADERDATA, &transfer);
    // Turns the progress callback on; without it watchTransfer never runs, and neither the stop
    // check inside a step nor the idle limit applies.
    c.easySetopt(handle, CURLOPT_NOPROGRESS, 0L);
    c.easySetopt(handle, CURLOPT_XFERINFOFUNCTION, watchTransfer);
    c.easySetopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // The whole wait, 20 s by default, so 20000 ms; running out gives CURLE_OPERATION_TIMEDOUT.
    c.easySetopt(handle, CURLOPT_TIMEOUT_MS, long(limits.waitSeconds * 1000.0));
    // A declared length over the cap fails before the body with CURLE_FILESIZE_EXCEEDED; writeBody
    // catches bodies that declare no length.
    c.easySetopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    c.easySetopt(handle, CURLOPT_ERRORBUFFER, errorText);
    if (transfer.publicOnly) {
        // Called for every connection, redirects included.
        c.easySetopt(handle, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        c.easySetopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
        c.easySetopt(handle, CURLOPT_PROXY, ""); // a proxy would resolve and connect unchecked
    }

    const CURLcode code = perform(handle, transfer);
    long status = 0;
    // Read before cleanup, which frees the handle.
    c.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    c.easyCleanup(handle);
    c.slistFreeAll(headers);

    // A stop is checked first, so a stopped attempt is never reported as an error.
    if (transfer.stopped) {
        result.stopped = true;
    } else if (transfer.publicOnly && code != CURLE_OK
               && (transfer.refusedAddress || code == CURLE_UNSUPPORTED_PROTOCOL)) {
        // A refused attempt is not repeated by request().
        result.refused = true;
        result.refusedAddress = transfer.refusedAddress;
        result.error.emplace(int(code), transfer.refusedAddress
                                            ? QStringLiteral("The address is not a public one.")
                                            : QStringLiteral("The address is not a web address."));
    } else if (code == CURLE_OK) {
        // The body is handed back whatever the status; request() decides what a status means.
        result.body = transfer.body;
        result.status = status;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // The wait for an answer ran out: no body, no status, no error.
    } else if (transfer.oversize || code == CURLE_FILESIZE_EXCEEDED) {
        result.status = status; // an answer, but not one the caller can take
    } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.idleExpired) {
        // An idle expiry becomes an error, so request() retries it, whereas a whole-wait time-out
        // leaves no error and ends request() with the no-cover message.
        result.error.emplace(int(CURLE_OPERATION_TIMEDOUT), QStringLiteral("The request timed out."));
    } else {
        // libcurl's detailed text is preferred over its generic text for the code.
        const QString text = errorText[0] ? QString::fromUtf8(errorText)
                                          : QString::fromUtf8(c.easyStrerror(code));
        result.error.emplace(int(code), text);
    }
    return result;
}

// Stamps the end of a MusicBrainz request and lets the next one go, on
// every way out of request().
class MusicBrainzTurn {
public:
    // Waits for the lock; a thread whose requests are stopped meanwhile gives
    // up without it.
    MusicBrainzTurn()
    {
        // Without a stop flag this blocks until the lock is free. With one it tries in 20 ms
        // slices and throws if the flag is set, and since the constructor then fails, the
        // destructor never unlocks a lock it did not take.
        QMutex &lock = musicBrainzRequestLock();
        if (!threadStop) {
            lock.lock();
            return;
        }
        while (!lock.tryLock(int(stopPollInterval.count())))
            if (requestsStopped())
                throw RequestStopped();
    }
    // The pause that keeps MusicBrainz requests 1.1 s apart.
    void pace()
    {
        // time_point::min() means no MusicBrainz request has finished yet.
        const auto last = lastMusicBrainzRequest();
        if (last != Clock::time_point::min()) {
            const double elapsed = std::chrono::duration<double>(Seams::now() - last).count();
            // Spacing is measured from the end of the previous request. Example: one that finished
            // 0.4 s ago gives a wait of 0.7 s, and one that finished 1.5 s ago gives a negative
            // wait, so no pause.
            const double wait = 1.1 - elapsed;
            if (wait > 0)
                Seams::pause(wait);
        }
    }
    ~MusicBrainzTurn()
    {
        // Stamped before unlocking, so the next holder's pace() reads this end time under the same
        // lock.
        lastMusicBrainzRequest() = Seams::now();
        musicBrainzRequestLock().unlock();
    }
    MusicBrainzTurn(const MusicBrainzTurn &) = delete;
    MusicBrainzTurn &operator=(const MusicBrainzTurn &) = delete;
};

} // namespace

// The previous flag is kept and put back by the destructor, so stops nest on a thread.
RequestStop::RequestStop(std::shared_ptr<const std::atomic<bool>> flag) : m_previous(std::move(threadStop))
{
    threadStop = std::move(flag);
}

RequestStop::~RequestStop()
{
    threadStop = std::move(m_previous);
}

bool requestsStopped()
{
    return threadStop && threadStop->load();
}

bool sleepUnlessStopped(double seconds)
{
    // The negated test also catches NaN. With no positive duration there is no sleep, only the
    // answer whether requests may go on.
    if (!(seconds > 0))
        return !requestsStopped();
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (!threadStop) {
        std::this_thread::sleep_until(end);
        return true;
    }
    // Sleeps in slices of at most 20 ms and returns false as soon as the flag is set. Example:
    // 0.05 s sleeps 20, 20 and 10 ms, checking in between.
    for (;;) {
        if (requestsStopped())
            return false;
        const auto now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, stopPollInterval));
    }
}

QString musicBrainzHost() { return QStringLiteral("musicbrainz.org"); }

bool isMusicBrainzRequest(const QUrl &url)
{
    const QString host = url.host();
    // Any host containing the name, subdomains included, takes a MusicBrainz turn; the match
    // ignores case.
    return !host.isEmpty() && host.contains(musicBrainzHost(), Qt::CaseInsensitive);
}

QByteArray request(const QUrl &url, qint64 maxBytes, Destinations destinations)
{
    if (requestsStopped())
        throw RequestStopped();
    // Held for every attempt of this call, so the 1.1 s spacing is applied once per call while
    // other MusicBrainz requests wait behind the retries.
    std::optional<MusicBrainzTurn> turn;
    if (isMusicBrainzRequest(url)) {
        turn.emplace();
        turn->pace();
    }

    for (int number = 0; number < 3; ++number) {
        if (requestsStopped())
            throw RequestStopped();
        AttemptResult result = attempt(url, maxBytes, destinations);
        if (result.stopped)
            throw RequestStopped();
        // 1.5 s after the first attempt and 3 s after the second; nothing follows the third.
        const double pauseAfter = (number + 1) * 1.5;
        if (result.error) {
            // Errors are retried unless refused or unusable; the third one is thrown.
            if (number < 2 && !result.refused && !result.unusable) {
                Seams::pause(pauseAfter);
                continue;
            }
            throw *result.error;
        }
        if (result.status >= 200 && result.status <= 299 && result.body)
            return *result.body;
        // Another attempt follows a 429 or 503; after the third the loop ends with the busy
        // message.
        if (result.status == 429 || result.status == 503) {
            if (number < 2)
                Seams::pause(pauseAfter);
            continue;
        }
        throw TunelarchError(noCoverMessage);
    }
    // A stop set during the last attempt is reported as a stop, not as busy.
    if (requestsStopped())
        throw RequestStopped();
    throw TunelarchError(busyMessage);
}

// A single attempt: no retries, no MusicBrainz turn or spacing. Failures are returned rather than
// thrown, except a stop. The refusal says whether the address or, under PublicOnly, the scheme was
// turned away.
SingleAnswer requestOnce(const QUrl &url, qint64 maxBytes, Destinations destinations)
{
    if (requestsStopped())
        throw RequestStopped();
    AttemptResult result = attempt(url, maxBytes, destinations);
    if (result.stopped)
        throw RequestStopped();
    SingleAnswer answer;
    answer.status = result.status;
    answer.body = std::move(result.body);
    answer.error = std::move(result.error);
    if (result.refusedAddress)
        answer.refusal = SingleAnswer::Refusal::address;
    else if (result.refused && answer.error && answer.error->code() == int(CURLE_UNSUPPORTED_PROTOCOL))
        answer.refusal = SingleAnswer::Refusal::scheme;
    return answer;
}

QString networkProblem()
{
    // Empty when libcurl is ready.
    const Curl &c = curl();
    if (c.ready)
        return {};
    return c.problem.isEmpty() ? QStringLiteral("The network layer could not start.")
                               : QStringLiteral("The network layer could not start: ") + c.problem
            + QLatin1Char('.');
}

const QString &userAgent()
{
    static const QString value = QStringLiteral("Tunelarch/" TUNELARCH_VERSION " (https://tunelarch.app)");
    return value;
}

QMutex &musicBrainzRequestLock()
{
    static QMutex lock;
    return lock;
}

std::chrono::steady_clock::time_point &lastMusicBrainzRequest()
{
    static std::chrono::steady_clock::time_point last = std::chrono::steady_clock::time_point::min();
    return last;
}

// Each of these returns one process-wide object created on first use; the hash and the set do no
// locking of their own.
QMutex &metadataCacheLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, MetadataMatch> &metadataCache()
{
    static QHash<QString, MetadataMatch> cache;
    return cache;
}

QSet<QString> &metadataMisses()
{
    static QSet<QString> misses;
    return misses;
}

} // namespace ArtworkService
