// Review workflow: batch selection and the staged batch edits. Nothing here
// writes to disk; the cards change in memory until "Apply changes".

#include "model/TunelarchModel.h"

namespace {
// Edits the cards the predicate picks, one by one, leaving the others untouched
// (and unannounced).
void updateWhere(ArtworkCandidateListModel *cards, const std::function<bool(const ArtworkCandidate &)> &pick,
                 const std::function<void(ArtworkCandidate &)> &edit)
{
    // Picks are gathered over the whole list first, and the edits run afterwards; cards not picked
    // get no update call at all.
    QList<QUuid> ids;
    for (const ArtworkCandidate &card : cards->cards())
        if (pick(card))
            ids.append(card.id);
    for (const QUuid &id : ids)
        cards->update(id, edit);
}

// The predicate every batch applier uses: it stages onto the selected cards only.
bool isSelected(const ArtworkCandidate &card) { return card.batchSelected; }

// The word defaults to "track"; ReviewRules::counted builds the phrase from n and the word for the
// status messages.
QString trackCount(qint64 n, const char *word = "track")
{
    return ReviewRules::counted(n, QString::fromLatin1(word));
}
} // namespace

// True when any of the six metadata toggles is on; the review snapshot reads it.
bool TunelarchModel::hasEnabledBatchMetadata() const
{
    return m_batchArtistEnabled || m_batchTitleEnabled || m_batchAlbumEnabled || m_batchAlbumArtistEnabled
        || m_batchGenreEnabled || m_batchDateEnabled;
}

// Only the three name parts count here; the clean-title and update-title-tag options do not make
// this true.
bool TunelarchModel::hasEnabledBatchFilenameFields() const
{
    return m_batchFilenameArtistEnabled || m_batchFilenameAlbumEnabled || m_batchFilenameTitleEnabled;
}

namespace {
// Reads the draft through the model's getters, in the order artist, album, title, clean title,
// update title tag.
ReviewRules::BatchFilenameDraft filenameDraftOf(const TunelarchModel &m)
{
    return ReviewRules::BatchFilenameDraft{m.batchFilenameArtistEnabled(), m.batchFilenameAlbumEnabled(),
                                           m.batchFilenameTitleEnabled(), m.batchFilenameCleanTitle(),
                                           m.batchFilenameUpdateTitleTag()};
}
} // namespace

// The preview is built for the first selected card in list order, not for every selected card.
QString TunelarchModel::batchFilenamePreview() const
{
    for (const ArtworkCandidate &card : m_candidates->cards())
        if (card.batchSelected)
            return ReviewRules::builtFilename(card, filenameDraftOf(*this));
    return QStringLiteral("Select one or more tracks to see a filename preview.");
}

void TunelarchModel::selectFilteredForBatch()
{
    if (m_busy)
        return;
    // Only unselected cards that pass the current filter are touched, so cards already selected,
    // including ones outside the filter, keep their state.
    updateWhere(
        m_candidates, [this](const ArtworkCandidate &card) { return !card.batchSelected && matchesCurrentFilter(card); },
        [](ArtworkCandidate &card) { card.batchSelected = true; });
    // Reports the total now selected, not just the cards this call added.
    setStatus(QStringLiteral("Selected %1 for batch editing.").arg(trackCount(batchSelectedCount())));
}

void TunelarchModel::toggleAllForBatch()
{
    if (m_busy)
        return;
    // If every track is selected, this deselects them all; otherwise it selects them all. The
    // predicate picks only cards whose state differs from that target.
    const bool all = allTracksBatchSelected();
    updateWhere(
        m_candidates, [all](const ArtworkCandidate &card) { return card.batchSelected != !all; },
        [all](ArtworkCandidate &card) { card.batchSelected = !all; });
    if (all)
        setStatus(QStringLiteral("Deselected all tracks."));
    else
        setStatus(QStringLiteral("Selected all %1 tracks for batch editing.").arg(batchSelectedCount()));
}

// Batch edits wait while the model is busy, an audit or artwork search runs, or any metadata
// lookup is still in flight.
bool TunelarchModel::batchAppliersMustWait() const
{
    return m_busy || m_auditActive || m_artworkSearchActive || !m_metadataLookupIDs.isEmpty();
}

