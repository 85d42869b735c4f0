// Covers for the review cards: the hidden image search of an online search
// with its catalogue fallback, the visible image-search window, choosing a
// cover and refreshing a card's tags from the chosen image's source.

#include "model/TunelarchModel.h"

#include "model/OnlineSearchSupport.h"
#include "model/ReviewRules.h"
#include "records/TrackIdentity.h"
#include "records/TrackRules.h"

#include <QPointer>
#include <QTimer>

using namespace OnlineSupport;
using ReviewRules::counted;

namespace {
// Result count handed to the controller factory for each hidden search; the visible window passes
// 0 instead.
constexpr qint64 automaticImageLimit = 5;
}

// One hidden image search, shared by its callbacks and its time-out.
struct TunelarchModel::AutomaticSearch {
    QUuid id;
    TrackInfo info;
    std::optional<QByteArray> embeddedArtwork;
    // Processing revision at the start of the search. Results are dropped if processingRevision
    // has moved on since.
    qint64 revision = 0;
    // Results arrived or the time-out struck: whichever comes second does nothing.
    bool settled = false;
    // Weak, so takeSearchControl can remove exactly this controller from the map, even after the
    // controller is gone.
    std::weak_ptr<ArtworkSearchControl> control;
};

void TunelarchModel::setArtworkSearchControllerFactory(std::shared_ptr<ArtworkSearchControllerFactory> factory)
{
    m_searchControllerFactory = std::move(factory);
}

void TunelarchModel::setOnlineLookups(OnlineLookups lookups)
{
    m_onlineLookups = std::move(lookups);
}

// Read when each hidden search starts, so a change only affects searches started afterwards.
void TunelarchModel::setAutomaticSearchTimeout(std::chrono::milliseconds timeout)
{
    m_automaticSearchTimeout = timeout;
}

void TunelarchModel::releaseControllersLater(const QList<std::shared_ptr<ArtworkSearchControl>> &controls)
{
    // A controller may be the one whose callback is running right now: let
    // it return before the last reference goes.
    if (controls.isEmpty())
        return;
    // The queued lambda holds copies of the shared pointers. They are dropped only when the event
    // loop runs it, which is after the current callback has returned.
    QMetaObject::invokeMethod(this, [controls] {}, Qt::QueuedConnection);
}

std::shared_ptr<ArtworkSearchControl>
TunelarchModel::takeSearchControl(SearchControlMap &map, const QUuid &id,
                                  const std::weak_ptr<ArtworkSearchControl> *only)
{
    auto it = map.find(id);
    if (it == map.end())
        return nullptr;
    // Only the very controller `only` names, even after it is gone: a newer
    // window of the same card stays.
    if (only && (only->owner_before(it.value()) || it.value().owner_before(*only)))
        return nullptr;
    std::shared_ptr<ArtworkSearchControl> taken = it.value();
    // Erased from the map at once but released only later. The controller is returned so the
    // caller may cancel it.
    map.erase(it);
    releaseControllersLater({taken});
    return taken;
}

// ---------------------------------------------------------------------------
// The hidden image search of an online search

void TunelarchModel::beginAutomaticGoogleSearch(const QUuid &id, const QUrl &file, const TrackInfo &info,
                                                const std::optional<QByteArray> &embeddedArtwork, qint64 revision)
{
    // Nothing starts if processing stopped, a newer processing revision began, or the card is no
    // longer active or present.
    if (processingStopped() || revision != processingRevision || !activeArtworkCandidateIDs.contains(id) ||
        !m_candidates->card(id))
        return;

    const QString query = ArtworkService::searchIdentity(info, file.fileName()) + QStringLiteral(" album art");

    // Shared by the callbacks and the time-out, which use settled to agree on which one handles
    // the search.
    auto search = std::make_shared<AutomaticSearch>();
    search->id = id;
    search->info = info;
    search->embeddedArtwork = embeddedArtwork;
    search->revision = revision;

    // The callbacks may outlive the model, so each checks this guard before touching it.
    QPointer<TunelarchModel> model(this);
    ArtworkSearchCallbacks callbacks;
    callbacks.onSelection = [model, id](const QByteArray &data, const QString &context) {
        if (model)
            model->applySelectedArtwork(data, context, id);
    };
    callbacks.onAutomaticResults = [model, search](const QList<GoogleArtworkResult> &results) {
        if (model)
            model->receiveAutomaticResults(search, results);
    };
    // Removes only this search's controller, so a newer search of the same card stays in the map.
    callbacks.onClose = [model, search] {
        if (model)
            model->takeSearchControl(model->automaticArtworkSearches, search->id, &search->control);
    };

    std::shared_ptr<ArtworkSearchControl> control =
        m_searchControllerFactory->make(query, automaticImageLimit, std::move(callbacks));
    search->control = control;

    // A leftover hidden search of this card is replaced: take it out, then end it.
    if (std::shared_ptr<ArtworkSearchControl> earlier = takeSearchControl(automaticArtworkSearches, id))
        earlier->cancel();
    automaticArtworkSearches.insert(id, control);

    // A page that never reports must not hold one of the running places for ever.
    QTimer::singleShot(m_automaticSearchTimeout, this, [this, search] { automaticSearchTimedOut(search); });
}

