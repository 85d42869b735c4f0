/*
 * Computes the derived state of one review card from its stored fields: which cover is chosen,
 * what the file would be named, whether saving would change anything, and whether the card may be
 * committed or needs attention. Every query reads the fields afresh, so its result follows any
 * field edit at once. selectCover is the only member here that writes. It copies the chosen
 * cover's six tag fields into the card, so trackInfo, hasChanges and the name queries then see
 * them.
 */
#include "records/ArtworkCandidate.h"

#include "records/FileNames.h"
#include "records/Text.h"
#include "records/TrackRules.h"

namespace {

// Cover bytes are large and usually shared between the file's artwork and its
// first cover choice: compare the buffer before the contents.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // Different sizes settle the answer without reading any bytes.
    if (a.size() != b.size())
        return false;
    // Buffers that share storage hold the same bytes, so the full comparison is skipped.
    if (a.isSharedWith(b) || a.constData() == b.constData())
        return true;
    return a == b;
}

// Tags read from a file may be decomposed (NFD) while edits are composed.
bool sameTags(const TrackInfo &a, const TrackInfo &b)
{
    return Text::sameText(a.artist, b.artist) && Text::sameText(a.title, b.title)
        && Text::sameText(a.album, b.album) && Text::sameText(a.albumArtist, b.albumArtist)
        && Text::sameText(a.genre, b.genre) && Text::sameText(a.releaseDate, b.releaseDate);
}

} // namespace

const CoverMatch *ArtworkCandidate::selectedCoverPointer() const
{
    // selectedCoverIndex is signed; a negative value or one at or past the end means no cover is
    // chosen.
    if (selectedCoverIndex < 0 || selectedCoverIndex >= covers.size())
        return nullptr;
    return &covers[selectedCoverIndex];
}

std::optional<CoverMatch> ArtworkCandidate::selectedCover() const
{
    if (const CoverMatch *cover = selectedCoverPointer())
        return *cover;
    return std::nullopt;
}

QString ArtworkCandidate::currentFileName() const
{
    return Text::lastPathComponent(sourceURL);
}

QString ArtworkCandidate::suggestedName() const
{
    return ArtworkService::suggestedFilename(artist, title);
}

QString ArtworkCandidate::destinationName() const
{
    // Example: for artist "A" and title "B", suggested gives "A - B.mp3", while custom runs
    // customName through safeFilename.
    switch (filenameChoice) {
    case FilenameChoice::original:
        return currentFileName();
    case FilenameChoice::suggested:
        return suggestedName();
    case FilenameChoice::custom:
        return ArtworkService::safeFilename(customName);
    }
    // Reached only for a value outside the three listed choices.
    return currentFileName();
}

bool ArtworkCandidate::hasChanges() const
{
    // An unprocessed card never reports changes, whatever its fields hold.
    if (!processed)
        return false;
    // Every rule after the first can only answer true, so the order does not
    // change the answer: cheap checks first, the byte comparison last.
    if (artworkRequiresRewrite)
        return true;
    const CoverMatch *cover = selectedCoverPointer();
    // Adding or removing artwork is a change: one side has a cover and the other does not.
    if (bool(cover) != originalArtwork.has_value())
        return true;
    if (updateTags && originalInfo && !sameTags(trackInfo(), *originalInfo))
        return true;
    // Keeping the original name never renames. Otherwise, names that differ only in Unicode normal
    // form still count as equal.
    if (filenameChoice != FilenameChoice::original && !Text::sameText(destinationName(), currentFileName()))
        return true;
    // The check above has already matched the two sides, so originalArtwork holds a value whenever
    // cover is non-null.
    return cover && !sameBytes(cover->data, *originalArtwork);
}

bool ArtworkCandidate::canCommit() const
{
    if (!processed)
        return false;
    // Audited, ready, noMatch and unchanged allow a commit; a lookup that is still waiting,
    // running or stopped does not.
    switch (lookupState) {
    case ArtworkLookupState::pending:
    case ArtworkLookupState::checking:
    case ArtworkLookupState::searching:
    case ArtworkLookupState::stopped:
        return false;
    default:
        return true;
    }
}

QStringList ArtworkCandidate::missingFields() const
{
    return ArtworkService::metadataIssues(trackInfo());
}

bool ArtworkCandidate::isLongTrack() const
{
    // 1200 seconds is 20 minutes.
    return duration >= 1200.0; // false for NaN
}

bool ArtworkCandidate::hasDuplicateWarning() const
{
    return duplicateKind.has_value() && !duplicateIgnored;
}

bool ArtworkCandidate::needsAttention() const
{
    return artworkMissing || artworkIncompatible || filenameNeedsCleaning || hasDuplicateWarning()
        || !missingFields().isEmpty();
}

TrackInfo ArtworkCandidate::trackInfo() const
{
    return TrackInfo{artist, title, album, albumArtist, genre, releaseDate};
}

void ArtworkCandidate::selectCover(qint64 index)
{
    if (index < 0 || index >= covers.size())
        return;
    // Only the index and the six tag fields change; filenameChoice, updateTags and the original
    // values stay as they were.
    selectedCoverIndex = index;
    const CoverMatch &cover = covers[index];
    artist = cover.artist;
    title = cover.title;
    album = cover.album;
    albumArtist = cover.albumArtist;
    genre = cover.genre;
    releaseDate = cover.releaseDate;
}
