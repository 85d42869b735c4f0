// "Apply changes": the one place where the review workflow writes MP3 files.
//
// The start takes copies of the cards to write on the main thread; one thread
// of its own then commits them one after another and posts each status text,
// each results snapshot and finally the completion back to the main thread,
// in that order. The thread only ever reads its copies.

#include "model/TunelarchModel.h"

#include "media/ChildProcess.h"
#include "media/Commit.h"
#include "records/Text.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <exception>

struct TunelarchModel::ApplyRow {
    QUuid id;
    std::optional<CoverMatch> cover;
    QUrl source;
    QUrl destination;
    TrackInfo tags;
    bool updateTags = true;
};

namespace {

bool sameCover(const CoverMatch &a, const CoverMatch &b)
{
    return a.data == b.data && a.sourceContext == b.sourceContext && a.artist == b.artist && a.title == b.title
        && a.album == b.album && a.albumArtist == b.albumArtist && a.genre == b.genre
        && a.releaseDate == b.releaseDate && a.recordingID == b.recordingID && a.releaseID == b.releaseID
        && a.releaseGroupID == b.releaseGroupID;
}

// Whether a card still holds what it held when the apply started, in every
// value that decides what is written or whether it is finished. Duplicate
// marks and the batch selection are bookkeeping, not edits.
bool unchangedSince(const ArtworkCandidate &then, const ArtworkCandidate &now)
{
    if (then.covers.size() != now.covers.size())
        return false;
    for (qsizetype i = 0; i < then.covers.size(); ++i)
        if (!sameCover(then.covers.at(i), now.covers.at(i)))
            return false;
    return then.sourceURL == now.sourceURL && then.selectedCoverIndex == now.selectedCoverIndex
        && then.filenameChoice == now.filenameChoice && then.customName == now.customName
        && then.updateTags == now.updateTags && then.trackInfo() == now.trackInfo()
        && then.lookupState == now.lookupState && then.processed == now.processed
        && then.originalInfo == now.originalInfo && then.originalArtwork == now.originalArtwork
        && then.artworkRequiresRewrite == now.artworkRequiresRewrite;
}

QString describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("The file could not be saved.");
    }
}

QString savedDetail(bool withCover, bool updateTags)
{
    return QString::fromUtf8(withCover ? "Artwork updated" : "No artwork added")
        + QString::fromUtf8(updateTags ? " · music tags updated" : " · existing music tags preserved");
}

} // namespace

TunelarchModel::ApplyThread::~ApplyThread()
{
    if (thread) {
        thread->wait();
        delete thread;
    }
}

bool TunelarchModel::applyRunning() const
{
    return m_applyThread.thread && !m_applyThread.thread->isFinished();
}

void TunelarchModel::setArtworkCommitter(ArtworkCommitter committer)
{
    m_artworkCommitter = std::move(committer);
}

void TunelarchModel::stopApply()
{
    if (!m_applyThread.thread)
        return;
    if (m_applyCancellation)
        m_applyCancellation->cancel();
    m_applyThread.thread->wait();
}