void TunelarchModel::receiveAutomaticResults(const std::shared_ptr<AutomaticSearch> &search,
                                             const QList<GoogleArtworkResult> &results)
{
    if (search->settled)
        return;
    // Settled is set before any other check, so a later time-out does nothing even when these
    // results are then discarded.
    search->settled = true;
    // The controller is taken out without being cancelled, since it has already delivered its
    // results.
    takeSearchControl(automaticArtworkSearches, search->id, &search->control);
    if (processingStopped() || processingRevision != search->revision)
        return;
    // A card that left the list, or whose search ended meanwhile, starts no
    // lookups for results nobody would take.
    if (!activeArtworkCandidateIDs.contains(search->id) || !m_candidates->contains(search->id))
        return;
    finishAutomaticGoogleSearch(results, search->id, search->info, search->embeddedArtwork, search->revision);
}

void TunelarchModel::automaticSearchTimedOut(const std::shared_ptr<AutomaticSearch> &search)
{
    if (search->settled)
        return;
    search->settled = true;
    // Unlike arriving results, a time-out cancels the still-running search.
    if (std::shared_ptr<ArtworkSearchControl> control =
            takeSearchControl(automaticArtworkSearches, search->id, &search->control))
        control->cancel();
    if (processingStopped() || processingRevision != search->revision ||
        !activeArtworkCandidateIDs.contains(search->id))
        return;
    // Silence counts as an image search that found nothing.
    finishAutomaticGoogleSearch({}, search->id, search->info, search->embeddedArtwork, search->revision);
}

