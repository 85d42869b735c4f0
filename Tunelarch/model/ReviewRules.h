#pragma once

#include "records/ArtworkCandidate.h"
#include "records/Records.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// The review list's rules as plain functions over cards: duplicate marks,
// filters and counts, the staged batch edits and the small texts they report.
// The model applies them to its list; tests call them directly.
namespace ReviewRules {

// Recomputes every card's duplicate group and kind from nothing. Only
// processed cards take part; `duplicateIgnored` is left as the user set it.
// Returns the positions of the cards whose group or kind changed.
QList<int> refreshDuplicateGroups(QList<ArtworkCandidate> &cards);

// The live rule of one filter for one card.
bool rawFilterMatch(const ArtworkCandidate &card, BatchFilter filter);

// The current filter's test: `all` passes everything; a frozen set decides on
// its own when present; otherwise the live rule.
bool matchesFilter(const ArtworkCandidate &card, BatchFilter filter, const std::optional<QSet<QUuid>> &frozen);

// The ids of the cards the live rule of `filter` matches now; absent for `all`.
std::optional<QSet<QUuid>> capturedFilter(const QList<ArtworkCandidate> &cards, BatchFilter filter);

struct ReviewCounts {
    qint64 readyChangeCount = 0;
    qint64 unprocessedCount = 0;
    qint64 auditIssueCount = 0;
    qint64 duplicateCount = 0;
    qint64 filteredCandidateCount = 0;
    qint64 filteredIssueCount = 0;
    qint64 batchSelectedCount = 0;
    bool allTracksBatchSelected = false;

    friend bool operator==(const ReviewCounts &, const ReviewCounts &) = default;
};

// Every counter of the review screen in one pass over the list.
ReviewCounts countCards(const QList<ArtworkCandidate> &cards, BatchFilter filter,
                        const std::optional<QSet<QUuid>> &frozen);

// "n word" with an "s" added unless n is 1.
QString counted(qint64 n, const QString &word);

// Minutes and two-digit seconds ("62:05"); "0:00" for negative or non-finite values.
QString timeString(double seconds);

// --- Staged batch edits (in memory only) ---

// Selects the first of the card's covers with the shared cover's bytes, or
// appends the shared image carrying the card's own tags and selects it.
// The card's tag fields are not touched.
void stageSharedArtwork(ArtworkCandidate &card, const CoverMatch &shared);

struct BatchMetadataDraft {
    bool artistEnabled = false;
    QString artist;
    bool titleEnabled = false;
    QString title;
    bool albumEnabled = false;
    QString album;
    bool albumArtistEnabled = false;
    QString albumArtist;
    bool genreEnabled = false;
    QString genre;
    bool dateEnabled = false;
    QString date;

    bool anyEnabled() const;
    // True when an enabled value is blank after trimming.
    bool hasBlankEnabledValue() const;
};

// Writes the enabled draft values, trimmed, into the card and turns tag writing on.
void stageMetadata(ArtworkCandidate &card, const BatchMetadataDraft &draft);

struct BatchFilenameDraft {
    bool artistEnabled = true;
    bool albumEnabled = false;
    bool titleEnabled = true;
    bool cleanTitle = true;
    bool updateTitleTag = true;

    bool anyFieldEnabled() const { return artistEnabled || albumEnabled || titleEnabled; }
};

// The name the filename builder gives this card.
QString builtFilename(const ArtworkCandidate &card, const BatchFilenameDraft &draft);

// Gives the card a custom name built from its own fields (and, when asked,
// the cleaned title as its title tag).
void stageFilename(ArtworkCandidate &card, const BatchFilenameDraft &draft);

} // namespace ReviewRules
