// One card's whole automatic online search with no network: from "Search" to
// the card's last change, through the real model, the real image-search
// window controller and the real lookups, with every service address on
// 127.0.0.1 at a port where nothing listens (connections are refused).
//
//     unshare -n sh -c 'ip link set lo up && ./build/bench/bench_offline'
//
// (In a network namespace of its own nothing can reach the internet, also not
// a tool the lookups might start.)
//
// Two files without artwork: one whose tags are complete, one that misses
// album, album artist, genre and date, so that the search also enriches its
// tags. Prints, for each, the card's changes with their times, where the time
// went (each lookup, the image search, the pauses between retries and the
// MusicBrainz pacing) and the total.

#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "ServiceFixtures.h"
#include "model/OnlineWork.h"
#include "model/TunelarchModel.h"
#include "records/FileNames.h"
#include "sources/ImageSearchHost.h"
#include "sources/Seams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <cstdio>
#include <map>
#include <thread>

namespace {

QElapsedTimer g_clock;
// Fractional milliseconds since g_clock was started at the top of main.
double nowMs() { return double(g_clock.nsecsElapsed()) / 1e6; }

// Time spent per named step, from whichever thread.
struct Ledger {
    QMutex mutex;
    // std::map keeps the steps sorted by name, which is the order they are printed in.
    std::map<QString, std::pair<int, double>> steps; // name -> (count, ms)
    // Every pause asked for through the pauser, in seconds, including zero-length ones.
    QList<double> pauses;

    // operator[] creates a {0, 0} entry the first time a name is seen. It is then counted up, and
    // its time added.
    void add(const QString &name, double ms)
    {
        QMutexLocker lock(&mutex);
        auto &entry = steps[name];
        entry.first += 1;
        entry.second += ms;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        steps.clear();
        pauses.clear();
    }
};
Ledger g_ledger;

// Stamp's destructor records the step after f() has returned or thrown, so the time covers all of
// f. The return value passes straight through, void included.
template <typename F>
auto timed(const QString &name, F &&f)
{
    const double start = nowMs();
    struct Stamp {
        QString name;
        double start;
        ~Stamp() { g_ledger.add(name, nowMs() - start); }
    } stamp{name, start};
    return f();
}

// The standard lookups, each one timed.
OnlineLookups timedLookups()
{
    // Each wrapper captures the standard lookups by value, so it stays usable after this function
    // returns and on any thread.
    const OnlineLookups real = OnlineLookups::standard();
    OnlineLookups l = real;
    l.readInfo = [real](const QUrl &f) { return timed("read tags (ffprobe)", [&] { return real.readInfo(f); }); };
    l.embeddedArtwork = [real](const QUrl &f) {
        return timed("embedded artwork (ffmpeg)", [&] { return real.embeddedArtwork(f); });
    };
    l.artworkHealth = [real](const QUrl &f, const std::optional<QByteArray> &a) {
        return timed("artwork health", [&] { return real.artworkHealth(f, a); });
    };
    l.duration = [real](const QUrl &f) { return timed("duration (ffprobe)", [&] { return real.duration(f); }); };
    l.youtubeSourceURL = [real](const QUrl &f) {
        return timed("source link (ffprobe)", [&] { return real.youtubeSourceURL(f); });
    };
    l.enrichedTrackInfo = [real](const TrackInfo &i, const QString &n, const QString &c, double d, const QString &s) {
        return timed("tag enrichment (iTunes, MusicBrainz)", [&] { return real.enrichedTrackInfo(i, n, c, d, s); });
    };
    l.findCovers = [real](const TrackInfo &i) {
        return timed("catalogue covers (MusicBrainz)", [&] { return real.findCovers(i); });
    };
    return l;
}

// The real image-search controllers, with the time their search took.
class TimedSearches : public ArtworkSearchControllerFactory {
public:
    // Only the automatic-results callback is timed, from make() to the results arriving. The image
    // count is part of the step name, so searches with different counts get separate ledger lines.
    std::shared_ptr<ArtworkSearchControllerFactory> real = windowSearchControllerFactory();
    std::shared_ptr<ArtworkSearchControl> make(const QString &query, qint64 limit, ArtworkSearchCallbacks callbacks) override
    {
        const double start = nowMs();
        auto results = callbacks.onAutomaticResults;
        callbacks.onAutomaticResults = [results, start](const QList<GoogleArtworkResult> &found) {
            g_ledger.add(QStringLiteral("image search (page load to its end, %1 images)").arg(found.size()),
                         nowMs() - start);
            results(found);
        };
        return real->make(query, limit, std::move(callbacks));
    }
};

struct Change {
    double ms;
    QString state;
    QString message;
};

void runOne(TunelarchModel &model, const QString &label, const QString &path)
{
    g_ledger.clear();
    forgetLookupState();
    // The card is inserted as already audited, processed and missing its artwork. The local copy's
    // id is then used to find it in the model.
    ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile(path)};
    card.lookupState = ArtworkLookupState::audited;
    card.processed = true;
    card.artworkMissing = true;
    model.artworkCandidatesModel()->insertAtTop({card});
    const QUuid id = card.id;