void TunelarchModel::finishAutomaticGoogleSearch(const QList<GoogleArtworkResult> &results, const QUuid &id,
                                                 const TrackInfo &info,
                                                 const std::optional<QByteArray> &embeddedArtwork, qint64 revision)
{
    // An empty list also comes from a time-out, so a silent image search ends in the catalogue
    // fallback too.
    if (results.isEmpty()) {
        finishWithMusicBrainzFallback(id, info, embeddedArtwork, revision);
        return;
    }

    // If the card is gone, the track title and a zero duration stand in for the file stem and
    // length.
    QString stem = info.title;
    double duration = 0;
    if (const std::optional<ArtworkCandidate> card = m_candidates->card(id)) {
        stem = fileStem(card->sourceURL);
        duration = card->duration;
    }

    // Copied so the background work keeps the lookups it started with, even if setOnlineLookups
    // runs meanwhile.
    const OnlineLookups lookups = m_onlineLookups;
    // The outer lambda does the lookups; the function it returns is the step that lands the
    // results in the model.
    m_onlineWork.start([this, lookups, results, id, info, embeddedArtwork, revision, stem,
                        duration]() -> std::function<void()> {
        // Only the first image result's context and data widen the metadata lookup.
        const QString widened = lookups.enrichedMetadataContext(results.first().context, results.first().data);

        // Three sources are tried in order: enriched metadata, resolved metadata, then the first
        // catalogue cover's fields. A throwing step counts as finding nothing and the next one is
        // tried.
        std::optional<MetadataMatch> found;
        try {
            found = lookups.enrichedMetadata(info, stem, widened, duration, QString());
        } catch (...) {
        }
        if (!found) {
            try {
                found = lookups.resolveMetadata(stem, widened);
            } catch (...) {
            }
        }
        if (!found) {
            try {
                const QList<CoverMatch> catalogue = lookups.findCovers(info);
                if (!catalogue.isEmpty()) {
                    const CoverMatch &first = catalogue.first();
                    found = MetadataMatch{first.artist,      first.title,       first.album,
                                          first.albumArtist, first.genre,       first.releaseDate,
                                          first.recordingID, first.releaseID,   first.releaseGroupID};
                }
            } catch (...) {
            }
        }

        // Every cover carries the same tags: the found ones, each empty found
        // field keeping the track's own value.
        const TrackInfo tags = found ? filledFrom(info, tagsOf(*found)) : info;
        // Catalogue IDs are copied only when some source matched; otherwise they stay as
        // coverWithTags left them.
        auto withFacts = [&](const QByteArray &data, const QString &context) {
            CoverMatch cover = coverWithTags(data, context, tags);
            if (found) {
                cover.recordingID = found->recordingID;
                cover.releaseID = found->releaseID;
                cover.releaseGroupID = found->releaseGroupID;
            }
            return cover;
        };
        QList<CoverMatch> covers;
        for (const GoogleArtworkResult &result : results)
            covers.append(withFacts(result.data, result.context));
        // Prepending makes the embedded artwork cover 0 when present; otherwise cover 0 is the
        // first image result.
        if (embeddedArtwork)
            covers.prepend(withFacts(*embeddedArtwork, QString()));

        const bool metadataFound = found.has_value();
        // Counts image results only, not the embedded cover. For example, 3 results without
        // embedded art give counted(3, "Google Images option") plus " found".
        const qint64 count = results.size();
        const bool hasEmbedded = embeddedArtwork.has_value();
        return [this, id, info, covers, metadataFound, count, hasEmbedded, revision] {
            const QString message =
                hasEmbedded ? QStringLiteral("Existing artwork kept · ") + QString::number(count) +
                                  QStringLiteral(" Google alternatives found")
                            : counted(count, QStringLiteral("Google Images option")) + QStringLiteral(" found");
            const bool landed = completeArtworkSearch(id, info, covers, message, revision);
            // Cover 0 already carries its source's metadata: choosing it later
            // need not look it up again.
            if (landed && metadataFound)
                coverMetadataLookups[id].insert(0);
        };
    }, lookupStop(id));
}

void TunelarchModel::finishWithMusicBrainzFallback(const QUuid &id, const TrackInfo &info,
                                                   const std::optional<QByteArray> &embeddedArtwork, qint64 revision)
{
    const OnlineLookups lookups = m_onlineLookups;
    // Reached when the image search found nothing or timed out, as well as when it failed; all of
    // them arrive with no results.
    m_onlineWork.start([this, lookups, id, info, embeddedArtwork, revision]() -> std::function<void()> {
        QList<CoverMatch> covers;
        try {
            covers = lookups.findCovers(info);
        } catch (...) {
            covers.clear();
        }
        // A field the catalogue left empty keeps the track's value.
        for (CoverMatch &cover : covers)
            setTags(cover, filledFrom(info, tagsOf(cover)));
        const bool catalogueFound = !covers.isEmpty();
        if (embeddedArtwork) {
            CoverMatch embedded = coverWithTags(*embeddedArtwork, QString(), info);
            // The embedded cover takes the first catalogue cover's tags and IDs. Those tags were
            // already filled from the track just above.
            if (catalogueFound) {
                const CoverMatch &first = covers.first();
                setTags(embedded, tagsOf(first));
                embedded.recordingID = first.recordingID;
                embedded.releaseID = first.releaseID;
                embedded.releaseGroupID = first.releaseGroupID;
            }
            covers.prepend(embedded);
        }
        const bool hasEmbedded = embeddedArtwork.has_value();
        return [this, id, info, covers, hasEmbedded, revision] {
            // The list is empty only when there is no embedded artwork and the catalogue found
            // nothing.
            QString message;
            if (covers.isEmpty())
                message = QStringLiteral("Nothing found");
            else if (hasEmbedded)
                message = QStringLiteral("Existing artwork kept · Google was unavailable");
            else
                message = QStringLiteral("Google was unavailable · ") +
                          counted(covers.size(), QStringLiteral("catalogue option")) + QStringLiteral(" found");
            completeArtworkSearch(id, info, covers, message, revision);
        };
    }, lookupStop(id));
}