void TunelarchModel::applyArtworkChanges()
{
    if (m_busy || m_artworkSearchActive || !m_metadataLookupIDs.isEmpty()
        || (!m_processingStopped && !artworkQueue.isEmpty()) || m_candidates->count() == 0)
        return;

    QList<ApplyRow> rows;
    m_applyTaken.clear();
    m_applyUnchanged.clear();
    for (const ArtworkCandidate &card : m_candidates->cards()) {
        if (!card.canCommit())
            continue;
        if (!card.hasChanges()) {
            m_applyUnchanged.insert(card.id, card);
            continue;
        }
        m_applyTaken.insert(card.id, card);
        const QString folder = QFileInfo(card.sourceURL.toLocalFile()).absolutePath();
        rows.append(ApplyRow{
            .id = card.id,
            .cover = card.selectedCover(),
            .source = card.sourceURL,
            .destination = QUrl::fromLocalFile(folder + QLatin1Char('/') + card.destinationName()),
            .tags = card.trackInfo(),
            .updateTags = card.updateTags,
        });
    }
    if (rows.isEmpty()) {
        m_applyUnchanged.clear();
        setStatus(m_processingStopped
                      ? QStringLiteral("Nothing completed needs changing; unprocessed files were ignored.")
                      : QStringLiteral("No changes are needed."));
        return;
    }

    setBusy(true);
    stopPlayback();
    setResults({});
    setStatus(QStringLiteral("Applying artwork and filenames…"));

    if (m_applyThread.thread) {
        // The last run has posted its completion: its thread is returning.
        m_applyThread.thread->wait();
        delete m_applyThread.thread;
        m_applyThread.thread = nullptr;
    }
    ArtworkCommitter commit = m_artworkCommitter ? m_artworkCommitter : ArtworkCommitter(&ArtworkService::commit);
    TunelarchModel *model = this;
    m_applyCancellation = std::make_shared<ChildProcess::Cancellation>();
    m_applyThread.thread = QThread::create([model, rows, commit, cancellation = m_applyCancellation] {
        // Every tool the commits start runs under the cancellation.
        const ChildProcess::Cancellation::Scope scope(cancellation.get());
        const qint64 n = rows.size();
        QList<ArtworkResult> results;
        QHash<QUuid, QUrl> written;
        QSet<QUuid> attempted;
        qint64 saved = 0;
        for (qint64 i = 0; i < n; ++i) {
            // Once stopped, the files after the one cut short stay untouched.
            if (cancellation->isCancelled())
                break;
            const ApplyRow &row = rows.at(i);
            attempted.insert(row.id);
            QMetaObject::invokeMethod(model, [model, i, n] { model->postApplyProgress(i, n); },
                                      Qt::QueuedConnection);
            std::exception_ptr failure;
            try {
                commit(row.cover, row.source, row.destination, row.tags, row.updateTags);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                results.append(ArtworkResult(Text::lastPathComponent(row.destination),
                                             savedDetail(row.cover.has_value(), row.updateTags), true));
                written.insert(row.id, row.destination);
                ++saved;
            } else {
                const QString detail =
                    cancellation->isCancelled() ? ArtworkService::commitStoppedMessage() : describe(failure);
                results.append(ArtworkResult(Text::lastPathComponent(row.source), detail, false));
            }
            QMetaObject::invokeMethod(model, [model, results] { model->postApplyResults(results); },
                                      Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            model,
            [model, results, written, attempted, saved, n] {
                model->completeApply(results, written, attempted, saved, n);
            },
            Qt::QueuedConnection);
    });
    m_applyThread.thread->setObjectName(QStringLiteral("Tunelarch Apply"));
    m_applyThread.thread->start();
}

void TunelarchModel::postApplyProgress(qint64 index, qint64 count)
{
    setStatus(QStringLiteral("Saving %1 of %2…").arg(index + 1).arg(count));
}

void TunelarchModel::postApplyResults(const QList<ArtworkResult> &rows)
{
    setResults(rows);
}

void TunelarchModel::completeApply(const QList<ArtworkResult> &rows, const QHash<QUuid, QUrl> &written,
                                   const QSet<QUuid> &attempted, qint64 saved, qint64 count)
{
    Q_UNUSED(rows);
    setBusy(false);

    // The cards that leave: those written or tried, and those that were
    // finished without changes, as long as nothing touched them meanwhile.
    // Cards a stopped apply never reached keep their changes.
    QSet<QUuid> leaving;
    for (const auto *snapshots : {&m_applyTaken, &m_applyUnchanged}) {
        for (auto it = snapshots->cbegin(); it != snapshots->cend(); ++it) {
            if (snapshots == &m_applyTaken && !attempted.contains(it.key()))
                continue;
            const std::optional<ArtworkCandidate> live = m_candidates->card(it.key());
            if (live && unchangedSince(it.value(), *live))
                leaving.insert(it.key());
        }
    }
    // A written card that stays, because it was edited while its file was
    // being written, now stands for the file as written: its new name, and
    // the tags and cover that went into it, so that its remaining changes are
    // measured against what is on disk.
    const auto recordWritten = [](ArtworkCandidate &card, const ArtworkCandidate &taken) {
        if (taken.updateTags)
            card.originalInfo = taken.trackInfo();
        if (const CoverMatch *cover = taken.selectedCoverPointer()) {
            card.originalArtwork = cover->data;
            card.artworkRequiresRewrite = false;
            card.artworkMissing = false;
            card.artworkIncompatible = false;
        }
    };
    bool renamedStaying = false;
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const std::optional<ArtworkCandidate> live = m_candidates->card(it.key());
        if (leaving.contains(it.key()) || !live || live->sourceURL != m_applyTaken.value(it.key()).sourceURL)
            continue;
        if (it.value() != live->sourceURL)
            renamedStaying = true;
        else
            m_candidates->update(it.key(), [&](ArtworkCandidate &card) {
                recordWritten(card, m_applyTaken.value(it.key()));
            });
    }
    if (renamedStaying) {
        // The list keeps a card's file fixed through edits, so a renamed card
        // is put back into a rebuilt list (rare: it was edited while saving).
        QList<ArtworkCandidate> cards;
        for (ArtworkCandidate card : m_candidates->cards()) {
            if (leaving.contains(card.id))
                continue;
            const auto dest = written.constFind(card.id);
            if (dest != written.cend() && card.sourceURL == m_applyTaken.value(card.id).sourceURL
                && *dest != card.sourceURL) {
                recordWritten(card, m_applyTaken.value(card.id));
                card.sourceURL = *dest;
            }
            cards.append(card);
        }
        m_candidates->setCards(cards);
    } else if (!leaving.isEmpty()) {
        m_candidates->removeIf([&](const ArtworkCandidate &card) { return leaving.contains(card.id); });
    }
    m_applyTaken.clear();
    m_applyUnchanged.clear();

    if (saved == count)
        setStatus(QStringLiteral("Saved %1 changed file%2. Unprocessed files were left untouched.")
                      .arg(count)
                      .arg(count == 1 ? QString() : QStringLiteral("s")));
    else
        setStatus(QStringLiteral("Saved %1 of %2 files; originals were preserved where saving failed.")
                      .arg(saved)
                      .arg(count));
    emit applyFinished();
}
