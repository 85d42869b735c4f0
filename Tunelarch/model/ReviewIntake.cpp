// Review workflow: wiring, the local audit and duplicate groups.

#include "model/TunelarchModel.h"

#include "media/ChildProcess.h"

#include <QElapsedTimer>
#include <QMetaObject>

TunelarchModel::ReviewWiring::ReviewWiring(TunelarchModel *model)
{
    // Runs while the model is being built: only connections and settings of
    // the review workflow's own members.
    model->m_reviewCountsTimer.setSingleShot(true);
    // A single-shot timer with zero interval fires once, however many times start() is called
    // before the event loop runs.
    model->m_reviewCountsTimer.setInterval(0);
    QObject::connect(&model->m_reviewCountsTimer, &QTimer::timeout, model, &TunelarchModel::notifyReviewCounts);
    model->m_playbackTimer.setInterval(playbackTimerIntervalMs);
    QObject::connect(&model->m_playbackTimer, &QTimer::timeout, model, &TunelarchModel::playbackTimerTick);
    model->m_previewPlayerFactory = [] { return makeMediaPreviewPlayer(); };
    model->m_previewStartLimit.setSingleShot(true);
    QObject::connect(&model->m_previewStartLimit, &QTimer::timeout, model, &TunelarchModel::previewStartTimedOut);
    // Parented to the model; its source model is set later, in filteredCandidates().
    model->m_filteredCandidates = new ReviewFilterModel(model);

    // These three signals can change the counts, so the cached counts are dropped.
    for (auto signal : {&TunelarchModel::artworkCandidatesChanged, &TunelarchModel::batchFilterChanged,
                        &TunelarchModel::filteredCandidateIDsChanged})
        QObject::connect(model, signal, model, &TunelarchModel::reviewStateChanged);
    // Only a new filter or a new frozen set makes the proxy test its rows again.
    for (auto signal : {&TunelarchModel::batchFilterChanged, &TunelarchModel::filteredCandidateIDsChanged})
        QObject::connect(model, signal, model, &TunelarchModel::reviewFilterChanged);
    // Values that only the snapshot reads; no pass over the list is needed.
    for (auto signal : {&TunelarchModel::artworkSearchActiveChanged, &TunelarchModel::processingStoppedChanged,
                        &TunelarchModel::batchArtistEnabledChanged, &TunelarchModel::batchTitleEnabledChanged,
                        &TunelarchModel::batchAlbumEnabledChanged, &TunelarchModel::batchAlbumArtistEnabledChanged,
                        &TunelarchModel::batchGenreEnabledChanged, &TunelarchModel::batchDateEnabledChanged,
                        &TunelarchModel::batchFilenameArtistEnabledChanged,
                        &TunelarchModel::batchFilenameAlbumEnabledChanged,
                        &TunelarchModel::batchFilenameTitleEnabledChanged,
                        &TunelarchModel::batchFilenameCleanTitleChanged})
        QObject::connect(model, signal, &model->m_reviewCountsTimer, qOverload<>(&QTimer::start));
    QObject::connect(model, &TunelarchModel::playbackIDChanged, model, &TunelarchModel::playbackTimeChanged);
    // A preview whose card leaves the list stops.
    QObject::connect(model, &TunelarchModel::artworkCandidatesChanged, model, [model] {
        // Playback stops when its card id is no longer among the cards.
        if (model->m_playbackID && !model->m_candidates->contains(*model->m_playbackID))
            model->stopPlayback();
    });
    QObject::connect(model, &TunelarchModel::playbackDurationChanged, model, &TunelarchModel::playbackTimeChanged);
}

void TunelarchModel::chooseAndFindArtwork()
{
    if (m_busy)
        return;
    // Only emits the request; whatever listens to it shows the chooser.
    emit artworkChooserRequested();
}

void TunelarchModel::beginLocalAudit(const QList<ArtworkCandidate> &cards)
{
    // The revision is captured per run; cancelLocalAudit raises it, so results from an older run
    // are dropped in writeLocalAuditResult.
    const qint64 revision = m_auditRevision;
    setAuditActive(true);
    // Each job holds its own copy of the shared inbox pointer.
    const std::shared_ptr<ReviewAudit::ResultInbox> inbox = m_auditInbox;
    for (const ArtworkCandidate &card : cards) {
        auditingIDs.insert(card.id);
        const QUrl file = card.sourceURL;
        const QUuid id = card.id;
        // The pool is a member and waits for its jobs, so `this` outlives them;
        // a delivery still queued when the model goes is discarded with it.
        localAuditQueue.start([this, inbox, tools = m_auditTools, file, id, revision] {
            // Cancellation is checked before and after the audit, so a cancelled job puts nothing
            // into the inbox.
            if (tools->isCancelled())
                return;
            // Makes this run's cancellation current while the audit runs; auditFile reads it
            // through Cancellation::current().
            const ChildProcess::Cancellation::Scope scope(tools.get());
            LocalAuditResult result = ReviewAudit::auditFile(file, id, revision);
            if (tools->isCancelled())
                return;
            // Only the put that starts a new delivery queues the call; later results join the same
            // batch.
            if (inbox->put(std::move(result)))
                QMetaObject::invokeMethod(this, [this] { deliverLocalAuditResults(); }, Qt::QueuedConnection);
        });
    }
}