// ---------------------------------------------------------------------------
// The visible image-search window and choosing a cover by hand

void TunelarchModel::openArtworkSearch(const QUuid &id)
{
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card)
        return;
    // A card has at most one visible window: an existing one is shown again rather than opening a
    // second.
    if (const auto it = artworkSearchWindows.constFind(id); it != artworkSearchWindows.cend()) {
        it.value()->show();
        return;
    }
    const QString stem = fileStem(card->sourceURL);
    m_candidates->update(id, [&](ArtworkCandidate &c) {
        c.manualArtworkStatus = QStringLiteral("Image search opened for ") + stem + QStringLiteral(".");
    });

    // The callbacks are built before the controller exists. This shared holder is filled
    // afterwards so onClose can name exactly this controller.
    auto self = std::make_shared<std::weak_ptr<ArtworkSearchControl>>();
    QPointer<TunelarchModel> model(this);
    ArtworkSearchCallbacks callbacks;
    callbacks.onSelection = [model, id](const QByteArray &data, const QString &context) {
        if (model)
            model->applySelectedArtwork(data, context, id);
    };
    // The visible window asks for no automatic results (limit 0) and ignores any it reports.
    callbacks.onAutomaticResults = [](const QList<GoogleArtworkResult> &) {};
    callbacks.onClose = [model, id, self] {
        if (model)
            model->takeSearchControl(model->artworkSearchWindows, id, self.get());
    };
    std::shared_ptr<ArtworkSearchControl> control =
        m_searchControllerFactory->make(stem + QStringLiteral(" album cover"), 0, std::move(callbacks));
    *self = control;
    artworkSearchWindows.insert(id, control);
    control->show();
}

void TunelarchModel::applySelectedArtwork(const QByteArray &data, const QString &context, const QUuid &id)
{
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card)
        return;
    qint64 index = -1;
    // Covers are matched by their image bytes. A known image is selected where it already sits; a
    // new one is appended with the card's own tags and selected.
    m_candidates->update(id, [&](ArtworkCandidate &c) {
        for (qint64 i = 0; i < c.covers.size(); ++i) {
            if (c.covers.at(i).data == data) {
                index = i;
                break;
            }
        }
        if (index >= 0) {
            c.selectCover(index);
        } else {
            c.covers.append(coverWithTags(data, context, c.trackInfo()));
            index = c.covers.size() - 1;
            c.selectCover(index);
        }
        // A card that was stopped keeps what its audit found and becomes
        // committable with the chosen cover, rather than being left ready
        // but unprocessed, which neither "Apply changes" nor resuming takes.
        if (c.lookupState == ArtworkLookupState::stopped)
            c.processed = true;
        c.lookupState = ArtworkLookupState::ready;
        c.lookupMessage = QStringLiteral("Image-search artwork selected");
    });
    // Runs even for a cover already looked up, unlike selectArtworkCover, so each new choice from
    // a search window refreshes the tags.
    refreshMetadata(id, index, fileStem(card->sourceURL), context);
}

void TunelarchModel::selectArtworkCover(qint64 index, const QUuid &id)
{
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card || index < 0 || index >= card->covers.size())
        return;
    m_candidates->update(id, [&](ArtworkCandidate &c) { c.selectCover(index); });
    const QString context = card->covers.at(index).sourceContext;
    // A cover with no source context, such as embedded artwork, has nothing to look up.
    if (context.isEmpty())
        return;
    // Skips covers whose metadata has already landed, or whose metadata came with the hidden
    // search's cover 0.
    if (coverMetadataLookups.value(id).contains(index))
        return;
    refreshMetadata(id, index, fileStem(card->sourceURL), context);
}

