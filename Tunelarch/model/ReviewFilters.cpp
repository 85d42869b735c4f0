// Review workflow: filters, the stable list and the counters.

#include "model/TunelarchModel.h"

// The counts are rebuilt lazily on the next read. The zero-interval timer merges several changes
// in one event loop pass into one notifyReviewCounts.
void TunelarchModel::reviewStateChanged()
{
    m_reviewCounts.reset();
    m_reviewCountsTimer.start();
}

void TunelarchModel::reviewFilterChanged()
{
    filteredCandidates()->filterChanged();
}

ReviewFilterModel *TunelarchModel::filteredCandidates() const
{
    // The card list is made in the constructor's body, after this section's members.
    if (m_filteredCandidates->sourceModel() != m_candidates)
        m_filteredCandidates->setSourceModel(m_candidates);
    return m_filteredCandidates;
}

const ReviewRules::ReviewCounts &TunelarchModel::reviewCounts() const
{
    // Cached until reviewStateChanged resets it, so repeated reads cost one pass over the cards.
    if (!m_reviewCounts)
        m_reviewCounts = ReviewRules::countCards(m_candidates->cards(), m_batchFilter, m_filteredCandidateIDs);
    return *m_reviewCounts;
}

TunelarchModel::ReviewSnapshot TunelarchModel::reviewSnapshot() const
{
    return ReviewSnapshot{reviewCounts(), canStopProcessing(), hasEnabledBatchMetadata(),
                          hasEnabledBatchFilenameFields(), batchFilenamePreview()};
}

void TunelarchModel::notifyReviewCounts()
{
    ReviewSnapshot now = reviewSnapshot();
    // Emits only when some part changed: turning on album while artist is already enabled leaves
    // hasEnabledBatchMetadata true, so nothing is emitted unless something else moved.
    if (now == m_lastReviewSnapshot)
        return;
    m_lastReviewSnapshot = std::move(now);
    emit reviewCountsChanged();
}

bool TunelarchModel::canStopProcessing() const
{
    // Stopping is offered only when it has not already been stopped and a search is running or
    // queued.
    return !m_processingStopped && (m_artworkSearchActive || !artworkQueue.isEmpty());
}

bool TunelarchModel::isSearching(const QUuid &id) const
{
    // A card counts as searching while it is active or still waiting in the queue.
    return activeArtworkCandidateIDs.contains(id) || artworkQueue.contains(id);
}

bool TunelarchModel::isSearching(const QString &id) const
{
    const auto uuid = parseCardID(id);
    // Text that does not parse is treated as not searching.
    return uuid && isSearching(*uuid);
}

bool TunelarchModel::rawFilterMatch(const ArtworkCandidate &card, BatchFilter filter)
{
    return ReviewRules::rawFilterMatch(card, filter);
}

// A card must pass the filter as ReviewRules applies it together with the frozen id set.
bool TunelarchModel::matchesCurrentFilter(const ArtworkCandidate &card) const
{
    return ReviewRules::matchesFilter(card, m_batchFilter, m_filteredCandidateIDs);
}

void TunelarchModel::captureCurrentFilter()
{
    // Freezes the ids of the cards that match right now, so the list does not shift as edits
    // change the cards.
    setFilteredCandidateIDs(ReviewRules::capturedFilter(m_candidates->cards(), m_batchFilter));
}

void TunelarchModel::setBatchFilter(BatchFilter filter)
{
    // The filter is stored and announced before the capture, so the capture reads the new filter.
    m_batchFilter = filter;
    emit batchFilterChanged();
    captureCurrentFilter();
    if (filter == BatchFilter::all)
        return;
    const qint64 n = filteredCandidateCount();
    // For example, n = 1 reads "1 … track" and n = 3 reads "3 … tracks"; the "all" filter gets no
    // message.
    setStatus(QStringLiteral("Showing a stable list of %1 %2 track%3. It will not change while you edit.")
                  .arg(n)
                  .arg(rawValue(filter).toLower())
                  .arg(n == 1 ? QString() : QStringLiteral("s")));
}

void TunelarchModel::refreshCurrentFilter()
{
    if (m_batchFilter == BatchFilter::all)
        return;
    captureCurrentFilter();
    const qint64 n = filteredCandidateCount();
    // n = 1 gives "1 track remains"; n = 3 gives "3 tracks remain".
    setStatus(QStringLiteral("Refreshed the %1 list. %2 track%3.")
                  .arg(rawValue(m_batchFilter).toLower())
                  .arg(n)
                  .arg(n == 1 ? QStringLiteral(" remains") : QStringLiteral("s remain")));
}