void TunelarchModel::deliverLocalAuditResults()
{
    // The screen takes the results of one slice as one change. A slice ends
    // after a few milliseconds, so that input and painting get their turn
    // before the rest of a large burst.
    constexpr qint64 sliceMs = 8;
    QElapsedTimer slice;
    slice.start();
    bool applied = false;
    bool more = false;
    m_candidates->batch([&] {
        while (const std::optional<LocalAuditResult> result = m_auditInbox->take()) {
            // The write comes first in the expression, so every result is written even once
            // applied is already true.
            applied = writeLocalAuditResult(*result) || applied;
            // When the slice runs out, another delivery is queued; the pending flag stays set, so
            // new puts do not queue extra deliveries.
            if (slice.elapsed() >= sliceMs) {
                more = true;
                break;
            }
        }
    });
    if (more)
        QMetaObject::invokeMethod(this, [this] { deliverLocalAuditResults(); }, Qt::QueuedConnection);
    // Finishes only when this pass wrote something and no ids are left, so stale results never end
    // an audit.
    if (applied && auditingIDs.isEmpty())
        finishLocalAudit();
}

bool TunelarchModel::writeLocalAuditResult(const LocalAuditResult &result)
{
    // Results from an older revision, or for an id that was released or already written, are
    // ignored; a second result for the same id is dropped.
    if (result.revision != m_auditRevision || !auditingIDs.contains(result.id))
        return false;
    m_candidates->update(result.id, [&](ArtworkCandidate &card) { ReviewAudit::applyAuditResult(card, result); });
    auditingIDs.remove(result.id);
    return true;
}

// The single-result path, outside the batched delivery.
void TunelarchModel::applyLocalAuditResult(const LocalAuditResult &result)
{
    if (writeLocalAuditResult(result) && auditingIDs.isEmpty())
        finishLocalAudit();
}

void TunelarchModel::releaseLocalAudit(const QUuid &id)
{
    // An id that is not being audited changes nothing.
    if (!auditingIDs.remove(id))
        return;
    if (auditingIDs.isEmpty())
        finishLocalAudit();
}

void TunelarchModel::cancelLocalAudit()
{
    // Raising the revision voids results still in flight; jobs not yet started are dropped, and so
    // are results already gathered.
    ++m_auditRevision;
    localAuditQueue.clear();
    m_auditInbox->clear();
    auditingIDs.clear();
    const bool wasActive = m_auditActive;
    setAuditActive(false);
    // localAuditFinished is emitted only when an audit was actually running.
    if (wasActive)
        emit localAuditFinished();
}

void TunelarchModel::endLocalAuditForQuit()
{
    // The quit path leaves the revision and ids alone. It cancels the tools so that running jobs
    // end early and put nothing.
    localAuditQueue.clear();
    m_auditTools->cancel();
    m_auditInbox->clear();
}

void TunelarchModel::finishLocalAudit()
{
    setAuditActive(false);
    refreshDuplicateGroups();
    // Cards without issues are counted as total minus issues.
    const qint64 issues = auditIssueCount();
    const qint64 total = m_candidates->count();
    setStatus(QStringLiteral("Audit complete: %1 need attention; %2 appear complete. No online searches have started.")
                  .arg(issues)
                  .arg(total - issues));
    emit localAuditFinished();
}

void TunelarchModel::refreshDuplicateGroups()
{
    QList<ArtworkCandidate> cards = m_candidates->cards();
    // ReviewRules marks groups on a copy of the list and returns the rows whose marks changed.
    const QList<int> changed = ReviewRules::refreshDuplicateGroups(cards);
    // Only the cards whose marks moved are touched, each once, and the
    // screen takes them as one change.
    m_candidates->batch([&] {
        for (int row : changed) {
            const ArtworkCandidate &marked = cards.at(row);
            // Only the group and kind are copied back to the live card.
            m_candidates->update(marked.id, [&](ArtworkCandidate &card) {
                card.duplicateGroup = marked.duplicateGroup;
                card.duplicateKind = marked.duplicateKind;
            });
        }
    });
}

void TunelarchModel::ignoreDuplicateWarning(const QUuid &id)
{
    // Marks the warning ignored on this card only.
    m_candidates->update(id, [](ArtworkCandidate &card) { card.duplicateIgnored = true; });
}

void TunelarchModel::ignoreDuplicateWarning(const QString &id)
{
    if (const auto uuid = parseCardID(id))
        ignoreDuplicateWarning(*uuid);
}

std::optional<QUuid> TunelarchModel::parseCardID(const QString &text) const
{
    // Text that does not parse gives the null id, which is returned as no id.
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}