void TunelarchModel::refreshMetadata(const QUuid &id, qint64 coverIndex, const QString &title,
                                     const QString &context)
{
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card || coverIndex < 0 || coverIndex >= card->covers.size())
        return;
    // Per-card counter: only the latest refresh may land. For example, two quick choices start
    // revisions 1 and 2, and the result of 1 is dropped in landMetadataRefresh.
    const qint64 revision = metadataSelectionRevisions.value(id, 0) + 1;
    metadataSelectionRevisions.insert(id, revision);

    // Copied as it is now, so landMetadataRefresh can tell whether another cover has since taken
    // this place.
    const CoverMatch cover = card->covers.at(coverIndex);
    const TrackInfo info = card->trackInfo();
    const double duration = card->duration;
    // Only the refresh whose revision is still current removes this id again, in
    // landMetadataRefresh.
    insertMetadataLookupID(id);
    m_candidates->update(id, [](ArtworkCandidate &c) {
        c.manualArtworkStatus = QStringLiteral("Reading the selected image source and refreshing metadata…");
    });

    const OnlineLookups lookups = m_onlineLookups;
    m_onlineWork.start([this, lookups, id, coverIndex, title, context, cover, info, duration,
                        revision]() -> std::function<void()> {
        const QString widened = lookups.enrichedMetadataContext(context, cover.data);
        std::optional<MetadataMatch> found;
        try {
            found = lookups.enrichedMetadata(info, title, widened, duration, QString());
        } catch (...) {
        }
        if (!found) {
            try {
                found = lookups.resolveMetadata(title, widened);
            } catch (...) {
            }
        }
        return [this, id, coverIndex, revision, cover, found] {
            landMetadataRefresh(id, coverIndex, revision, cover, found);
        };
    }, lookupStop(id));
}

void TunelarchModel::landMetadataRefresh(const QUuid &id, qint64 coverIndex, qint64 revision,
                                         const CoverMatch &startedFor, const std::optional<MetadataMatch> &found)
{
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card)
        return;
    // An older refresh returns before removing the lookup id, which the current one still needs.
    if (!metadataSelectionRevisions.contains(id) || metadataSelectionRevisions.value(id) != revision)
        return;
    removeMetadataLookupID(id);

    if (!found) {
        m_candidates->update(id, [](ArtworkCandidate &c) {
            c.manualArtworkStatus = QStringLiteral("Cover selected. Its source did not contain enough reliable "
                                                   "metadata, so the editable fields were retained.");
        });
        return;
    }

    if (coverIndex >= card->covers.size())
        return;
    // A new search may have put another cover at this place meanwhile.
    const CoverMatch &now = card->covers.at(coverIndex);
    // The cover is compared by image bytes and source context. If either changed, the found tags
    // belong to a cover no longer here.
    if (now.data != startedFor.data || now.sourceContext != startedFor.sourceContext)
        return;

    const TrackInfo foundTags = tagsOf(*found);
    // The found tags go onto the cover, and a field the match left empty keeps the cover's own
    // value.
    const TrackInfo coverTags = filledFrom(tagsOf(now), foundTags);
    m_candidates->update(id, [&](ArtworkCandidate &c) {
        CoverMatch &cover = c.covers[coverIndex];
        setTags(cover, coverTags);
        cover.recordingID = found->recordingID;
        cover.releaseID = found->releaseID;
        cover.releaseGroupID = found->releaseGroupID;
        // Still the chosen cover: the found tags go onto the card, a field
        // the source left empty keeping what the card holds.
        if (c.selectedCoverIndex == coverIndex)
            setTags(c, filledFrom(c.trackInfo(), foundTags));
        c.manualArtworkStatus = QStringLiteral("Selected source matched to ") + coverTags.artist +
                                QStringLiteral(" — ") + coverTags.title +
                                QStringLiteral(". Metadata, genre and filename refreshed.");
    });
    // Marks this cover as looked up, so choosing it again in selectArtworkCover starts no new
    // refresh.
    coverMetadataLookups[id].insert(coverIndex);
}

void TunelarchModel::openArtworkSearch(const QString &id)
{
    // For callers that hold the id as text; it is parsed with QUuid::fromString and handed to the
    // QUuid overload.
    openArtworkSearch(QUuid::fromString(id));
}

void TunelarchModel::selectArtworkCover(qint64 index, const QString &id)
{
    selectArtworkCover(index, QUuid::fromString(id));
}
