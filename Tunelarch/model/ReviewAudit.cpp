/*
 * Turns what the local audit learned about a file into the fields of its card, and carries those
 * results from the audit jobs to the main thread. applyFullSetRule fills a blank album for long
 * recordings. applyAuditResult copies a result into its card and marks the card audited.
 * ResultInbox keeps results in a mutex-guarded list that is read through a cursor. A pending flag
 * makes only the first put() after a drain ask for a delivery, and take() ends that delivery when
 * it finds the list used up.
 */
#include "model/ReviewAudit.h"

#include "records/FileNames.h"
#include "records/Text.h"

#include <utility>

namespace ReviewAudit {

void applyFullSetRule(TrackInfo &cleaned, double duration)
{
    // 1200 s is the threshold: at 1200.0 an album of "  " trims to empty and becomes "Full Set",
    // while at 1199.9 it stays blank and an album that is already set is never touched.
    if (duration >= 1200.0 && Text::trimmed(cleaned.album).isEmpty())
        cleaned.album = QStringLiteral("Full Set");
}

void applyAuditResult(ArtworkCandidate &card, const LocalAuditResult &r)
{
    card.originalInfo = r.info;
    card.originalArtwork = r.artwork;
    card.artworkRequiresRewrite = r.requiresRewrite;
    // Missing and incompatible exclude each other: with no artwork the card is missing and never
    // incompatible, whatever requiresRewrite says; with artwork, requiresRewrite alone decides
    // incompatible.
    card.artworkMissing = !r.artwork.has_value();
    card.artworkIncompatible = r.artwork.has_value() && r.requiresRewrite;
    card.duration = r.duration;
    card.fileSize = r.size;
    card.bitrate = r.bitrate;
    card.sampleRate = r.sampleRate;
    card.codec = r.codec;
    card.bitDepth = r.bitDepth;
    card.fileDigest = r.digest;
    card.artist = r.cleaned.artist;
    card.title = r.cleaned.title;
    card.album = r.cleaned.album;
    card.albumArtist = r.cleaned.albumArtist;
    card.genre = r.cleaned.genre;
    card.releaseDate = r.cleaned.releaseDate;
    // Covers are replaced only when artwork was found; without artwork the card keeps whatever
    // covers it already had.
    if (r.artwork) {
        CoverMatch cover;
        // The same buffer as originalArtwork, so comparing the two is cheap.
        cover.data = *r.artwork;
        cover.artist = r.cleaned.artist;
        cover.title = r.cleaned.title;
        cover.album = r.cleaned.album;
        cover.albumArtist = r.cleaned.albumArtist;
        cover.genre = r.cleaned.genre;
        cover.releaseDate = r.cleaned.releaseDate;
        card.covers = {cover};
    }
    // Any difference between the name built from the cleaned artist and title and the current file
    // name flags the card for renaming.
    card.filenameNeedsCleaning =
        ArtworkService::suggestedFilename(r.cleaned.artist, r.cleaned.title) != card.currentFileName();
    card.processed = true;
    card.lookupState = ArtworkLookupState::audited;
    card.lookupMessage = QStringLiteral("Local audit complete");
}

// std::exchange sets the flag and returns its old value, so three puts in a row return true,
// false, false, and only the first asks for a delivery.
bool ResultInbox::put(LocalAuditResult result)
{
    QMutexLocker lock(&m_mutex);
    m_results.append(std::move(result));
    return !std::exchange(m_deliveryPending, true);
}

std::optional<LocalAuditResult> ResultInbox::take()
{
    QMutexLocker lock(&m_mutex);
    // The cursor marks results already moved out; once it reaches the end, the list is emptied and
    // the flag dropped under the same lock, so the next put() returns true and arranges a fresh
    // delivery.
    if (m_next >= m_results.size()) {
        m_results.clear();
        m_next = 0;
        m_deliveryPending = false;
        return std::nullopt;
    }
    // Moves the entry out and only advances the cursor; the list is not shrunk until it is
    // drained.
    return std::move(m_results[m_next++]);
}

// The pending flag is kept, so puts made before the arranged delivery runs do not arrange a second
// one; that delivery's take() then finds nothing and resets the flag.
void ResultInbox::clear()
{
    QMutexLocker lock(&m_mutex);
    m_results.clear();
    m_next = 0;
}

} // namespace ReviewAudit