void TunelarchModel::applySelectedArtworkToBatch(const QUuid &id)
{
    if (batchAppliersMustWait()) {
        setStatus(QStringLiteral("Wait for the current checks to finish before applying shared artwork."));
        return;
    }
    if (batchSelectedCount() < 1) {
        setStatus(QStringLiteral("Select at least one track before applying shared artwork."));
        return;
    }
    const std::optional<ArtworkCandidate> source = m_candidates->card(id);
    // The source card may be gone or have no cover chosen; either case ends in the same message.
    const std::optional<CoverMatch> shared = source ? source->selectedCover() : std::nullopt;
    if (!shared) {
        setStatus(QStringLiteral("Choose an artwork image first."));
        return;
    }
    const qint64 n = batchSelectedCount();
    // Each selected card gets the same cover staged, the source card too when it is selected.
    updateWhere(m_candidates, isSelected, [&](ArtworkCandidate &card) { ReviewRules::stageSharedArtwork(card, *shared); });
    setStatus(QStringLiteral("Staged this artwork for %1 selected %2. Metadata and filenames were not changed.")
                  .arg(n)
                  .arg(n == 1 ? QStringLiteral("track") : QStringLiteral("tracks")));
}

void TunelarchModel::applySelectedArtworkToBatch(const QString &id)
{
    // Text that does not parse becomes the null QUuid and goes through the same checks.
    applySelectedArtworkToBatch(parseCardID(id).value_or(QUuid()));
}

void TunelarchModel::clearBatchMetadataDraft()
{
    setBatchArtistEnabled(false);
    setBatchArtist({});
    setBatchTitleEnabled(false);
    setBatchTitle({});
    setBatchAlbumEnabled(false);
    setBatchAlbum({});
    setBatchAlbumArtistEnabled(false);
    setBatchAlbumArtist({});
    setBatchGenreEnabled(false);
    setBatchGenre({});
    setBatchDateEnabled(false);
    setBatchDate({});
}

void TunelarchModel::applyBatchMetadataDraft()
{
    if (batchAppliersMustWait()) {
        setStatus(QStringLiteral("Wait for the current checks to finish before applying a batch edit."));
        return;
    }
    if (batchSelectedCount() < 1) {
        setStatus(QStringLiteral("Select at least one track for batch editing."));
        return;
    }
    // The aggregate follows ReviewRules::BatchMetadataDraft's field order: for each field, its
    // enabled flag and then its value.
    const ReviewRules::BatchMetadataDraft draft{m_batchArtistEnabled, m_batchArtist,  m_batchTitleEnabled,
                                                m_batchTitle,         m_batchAlbumEnabled, m_batchAlbum,
                                                m_batchAlbumArtistEnabled, m_batchAlbumArtist, m_batchGenreEnabled,
                                                m_batchGenre,         m_batchDateEnabled, m_batchDate};
    if (!draft.anyEnabled()) {
        setStatus(QStringLiteral("Choose at least one metadata field to change."));
        return;
    }
    // An enabled field with a blank value stops the whole edit before any card changes.
    if (draft.hasBlankEnabledValue()) {
        setStatus(QStringLiteral("Enter a value for every enabled batch field."));
        return;
    }
    const qint64 n = batchSelectedCount();
    updateWhere(m_candidates, isSelected, [&](ArtworkCandidate &card) { ReviewRules::stageMetadata(card, draft); });
    setStatus(QStringLiteral("Batch metadata staged for %1. Review the cards, then press Apply changes to write the files.")
                  .arg(trackCount(n)));
}

// The default filename draft uses artist and title without the album, with title cleaning and the
// title-tag update both on.
void TunelarchModel::resetBatchFilenameDraft()
{
    setBatchFilenameArtistEnabled(true);
    setBatchFilenameAlbumEnabled(false);
    setBatchFilenameTitleEnabled(true);
    setBatchFilenameCleanTitle(true);
    setBatchFilenameUpdateTitleTag(true);
}

void TunelarchModel::applyBatchFilenameDraft()
{
    if (batchAppliersMustWait()) {
        setStatus(QStringLiteral("Wait for the current checks to finish before building filenames."));
        return;
    }
    if (batchSelectedCount() < 1) {
        setStatus(QStringLiteral("Select at least one track before building filenames."));
        return;
    }
    if (!hasEnabledBatchFilenameFields()) {
        setStatus(QStringLiteral("Choose at least one field for the filename."));
        return;
    }
    const qint64 n = batchSelectedCount();
    const ReviewRules::BatchFilenameDraft draft = filenameDraftOf(*this);
    updateWhere(m_candidates, isSelected, [&](ArtworkCandidate &card) { ReviewRules::stageFilename(card, draft); });
    setStatus(QStringLiteral("Filenames staged for %1. Review the previews, then press Apply changes to rename the files.")
                  .arg(trackCount(n)));
}
