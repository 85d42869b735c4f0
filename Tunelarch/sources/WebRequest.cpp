#include "sources/WebRequest.h"

#include "sources/PublicAddress.h"
#include "sources/Seams.h"

#include <QMutexLocker>

#include <curl/curl.h>

#include <sys/socket.h>

#include <mutex>
#include <optional>

namespace ArtworkService {

namespace {

using Clock = std::chrono::steady_clock;

const QString noCoverMessage = QStringLiteral("No cover was available for that release.");
const QString busyMessage = QStringLiteral("The album-art service is temporarily busy. Try again shortly.");

void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one attempt hands back: a body (or none), the final HTTP status (0
// when there was no HTTP answer) and a transport error (or none).
struct AttemptResult {
    std::optional<QByteArray> body;
    long status = 0;
    std::optional<TransportError> error;
    // The request went somewhere it may not go; not worth another attempt.
    bool refused = false;
};

struct Transfer {
    QByteArray body;
    qint64 maxBytes = 0;
    bool oversize = false;
    Clock::time_point lastActivity;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    Clock::duration idleLimit{};
    bool idleExpired = false;
    bool publicOnly = false;
    bool refusedAddress = false;
};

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

size_t readHeader(char *, size_t size, size_t count, void *user)
{
    static_cast<Transfer *>(user)->lastActivity = Clock::now();
    return size * count;
}

int watchTransfer(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto *t = static_cast<Transfer *>(user);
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
    if (!PublicAddress::isPublic(QHostAddress(&address->addr))) {
        t->refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

AttemptResult attempt(const QUrl &url, qint64 maxBytes, Destinations destinations)
{
    initialiseCurl();
    const Seams::Timeouts limits = Seams::timeouts();
    AttemptResult result;

    CURL *handle = curl_easy_init();
    if (!handle) {
        result.error.emplace(int(CURLE_FAILED_INIT), QStringLiteral("The network layer could not start."));
        return result;
    }
    curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, ("User-Agent: " + userAgent()).toUtf8().constData());
    headers = curl_slist_append(headers, "Accept:"); // no Accept header of libcurl's own

    Transfer transfer;
    transfer.maxBytes = maxBytes;
    transfer.publicOnly = destinations == Destinations::PublicOnly;
    transfer.lastActivity = Clock::now();
    transfer.idleLimit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(limits.idleSeconds));
    char errorText[CURL_ERROR_SIZE] = {0};

    const QByteArray address = url.toEncoded(QUrl::FullyEncoded);
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchTransfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(limits.waitSeconds * 1000.0));
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    if (transfer.publicOnly) {
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_PROXY, ""); // a proxy would resolve and connect unchecked
    }

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);

    if (transfer.publicOnly && code != CURLE_OK
        && (transfer.refusedAddress || code == CURLE_UNSUPPORTED_PROTOCOL)) {
        result.refused = true;
        result.error.emplace(int(code), transfer.refusedAddress
                                            ? QStringLiteral("The address is not a public one.")
                                            : QStringLiteral("The address is not a web address."));
    } else if (code == CURLE_OK) {
        result.body = transfer.body;
        result.status = status;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // The wait for an answer ran out: no body, no status, no error.
    } else if (transfer.oversize || code == CURLE_FILESIZE_EXCEEDED) {
        result.status = status; // an answer, but not one the caller can take
    } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.idleExpired) {
        result.error.emplace(int(CURLE_OPERATION_TIMEDOUT), QStringLiteral("The request timed out."));
    } else {
        const QString text = errorText[0] ? QString::fromUtf8(errorText)
                                          : QString::fromUtf8(curl_easy_strerror(code));
        result.error.emplace(int(code), text);
    }
    return result;
}

// Stamps the end of a MusicBrainz request and lets the next one go, on
// every way out of request().
class MusicBrainzTurn {
public:
    MusicBrainzTurn()
    {
        musicBrainzRequestLock().lock();
        const auto last = lastMusicBrainzRequest();
        if (last != Clock::time_point::min()) {
            const double elapsed = std::chrono::duration<double>(Seams::now() - last).count();
            const double wait = 1.1 - elapsed;
            if (wait > 0)
                Seams::pause(wait);
        }
    }
    ~MusicBrainzTurn()
    {
        lastMusicBrainzRequest() = Seams::now();
        musicBrainzRequestLock().unlock();
    }
    MusicBrainzTurn(const MusicBrainzTurn &) = delete;
    MusicBrainzTurn &operator=(const MusicBrainzTurn &) = delete;
};

} // namespace

QString musicBrainzHost() { return QStringLiteral("musicbrainz.org"); }

bool isMusicBrainzRequest(const QUrl &url)
{
    const QString host = url.host();
    return !host.isEmpty() && host.contains(musicBrainzHost(), Qt::CaseInsensitive);
}

QByteArray request(const QUrl &url, qint64 maxBytes, Destinations destinations)
{
    std::optional<MusicBrainzTurn> turn;
    if (isMusicBrainzRequest(url))
        turn.emplace();

    for (int number = 0; number < 3; ++number) {
        AttemptResult result = attempt(url, maxBytes, destinations);
        const double pauseAfter = (number + 1) * 1.5;
        if (result.error) {
            if (number < 2 && !result.refused) {
                Seams::pause(pauseAfter);
                continue;
            }
            throw *result.error;
        }
        if (result.status >= 200 && result.status <= 299 && result.body)
            return *result.body;
        if (result.status == 429 || result.status == 503) {
            if (number < 2)
                Seams::pause(pauseAfter);
            continue;
        }
        throw TunelarchError(noCoverMessage);
    }
    throw TunelarchError(busyMessage);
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
