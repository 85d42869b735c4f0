/*
 * Pure functions over lists of cards that the review model applies: pairwise recomputation of
 * duplicate marks, filter tests and snapshots, the screen's counters in one pass, count and time
 * texts, and staged batch edits of artwork, tags and filenames written into cards in memory.
 * Filters work in two modes: rawFilterMatch is the live rule, capturedFilter snapshots the ids it
 * matches, and matchesFilter prefers that snapshot when one is given. Nothing here touches files.
 */
#include "model/ReviewRules.h"

#include "records/FileNames.h"
#include "records/Text.h"
#include "records/TrackIdentity.h"

#include <QHash>

#include <cmath>
#include <limits>

namespace ReviewRules {

QList<int> refreshDuplicateGroups(QList<ArtworkCandidate> &cards)
{
    struct Mark {
        QString group;
        std::optional<DuplicateKind> kind;
    };
    // The old marks are kept so that the changed positions can be found once everything is
    // recomputed.
    QList<Mark> before;
    before.reserve(cards.size());
    for (ArtworkCandidate &card : cards) {
        before.append({card.duplicateGroup, card.duplicateKind});
        // Every mark is cleared first, so unprocessed cards end with none and no stale group
        // survives.
        card.duplicateGroup.clear();
        card.duplicateKind.reset();
    }

    const qsizetype n = cards.size();
    if (n >= 2) {
        // The keys depend only on artist and title, which this pass never
        // changes, so each card's key is worked out once.
        QList<QString> keys(n);
        for (qsizetype i = 0; i < n; ++i)
            if (cards[i].processed)
                keys[i] = ArtworkService::duplicateIdentity(cards[i].artist, cards[i].title);

        // Each pair of processed cards is compared once, i before j.
        for (qsizetype i = 0; i < n; ++i) {
            if (!cards[i].processed)
                continue;
            for (qsizetype j = i + 1; j < n; ++j) {
                ArtworkCandidate &a = cards[i];
                ArtworkCandidate &b = cards[j];
                if (!b.processed)
                    continue;
                // The same non-empty file digest means an exact copy, whatever the tags say.
                const bool exact = !a.fileDigest.isEmpty() && a.fileDigest == b.fileDigest;
                // An empty key names no song: two of them are not one song.
                const bool sameIdentity = !keys[i].isEmpty() && keys[i] == keys[j];
                // A likely match needs the same identity and lengths within 4 s: 180 s and 183.5 s
                // pass, 180 s and 185 s do not; an unknown length of 0 never matches.
                const bool closeLength = a.duration > 0 && b.duration > 0 && std::abs(a.duration - b.duration) <= 4.0;
                if (!exact && !(sameIdentity && closeLength))
                    continue;
                // The first pairing of a names the group after a's key; later partners of a take
                // that same group, so b inherits it even when its own key differs, as in an exact
                // match.
                const QString group = a.duplicateGroup.isEmpty() ? keys[i] : a.duplicateGroup;
                a.duplicateGroup = group;
                b.duplicateGroup = group;
                const DuplicateKind kind = exact ? DuplicateKind::exact : DuplicateKind::likely;
                // An exact mark is never lowered: a card matched by digest to one card and by
                // identity to another stays exact.
                if (a.duplicateKind != DuplicateKind::exact)
                    a.duplicateKind = kind;
                if (b.duplicateKind != DuplicateKind::exact)
                    b.duplicateKind = kind;
            }
        }
    }

    QList<int> changed;
    // Positions are compared against the snapshot on both group and kind.
    for (qsizetype i = 0; i < n; ++i)
        if (before[i].group != cards[i].duplicateGroup || before[i].kind != cards[i].duplicateKind)
            changed.append(int(i));
    return changed;
}

bool rawFilterMatch(const ArtworkCandidate &card, BatchFilter filter)
{
    switch (filter) {
    case BatchFilter::all:
        return true;
    case BatchFilter::attention:
        return card.needsAttention();
    case BatchFilter::metadata:
        return !card.missingFields().isEmpty();
    case BatchFilter::artwork:
        return card.artworkMissing || card.artworkIncompatible;
    case BatchFilter::filenames:
        return card.filenameNeedsCleaning;
    case BatchFilter::duplicates:
        return card.hasDuplicateWarning();
    case BatchFilter::longTracks:
        return card.isLongTrack();
    case BatchFilter::complete:
        return card.processed && !card.needsAttention();
    }
    // Reached only for a value outside the enumeration.
    return false;
}

bool matchesFilter(const ArtworkCandidate &card, BatchFilter filter, const std::optional<QSet<QUuid>> &frozen)
{
    // `all` passes before any frozen set is looked at.
    if (filter == BatchFilter::all)
        return true;
    // A frozen set decides alone, so a card edited after the capture keeps its place in the view.
    if (frozen)
        return frozen->contains(card.id);
    return rawFilterMatch(card, filter);
}

std::optional<QSet<QUuid>> capturedFilter(const QList<ArtworkCandidate> &cards, BatchFilter filter)
{
    // No snapshot is made for `all`, which matchesFilter passes anyway.
    if (filter == BatchFilter::all)
        return std::nullopt;
    QSet<QUuid> ids;
    for (const ArtworkCandidate &card : cards)
        if (rawFilterMatch(card, filter))
            ids.insert(card.id);
    return ids;
}

ReviewCounts countCards(const QList<ArtworkCandidate> &cards, BatchFilter filter,
                        const std::optional<QSet<QUuid>> &frozen)
{
    ReviewCounts c;
    for (const ArtworkCandidate &card : cards) {
        const bool attention = card.needsAttention();
        const bool inView = matchesFilter(card, filter, frozen);
        // A card counts as ready only when it can be committed and has something to commit.
        if (card.canCommit() && card.hasChanges())
            ++c.readyChangeCount;
        if (!card.processed)
            ++c.unprocessedCount;
        if (attention)
            ++c.auditIssueCount;
        if (card.hasDuplicateWarning())
            ++c.duplicateCount;
        if (inView)
            ++c.filteredCandidateCount;
        if (inView && attention)
            ++c.filteredIssueCount;
        if (card.batchSelected)
            ++c.batchSelectedCount;
    }
    // An empty list is never "all selected", even though both counts are 0.
    c.allTracksBatchSelected = !cards.isEmpty() && c.batchSelectedCount == cards.size();
    return c;
}

QString counted(qint64 n, const QString &word)
{
    // counted(1, "file") gives "1 file"; 0 and 2 give "0 files" and "2 files".
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

QString timeString(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");
    // Lengths beyond any real file are capped rather than overflowing.
    const double capped = std::min(std::floor(seconds), double(std::numeric_limits<qint64>::max() / 2));
    const qint64 n = qint64(capped);
    // 3725.9 s floors to 3725, giving 62 minutes and 5 seconds: "62:05"; minutes are never folded
    // into hours.
    return QStringLiteral("%1:%2").arg(n / 60).arg(n % 60, 2, 10, QLatin1Char('0'));
}

void stageSharedArtwork(ArtworkCandidate &card, const CoverMatch &shared)
{
    qsizetype found = -1;
    for (qsizetype i = 0; i < card.covers.size(); ++i) {
        // Covers are matched by identical bytes, and the first match wins.
        if (card.covers[i].data == shared.data) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        card.selectedCoverIndex = found;
    } else {
        CoverMatch cover;
        cover.data = shared.data;
        cover.sourceContext = shared.sourceContext;
        // The appended cover carries the card's own tags, so selecting it changes no tag value.
        cover.artist = card.artist;
        cover.title = card.title;
        cover.album = card.album;
        cover.albumArtist = card.albumArtist;
        cover.genre = card.genre;
        cover.releaseDate = card.releaseDate;
        card.covers.append(cover);
        card.selectedCoverIndex = card.covers.size() - 1;
    }
    // Either way the card now has a usable image selected, so both artwork warnings are cleared.
    card.artworkMissing = false;
    card.artworkIncompatible = false;
}

bool BatchMetadataDraft::anyEnabled() const
{
    return artistEnabled || titleEnabled || albumEnabled || albumArtistEnabled || genreEnabled || dateEnabled;
}

bool BatchMetadataDraft::hasBlankEnabledValue() const
{
    // A value that is only whitespace counts as blank; a disabled field is never blank.
    const auto blank = [](bool enabled, const QString &value) { return enabled && Text::trimmed(value).isEmpty(); };
    return blank(artistEnabled, artist) || blank(titleEnabled, title) || blank(albumEnabled, album)
        || blank(albumArtistEnabled, albumArtist) || blank(genreEnabled, genre) || blank(dateEnabled, date);
}

void stageMetadata(ArtworkCandidate &card, const BatchMetadataDraft &draft)
{
    if (draft.artistEnabled)
        card.artist = Text::trimmed(draft.artist);
    if (draft.titleEnabled)
        card.title = Text::trimmed(draft.title);
    if (draft.albumEnabled)
        card.album = Text::trimmed(draft.album);
    if (draft.albumArtistEnabled)
        card.albumArtist = Text::trimmed(draft.albumArtist);
    if (draft.genreEnabled)
        card.genre = Text::trimmed(draft.genre);
    if (draft.dateEnabled)
        card.releaseDate = Text::trimmed(draft.date);
    // Tag writing is turned on even when no field was enabled.
    card.updateTags = true;
    // The cleaning flag is recomputed against the suggested name after the new values are in.
    card.filenameNeedsCleaning = card.suggestedName() != card.currentFileName();
}

QString builtFilename(const ArtworkCandidate &card, const BatchFilenameDraft &draft)
{
    return ArtworkService::constructedFilename(card.artist, card.title, card.album, draft.artistEnabled,
                                               draft.albumEnabled, draft.titleEnabled, draft.cleanTitle);
}

void stageFilename(ArtworkCandidate &card, const BatchFilenameDraft &draft)
{
    // The title is cleaned here, once, and the builder's own cleaning flag is passed as false,
    // unlike builtFilename, which passes the draft's flag.
    const QString titlePart = draft.cleanTitle
        ? ArtworkService::cleanedFilenameTitle(card.title, card.artist, card.album)
        : Text::trimmed(card.title);
    const QString name = ArtworkService::constructedFilename(card.artist, titlePart, card.album, draft.artistEnabled,
                                                             draft.albumEnabled, draft.titleEnabled, false);
    card.customName = name;
    card.filenameChoice = FilenameChoice::custom;
    card.filenameNeedsCleaning = name != card.currentFileName();
    // The title tag takes the cleaned title only when cleaning and the title part are both on, the
    // update was asked for, and the result is not empty.
    if (draft.cleanTitle && draft.updateTitleTag && draft.titleEnabled && !titlePart.isEmpty()) {
        card.title = titlePart;
        card.updateTags = true;
    }
}

} // namespace ReviewRules