    QList<Change> changes;
    double start = 0;
    // Returns quietly if the card is gone. A change is appended only when state or message differ
    // from the previous one, so repeated change signals add no lines.
    auto record = [&] {
        const std::optional<ArtworkCandidate> now = model.artworkCandidatesModel()->card(id);
        if (!now)
            return;
        // Indexed by the enum's integer value, so this list must follow the order of
        // ArtworkLookupState's values.
        static const char *const names[] = {"pending", "audited", "checking", "searching",
                                            "ready",   "noMatch", "unchanged", "stopped"};
        const QString state = QString::fromLatin1(names[int(now->lookupState)]);
        if (!changes.isEmpty() && changes.last().state == state && changes.last().message == now->lookupMessage)
            return;
        changes.append({nowMs() - start, state, now->lookupMessage});
    };
    const auto connection = QObject::connect(&model, &TunelarchModel::artworkCandidatesChanged, &model, record);

    start = nowMs();
    model.searchCandidate(id);
    // Polled every 5 ms until the card is ready, noMatch or unchanged. Any other state, "stopped"
    // included, keeps the loop running.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const std::optional<ArtworkCandidate> now = model.artworkCandidatesModel()->card(id);
        if (now && (now->lookupState == ArtworkLookupState::ready || now->lookupState == ArtworkLookupState::noMatch
                    || now->lookupState == ArtworkLookupState::unchanged))
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    // The total is the time of the last recorded change, not of the poll that ended the loop; it
    // relies on at least one change having been recorded.
    const double total = changes.last().ms;
    // record captures this function's locals by reference, so it must not run after runOne
    // returns.
    QObject::disconnect(connection);

    std::printf("\n== %s\n", qPrintable(label));
    for (const Change &c : std::as_const(changes))
        std::printf("  %8.0f ms  %-9s %s\n", c.ms, qPrintable(c.state), qPrintable(c.message));
    std::printf("  where the time went (steps may overlap with pauses inside them):\n");
    double pauseTotal = 0;
    {
        // The ledger is locked while it is read, since pool threads may still be adding to it.
        QMutexLocker lock(&g_ledger.mutex);
        for (const auto &[name, entry] : g_ledger.steps)
            std::printf("    %-58s x%d %8.0f ms\n", qPrintable(name), entry.first, entry.second);
        for (double p : g_ledger.pauses)
            pauseTotal += p;
        QStringList each;
        for (double p : g_ledger.pauses)
            each.append(QString::number(p, 'f', 2));
        std::printf("    pauses inside the requests: %lld, %.1f s in all (%s)\n",
                    static_cast<long long>(g_ledger.pauses.size()), pauseTotal,
                    qPrintable(each.join(QStringLiteral(", "))));
    }
    std::printf("  total from \"Search\" to the last card change: %.0f ms\n", total);
    // Removing the card means the next run starts with only its own card in the model.
    model.removeArtworkCandidate(id);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QtWebEngineQuick must be initialised before the QApplication is constructed.
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    g_clock.start();

    // A server is opened only to learn a free port and is closed at once, so nothing listens there
    // afterwards.
    quint16 closedPort;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    auto at = [closedPort](const QString &host) { return QStringLiteral("http://%1:%2").arg(host).arg(closedPort); };
    // All three catalogue endpoints point at that one port, under names ending in ".localhost".
    ArtworkService::Seams::setEndpoints({at("musicbrainz.org.localhost"), at("coverartarchive.org.localhost"),
                                         at("itunes.apple.com.localhost")});
    ImageSearchHost::setSearchBaseForTesting(QUrl(at("127.0.0.1")));
    // Every pause is recorded first, and only positive ones are slept. The reported pauses are
    // therefore real waits in the timings.
    ArtworkService::Seams::setPauser([](double seconds) {
        {
            QMutexLocker lock(&g_ledger.mutex);
            g_ledger.pauses.append(seconds);
        }
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });

    QTemporaryDir dir;
    Mp3Fixtures::Spec complete;
    complete.tags = {{"artist", "Anna Lee"}, {"title", "Night Drive"}, {"album", "Roads"},
                     {"album_artist", "Anna Lee"}, {"genre", "Synthpop"}, {"date", "2021"}};
    complete.seconds = 2;
    Mp3Fixtures::Spec partial;
    partial.tags = {{"artist", "Anna Lee"}, {"title", "Night Drive"}};
    partial.seconds = 2;
    // Both files get the same name, derived from artist and title, so they sit in separate
    // folders.
    const QString name = ArtworkService::suggestedFilename(QStringLiteral("Anna Lee"), QStringLiteral("Night Drive"));
    const QString first = dir.filePath(QStringLiteral("complete/") + name);
    const QString second = dir.filePath(QStringLiteral("partial/") + name);
    QDir().mkpath(dir.filePath("complete"));
    QDir().mkpath(dir.filePath("partial"));
    if (!Mp3Fixtures::writeMp3(first, complete) || !Mp3Fixtures::writeMp3(second, partial)) {
        std::fprintf(stderr, "could not make the MP3 files\n");
        return 1;
    }

    TunelarchModel model;
    // The timed lookups and the timed search factory are installed before any card is searched.
    model.setOnlineLookups(timedLookups());
    model.setArtworkSearchControllerFactory(std::make_shared<TimedSearches>());
    runOne(model, QStringLiteral("complete tags, no artwork"), first);
    runOne(model, QStringLiteral("artist and title only, no artwork"), second);
    // Waits for the online pool to finish before the model and application are destroyed.
    onlineThreadPool()->waitForDone();
    return 0;
}
