#pragma once

#include "model/ArtworkCandidateListModel.h"
#include "model/ArtworkResultListModel.h"
#include "model/DesktopServices.h"
#include "model/DownloadItemListModel.h"
#include "model/ReviewWorkflow.h"
#include "records/Records.h"
#include "model/OnlineWorkflow.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ChildProcess {
class Cancellation;
}

class QThread;

// The application model: the one object behind every screen of the window.
// It lives on the main thread and every change to it happens there; work on
// other threads gets copies of what it needs and posts its results back with
// queued calls, which run in posting order.
//
// Every published property has a NOTIFY signal, and every write emits it, also
// a write of an equal value (screens rely on that). Enumerations reach QML as
// their text values ("Download audio", "Dark", "Needs attention"); C++ uses the
// typed accessors. The three lists are list models with one role per field:
//   downloadItems      DownloadItemListModel      rows of the download runs
//   artworkCandidates  ArtworkCandidateListModel  the review cards, newest first
//   results            ArtworkResultListModel     result rows of the last run
// Edits of one row or card emit dataChanged for that row and the changed roles
// only, and the model's own <name>Changed signal after every edit.
//
// The file is laid out in sections:
//   1. published state (properties 1-36) and settings
//   2. the small operations of the download form and status panel
//   3. the download workflow
//   4. the review workflow: declared in its own section below, implemented in
//      model/Review*.cpp
//   5. private state (plain properties 37-48)
class TunelarchModel : public QObject
{
    Q_OBJECT

    // ---- 1. Published state ------------------------------------------------
    Q_PROPERTY(QString selectedView READ selectedViewText WRITE setSelectedViewText NOTIFY selectedViewChanged)
    Q_PROPERTY(QString colourScheme READ colourSchemeText NOTIFY colourSchemeChanged)
    Q_PROPERTY(QString youtubeURL READ youtubeURL WRITE setYoutubeURL NOTIFY youtubeURLChanged)
    Q_PROPERTY(QUrl outputFolder READ outputFolder NOTIFY outputFolderChanged)
    Q_PROPERTY(QString outputFolderPath READ outputFolderPath NOTIFY outputFolderChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(ArtworkResultListModel *results READ resultsModel NOTIFY resultsChanged)
    Q_PROPERTY(DownloadItemListModel *downloadItems READ downloadItemsModel NOTIFY downloadItemsChanged)
    Q_PROPERTY(ArtworkCandidateListModel *artworkCandidates READ artworkCandidatesModel NOTIFY artworkCandidatesChanged)
    Q_PROPERTY(bool artworkSearchActive READ artworkSearchActive NOTIFY artworkSearchActiveChanged)
    Q_PROPERTY(bool auditActive READ auditActive NOTIFY auditActiveChanged)
    Q_PROPERTY(QStringList metadataLookupIDs READ metadataLookupIDTexts NOTIFY metadataLookupIDsChanged)
    Q_PROPERTY(bool processingStopped READ processingStopped NOTIFY processingStoppedChanged)
    Q_PROPERTY(QString batchFilter READ batchFilterText WRITE setBatchFilterText NOTIFY batchFilterChanged)
    // null while absent, else a list of card ids
    Q_PROPERTY(QVariant filteredCandidateIDs READ filteredCandidateIDsVariant NOTIFY filteredCandidateIDsChanged)
    Q_PROPERTY(bool batchArtistEnabled READ batchArtistEnabled WRITE setBatchArtistEnabled NOTIFY batchArtistEnabledChanged)
    Q_PROPERTY(QString batchArtist READ batchArtist WRITE setBatchArtist NOTIFY batchArtistChanged)
    Q_PROPERTY(bool batchTitleEnabled READ batchTitleEnabled WRITE setBatchTitleEnabled NOTIFY batchTitleEnabledChanged)
    Q_PROPERTY(QString batchTitle READ batchTitle WRITE setBatchTitle NOTIFY batchTitleChanged)
    Q_PROPERTY(bool batchAlbumEnabled READ batchAlbumEnabled WRITE setBatchAlbumEnabled NOTIFY batchAlbumEnabledChanged)
    Q_PROPERTY(QString batchAlbum READ batchAlbum WRITE setBatchAlbum NOTIFY batchAlbumChanged)
    Q_PROPERTY(bool batchAlbumArtistEnabled READ batchAlbumArtistEnabled WRITE setBatchAlbumArtistEnabled NOTIFY batchAlbumArtistEnabledChanged)
    Q_PROPERTY(QString batchAlbumArtist READ batchAlbumArtist WRITE setBatchAlbumArtist NOTIFY batchAlbumArtistChanged)
    Q_PROPERTY(bool batchGenreEnabled READ batchGenreEnabled WRITE setBatchGenreEnabled NOTIFY batchGenreEnabledChanged)
    Q_PROPERTY(QString batchGenre READ batchGenre WRITE setBatchGenre NOTIFY batchGenreChanged)
    Q_PROPERTY(bool batchDateEnabled READ batchDateEnabled WRITE setBatchDateEnabled NOTIFY batchDateEnabledChanged)
    Q_PROPERTY(QString batchDate READ batchDate WRITE setBatchDate NOTIFY batchDateChanged)
    Q_PROPERTY(bool batchFilenameArtistEnabled READ batchFilenameArtistEnabled WRITE setBatchFilenameArtistEnabled NOTIFY batchFilenameArtistEnabledChanged)
    Q_PROPERTY(bool batchFilenameAlbumEnabled READ batchFilenameAlbumEnabled WRITE setBatchFilenameAlbumEnabled NOTIFY batchFilenameAlbumEnabledChanged)
    Q_PROPERTY(bool batchFilenameTitleEnabled READ batchFilenameTitleEnabled WRITE setBatchFilenameTitleEnabled NOTIFY batchFilenameTitleEnabledChanged)
    Q_PROPERTY(bool batchFilenameCleanTitle READ batchFilenameCleanTitle WRITE setBatchFilenameCleanTitle NOTIFY batchFilenameCleanTitleChanged)
    Q_PROPERTY(bool batchFilenameUpdateTitleTag READ batchFilenameUpdateTitleTag WRITE setBatchFilenameUpdateTitleTag NOTIFY batchFilenameUpdateTitleTagChanged)
    // empty while absent
    Q_PROPERTY(QString playbackID READ playbackIDText NOTIFY playbackIDChanged)
    Q_PROPERTY(double playbackTime READ playbackTime NOTIFY playbackTimeChanged)
    Q_PROPERTY(double playbackDuration READ playbackDuration NOTIFY playbackDurationChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)

    // Derived, read-only.
    Q_PROPERTY(bool isYouTubeMusicInput READ isYouTubeMusicInput NOTIFY youtubeURLChanged)
    // The text values of the enumerations, in declaration order, for switchers.
    Q_PROPERTY(QStringList appViews READ appViews CONSTANT)
    Q_PROPERTY(QStringList colourSchemes READ colourSchemes CONSTANT)
    Q_PROPERTY(QStringList batchFilters READ batchFilters CONSTANT)
    // The folder dialog's requests; see QmlFolderChooser.
    Q_PROPERTY(QmlFolderChooser *folderDialog READ folderDialog CONSTANT)

public:
    static constexpr const char *colourSchemeKey = "hvl-colour-scheme";
    static constexpr const char *outputFolderKey = "tunelarch-output-folder";
    static constexpr const char *outputFolderDialogTitle = "Choose where Tunelarch saves MP3s";

    // Runs the start-up sequence: defaults, the audit queue, then the two
    // settings. Main thread only.
    explicit TunelarchModel(QObject *parent = nullptr);
    // Ends a running yt-dlp and waits for the download job's thread.
    ~TunelarchModel() override;

    // Published properties, typed.
    AppView selectedView() const { return m_selectedView; }
    void setSelectedView(AppView view);
    ColourSchemeChoice colourScheme() const { return m_colourScheme; }
    QString youtubeURL() const { return m_youtubeURL; }
    void setYoutubeURL(const QString &text);
    QUrl outputFolder() const { return m_outputFolder; }
    void setOutputFolder(const QUrl &folder);
    QString outputFolderPath() const { return m_outputFolder.toLocalFile(); }
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    QString status() const { return m_status; }
    void setStatus(const QString &text);

    const QList<ArtworkResult> &results() const { return m_results->rows(); }
    void setResults(const QList<ArtworkResult> &rows);
    ArtworkResultListModel *resultsModel() const { return m_results; }

    const QList<DownloadItem> &downloadItems() const { return m_downloadItems->items(); }
    void setDownloadItems(const QList<DownloadItem> &items);
    DownloadItemListModel *downloadItemsModel() const { return m_downloadItems; }

    // The review list. Edit it through the list model's C++ API (card, update,
    // insertAtTop, remove...); every edit emits artworkCandidatesChanged.
    const QList<ArtworkCandidate> &artworkCandidates() const { return m_candidates->cards(); }
    ArtworkCandidateListModel *artworkCandidatesModel() const { return m_candidates; }

    bool artworkSearchActive() const { return m_artworkSearchActive; }
    void setArtworkSearchActive(bool on);
    bool auditActive() const { return m_auditActive; }
    void setAuditActive(bool on);

    const QSet<QUuid> &metadataLookupIDs() const { return m_metadataLookupIDs; }
    void setMetadataLookupIDs(const QSet<QUuid> &ids);
    // In-place edits; each notifies once.
    void insertMetadataLookupID(const QUuid &id);
    void removeMetadataLookupID(const QUuid &id);
    QStringList metadataLookupIDTexts() const;

    bool processingStopped() const { return m_processingStopped; }
    void setProcessingStopped(bool on);
    BatchFilter batchFilter() const { return m_batchFilter; }
    void setBatchFilter(BatchFilter filter);
    const std::optional<QSet<QUuid>> &filteredCandidateIDs() const { return m_filteredCandidateIDs; }
    void setFilteredCandidateIDs(const std::optional<QSet<QUuid>> &ids);

    bool batchArtistEnabled() const { return m_batchArtistEnabled; }
    void setBatchArtistEnabled(bool on);
    QString batchArtist() const { return m_batchArtist; }
    void setBatchArtist(const QString &text);
    bool batchTitleEnabled() const { return m_batchTitleEnabled; }
    void setBatchTitleEnabled(bool on);
    QString batchTitle() const { return m_batchTitle; }
    void setBatchTitle(const QString &text);
    bool batchAlbumEnabled() const { return m_batchAlbumEnabled; }
    void setBatchAlbumEnabled(bool on);
    QString batchAlbum() const { return m_batchAlbum; }
    void setBatchAlbum(const QString &text);
    bool batchAlbumArtistEnabled() const { return m_batchAlbumArtistEnabled; }
    void setBatchAlbumArtistEnabled(bool on);
    QString batchAlbumArtist() const { return m_batchAlbumArtist; }
    void setBatchAlbumArtist(const QString &text);
    bool batchGenreEnabled() const { return m_batchGenreEnabled; }
    void setBatchGenreEnabled(bool on);
    QString batchGenre() const { return m_batchGenre; }
    void setBatchGenre(const QString &text);
    bool batchDateEnabled() const { return m_batchDateEnabled; }
    void setBatchDateEnabled(bool on);
    QString batchDate() const { return m_batchDate; }
    void setBatchDate(const QString &text);
    bool batchFilenameArtistEnabled() const { return m_batchFilenameArtistEnabled; }
    void setBatchFilenameArtistEnabled(bool on);
    bool batchFilenameAlbumEnabled() const { return m_batchFilenameAlbumEnabled; }
    void setBatchFilenameAlbumEnabled(bool on);
    bool batchFilenameTitleEnabled() const { return m_batchFilenameTitleEnabled; }
    void setBatchFilenameTitleEnabled(bool on);
    bool batchFilenameCleanTitle() const { return m_batchFilenameCleanTitle; }
    void setBatchFilenameCleanTitle(bool on);
    bool batchFilenameUpdateTitleTag() const { return m_batchFilenameUpdateTitleTag; }
    void setBatchFilenameUpdateTitleTag(bool on);

    const std::optional<QUuid> &playbackID() const { return m_playbackID; }
    void setPlaybackID(const std::optional<QUuid> &id);
    QString playbackIDText() const;
    double playbackTime() const { return m_playbackTime; }
    void setPlaybackTime(double seconds);
    double playbackDuration() const { return m_playbackDuration; }
    void setPlaybackDuration(double seconds);
    bool isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool on);

    // Text forms for QML.
    QString selectedViewText() const;
    void setSelectedViewText(const QString &text); // an unknown text changes nothing
    QString colourSchemeText() const;
    QString batchFilterText() const;
    void setBatchFilterText(const QString &text);  // an unknown text changes nothing
    QVariant filteredCandidateIDsVariant() const;
    static QStringList appViews();
    static QStringList colourSchemes();
    static QStringList batchFilters();

    bool isYouTubeMusicInput() const;

    // Desktop services; the model owns what it is given. Tests put fakes here.
    void setFolderChooser(std::unique_ptr<FolderChooser> chooser);
    void setFileRevealer(std::unique_ptr<FileRevealer> revealer);
    // The default chooser, which the window's FolderDialog answers; null once
    // another chooser has been set.
    QmlFolderChooser *folderDialog() const { return m_qmlFolderChooser; }

    // ---- 2. Download form and status panel ---------------------------------
    void setScheme(ColourSchemeChoice scheme);
    Q_INVOKABLE void setScheme(const QString &text); // an unknown text changes nothing
    Q_INVOKABLE void clearDownloadForm();
    Q_INVOKABLE void clearResults();
    Q_INVOKABLE void revealDownloadedFile(const QString &id);
    Q_INVOKABLE void chooseOutputFolder();

    // ---- 3. Download workflow ----------------------------------------------
    Q_INVOKABLE void downloadAudio();

    // What a download job is given when it starts; copied to its thread.
    struct DownloadJobInputs {
        QString linkText;
        QUrl link;
        QUrl outputFolder;
        bool isYouTubeMusic = false;
        QString ytDlpPath;
        QString jobID;
    };
    // Starts the background job without the link and tool checks of
    // downloadAudio(), which calls it after them. Sets busy, clears the
    // results and writes the starting status. Tests use it with links of
    // their own. Does nothing while busy.
    void startDownloadJob(const DownloadJobInputs &inputs);
    // Where a finished job spent its time (for the benchmark): the two yt-dlp
    // runs, the finishing, and the whole job on its thread.
    struct DownloadJobTimings {
        qint64 ytDlpMs = 0;
        qint64 finishingMs = 0;
        qint64 totalMs = 0;
    };
    DownloadJobTimings lastJobTimings() const { return m_lastJobTimings; }
    // True while a job's thread exists (it outlives `busy` by the moment the
    // thread takes to return).
    bool downloadJobRunning() const;

    // The line reader and the row updates, main thread only.
    void handleDownloadLine(const QString &line, const QString &jobID, bool isYouTubeMusic);
    void updateFinishingStage(const QUrl &file, const QString &stage, const QString &jobID);
    // `technicalDetails` is the finished file's technical line, read on the
    // job's thread before the result is posted.
    void completeDownloadItem(const DownloadFinishingResult &result, const QString &jobID,
                              const QString &technicalDetails);

    // A row's progress and time reach the screen at most this often; the last
    // value of a burst always lands. The clock is a seam for tests.
    static constexpr qint64 progressIntervalMs = 500;
    void setProgressClock(std::function<qint64()> nowMs);
    // Applies held-back progress now (also runs on its own from a timer).
    void flushPendingProgress();

    // ---- 4. Review workflow ------------------------------------------------
    // Intake: keeps the new MP3 files, puts one card for each at the top of the
    // review list, switches to "Find album art" and starts the local audit.
    Q_INVOKABLE void findArtwork(const QList<QUrl> &urls);
    // The MP3 files named by or inside `urls`, in the file browser's order.
    QList<QUrl> expandedMP3Files(const QList<QUrl> &urls);
    // Queues the local audit of the given new cards on localAuditQueue
    // (model/ReviewIntake.cpp).
    void beginLocalAudit(const QList<ArtworkCandidate> &cards);

    // ======== Applying and removing (model/Apply*.cpp, model/Removal*.cpp) ========
    // "Apply changes" and the ways a card leaves the review list.
public:
    // Writes every finished card with changes, one file at a time on a thread
    // of its own, with one result row per file, then prunes the list: the
    // cards taken into the apply and those that were committable without
    // changes when it started leave it, unless they were audited or edited
    // while it ran. Returns at once; applyFinished() follows the completion.
    Q_INVOKABLE void applyArtworkChanges();
    // True while the apply's thread exists (it outlives `busy` by the moment
    // the thread takes to return).
    bool applyRunning() const;
    // The commit of one file, run on the apply's thread: (cover, source,
    // destination, tags, updateTags). ArtworkService::commit unless a test
    // wraps it; throws TunelarchError (or anything else) on failure.
    using ArtworkCommitter = std::function<void(const std::optional<CoverMatch> &, const QUrl &, const QUrl &,
                                                const TrackInfo &, bool)>;
    void setArtworkCommitter(ArtworkCommitter committer);
    // Ends a running apply within moments (on quit): the tool running for the
    // current file is ended and that file keeps its original, with a result
    // row saying so; later files are not touched. Returns when the apply's
    // thread has ended; its last posts still reach the model afterwards.
    void stopApply();

    // Empties the review list and ends all review work. Nothing while busy.
    Q_INVOKABLE void clearArtworkBatch();
    // Drops one card and everything running for it. Nothing while busy.
    void removeArtworkCandidate(const QUuid &id);
    Q_INVOKABLE void removeArtworkCandidate(const QString &id);
    // Drops every processed card that needs nothing and has no changes.
    Q_INVOKABLE void removeCompleteFromBatch();
    // Asks for a confirmation (trashConfirmationRequested); the view answers
    // with answerTrashConfirmation(), after which the card is looked up again.
    void moveToTrash(const QUuid &id);
    Q_INVOKABLE void moveToTrash(const QString &id);
    Q_INVOKABLE void answerTrashConfirmation(const QString &id, bool confirmed);
    void answerTrashConfirmation(const QUuid &id, bool confirmed);
    // The move itself, run on a thread of its own: moveFileToTrash unless a
    // test puts another in its place. True when the file is in the Trash;
    // otherwise the reason in the text.
    using TrashMover = std::function<bool(const QString &path, QString *error)>;
    void setTrashMover(TrashMover mover);
    // How long a move may take before it counts as failed (a stalled network
    // volume); a move that still ends later is then taken as it ends.
    static constexpr qint64 trashTimeLimitMs = 20000;
    void setTrashTimeLimitForTesting(qint64 ms) { m_trashTimeLimitMs = ms; }
    // Whether a move to the Trash is still on its way.
    bool trashMoveRunning() const { return !m_trashMoves.isEmpty(); }
    // Shows the card's file, selected, in the file manager.
    void revealInFinder(const QUuid &id);
    Q_INVOKABLE void revealInFinder(const QString &id);

    static constexpr const char *trashConfirmationTitle = "Move this MP3 to Trash?";
    static constexpr const char *trashConfirmButton = "Move to Trash";
    static constexpr const char *trashCancelButton = "Cancel";

signals:
    void applyFinished();
    // The view shows a modal question with `title`, `informativeText` and the
    // two buttons trashConfirmButton then trashCancelButton, and answers.
    void trashConfirmationRequested(const QString &id, const QString &title, const QString &informativeText);
    // A card has left the list (removed, or moved to the Trash): the online
    // search forgets and cancels the card's image-search windows, and when
    // `searchSlotFreed` and processing is not stopped, starts the next
    // waiting search. Queue, running set and lookup markers are already
    // released when this is emitted.
    void reviewCardReleased(const QUuid &id, bool searchSlotFreed);
    // The whole list is being cleared: every image-search window, visible
    // then hidden, is forgotten and cancelled.
    void reviewBatchClearing();

private:
    struct ApplyRow;
    void postApplyProgress(qint64 index, qint64 count);
    void postApplyResults(const QList<ArtworkResult> &rows);
    void completeApply(const QList<ArtworkResult> &rows, const QHash<QUuid, QUrl> &written,
                       const QSet<QUuid> &attempted, qint64 saved, qint64 count);
    void releaseCardWork(const QUuid &id, bool *searchWasRunning);
    void finishTrash(const QUuid &id, const QString &fileName, bool moved, const QString &error);
    struct TrashMove;
    void trashMoveEnded(const std::shared_ptr<TrashMove> &move);
    void trashMoveTimedOut(const std::shared_ptr<TrashMove> &move);
    TrashMover m_trashMover;
    qint64 m_trashTimeLimitMs = trashTimeLimitMs;
    // The moves on their way, by card; each ends once, by its result or by
    // the time limit.
    QHash<QUuid, std::shared_ptr<TrashMove>> m_trashMoves;
    // Where a move's thread delivers its result; forgets the model when it goes.
    struct TrashMailbox;
    std::shared_ptr<TrashMailbox> m_trashMailbox;
    // The model goes: moves still on their way deliver to nobody.
    void detachTrashMoves();

    ArtworkCommitter m_artworkCommitter;
    // Copies taken when the apply started, compared with the live cards at the end.
    QHash<QUuid, ArtworkCandidate> m_applyTaken;
    QHash<QUuid, ArtworkCandidate> m_applyUnchanged;
    std::optional<QUuid> m_trashPending;
    // Waits for the apply's thread when the model goes away.
    struct ApplyThread {
        QThread *thread = nullptr;
        ~ApplyThread();
    };
    ApplyThread m_applyThread;
    // Shared with the apply's thread: stopApply() cancels the run through it.
    std::shared_ptr<ChildProcess::Cancellation> m_applyCancellation;

public:
    // ======== end of applying and removing ========

    // ======== Review workflow declarations (implemented in model/Review*.cpp) ========
    // Counts, derived values and the preview's current row reach QML as
    // notifying properties. The counts are worked out in one pass over the
    // list when first read after a change, and reviewCountsChanged fires at
    // most once per event-loop turn, only when a value changed.
    Q_PROPERTY(bool canStopProcessing READ canStopProcessing NOTIFY reviewCountsChanged)
    Q_PROPERTY(qint64 readyChangeCount READ readyChangeCount NOTIFY reviewCountsChanged)
    Q_PROPERTY(qint64 unprocessedCount READ unprocessedCount NOTIFY reviewCountsChanged)
    Q_PROPERTY(qint64 auditIssueCount READ auditIssueCount NOTIFY reviewCountsChanged)
    Q_PROPERTY(qint64 duplicateCount READ duplicateCount NOTIFY reviewCountsChanged)
    Q_PROPERTY(qint64 filteredCandidateCount READ filteredCandidateCount NOTIFY reviewCountsChanged)
    Q_PROPERTY(qint64 filteredIssueCount READ filteredIssueCount NOTIFY reviewCountsChanged)
    Q_PROPERTY(qint64 batchSelectedCount READ batchSelectedCount NOTIFY reviewCountsChanged)
    Q_PROPERTY(bool allTracksBatchSelected READ allTracksBatchSelected NOTIFY reviewCountsChanged)
    Q_PROPERTY(bool hasEnabledBatchMetadata READ hasEnabledBatchMetadata NOTIFY reviewCountsChanged)
    Q_PROPERTY(bool hasEnabledBatchFilenameFields READ hasEnabledBatchFilenameFields NOTIFY reviewCountsChanged)
    Q_PROPERTY(QString batchFilenamePreview READ batchFilenamePreview NOTIFY reviewCountsChanged)
    // The review list as the current filter shows it (a proxy of artworkCandidates).
    Q_PROPERTY(ReviewFilterModel *filteredCandidates READ filteredCandidates CONSTANT)
    // The loaded preview row's position bar and time text; a card that is not
    // loaded shows 0 and timeString(0) + " · -" + timeString(its duration).
    Q_PROPERTY(double currentPlaybackFraction READ currentPlaybackFraction NOTIFY playbackTimeChanged)
    Q_PROPERTY(QString currentPlaybackTimeText READ currentPlaybackTimeText NOTIFY playbackTimeChanged)

public:
    static constexpr const char *artworkChooserTitle = "Choose MP3 files or folders to update";

    // -- Intake and local audit (ReviewIntake.cpp)
    // Asks the view for files or a folder (artworkChooserRequested); the view
    // hands its choice to findArtwork(). Nothing happens while busy.
    Q_INVOKABLE void chooseAndFindArtwork();
    // Writes one audit result into its card; late results are dropped.
    void applyLocalAuditResult(const LocalAuditResult &result);
    // Applies the audit results gathered in m_auditInbox as one batch, a few
    // milliseconds' worth at a time.
    void deliverLocalAuditResults();
    // A card that leaves the list while its audit is outstanding: its id
    // leaves auditingIDs, and when it was the last one the audit ends here.
    void releaseLocalAudit(const QUuid &id);
    // Clearing the list: drops every outstanding audit result, cancels the
    // audit jobs not yet started and ends the audit.
    void cancelLocalAudit();
    // Raised only by cancelLocalAudit(); audit results carry the value they
    // started with. Stopping the online search leaves the audit alone.
    qint64 auditRevision() const { return m_auditRevision; }
    // Quitting: the audit jobs not yet started are dropped and the probes
    // running are ended (their tools killed at once). It does not wait for
    // the jobs: they only read, and their last moments (reaping the tools
    // they ran) go on beside the rest of the quit, until the model's
    // destructor waits for them. No audit starts afterwards.
    void endLocalAuditForQuit();

    // -- Duplicate groups (ReviewIntake.cpp)
    void refreshDuplicateGroups();
    void ignoreDuplicateWarning(const QUuid &id);
    Q_INVOKABLE void ignoreDuplicateWarning(const QString &id);

    // -- Filters and counts (ReviewFilters.cpp)
    bool canStopProcessing() const;
    qint64 readyChangeCount() const { return reviewCounts().readyChangeCount; }
    qint64 unprocessedCount() const { return reviewCounts().unprocessedCount; }
    qint64 auditIssueCount() const { return reviewCounts().auditIssueCount; }
    qint64 duplicateCount() const { return reviewCounts().duplicateCount; }
    qint64 filteredCandidateCount() const { return reviewCounts().filteredCandidateCount; }
    qint64 filteredIssueCount() const { return reviewCounts().filteredIssueCount; }
    qint64 batchSelectedCount() const { return reviewCounts().batchSelectedCount; }
    bool allTracksBatchSelected() const { return reviewCounts().allTracksBatchSelected; }
    bool isSearching(const QUuid &id) const;
    Q_INVOKABLE bool isSearching(const QString &id) const;
    static bool rawFilterMatch(const ArtworkCandidate &card, BatchFilter filter);
    bool matchesCurrentFilter(const ArtworkCandidate &card) const;
    // setBatchFilter(BatchFilter), declared with the published state, is the
    // filter operation: it switches, freezes the list and reports its size.
    Q_INVOKABLE void captureCurrentFilter();
    Q_INVOKABLE void refreshCurrentFilter();
    ReviewFilterModel *filteredCandidates() const;

    // -- Batch selection and staged edits (ReviewBatch.cpp)
    bool hasEnabledBatchMetadata() const;
    bool hasEnabledBatchFilenameFields() const;
    QString batchFilenamePreview() const;
    Q_INVOKABLE void selectFilteredForBatch();
    Q_INVOKABLE void toggleAllForBatch();
    void applySelectedArtworkToBatch(const QUuid &id);
    Q_INVOKABLE void applySelectedArtworkToBatch(const QString &id);
    Q_INVOKABLE void clearBatchMetadataDraft();
    Q_INVOKABLE void applyBatchMetadataDraft();
    Q_INVOKABLE void resetBatchFilenameDraft();
    Q_INVOKABLE void applyBatchFilenameDraft();

    // -- Preview playback (ReviewPreview.cpp)
    void togglePlayback(const QUuid &id);
    Q_INVOKABLE void togglePlayback(const QString &id);
    void seekPlayback(const QUuid &id, double fraction);
    Q_INVOKABLE void seekPlayback(const QString &id, double fraction);
    void skipPlayback(const QUuid &id, double seconds);
    Q_INVOKABLE void skipPlayback(const QString &id, double seconds);
    Q_INVOKABLE void stopPlayback();
    void startPlaybackTimer();
    double playbackFraction(const QUuid &id) const;
    Q_INVOKABLE double playbackFraction(const QString &id) const;
    QString playbackTimeText(const QUuid &id) const;
    Q_INVOKABLE QString playbackTimeText(const QString &id) const;
    Q_INVOKABLE static QString timeString(double seconds);
    double currentPlaybackFraction() const;
    QString currentPlaybackTimeText() const;
    // One tick of the 0.25 s position timer (the timer calls it; tests may too).
    void playbackTimerTick();
    static constexpr int playbackTimerIntervalMs = 250;
    // Tests put a fake player here; the default plays through Qt Multimedia.
    void setPreviewPlayerFactory(PreviewPlayerFactory factory);
    const PreviewPlayer *audioPlayer() const { return m_audioPlayer.get(); }
    bool playbackTimerActive() const { return m_playbackTimer.isActive(); }
    // How long the sound may take to start after Play before the preview
    // counts as failed.
    static constexpr qint64 previewStartLimitMs = 15000;
    void setPreviewStartLimitForTesting(qint64 ms) { m_previewStartLimitMs = ms; }

signals:
    void reviewCountsChanged();
    // chooseAndFindArtwork(): the view offers "MP3 files…" and "Folder…".
    void artworkChooserRequested();
    // The local audit's last outstanding result has been applied (or the
    // audit was cancelled).
    void localAuditFinished();

private:
    const ReviewRules::ReviewCounts &reviewCounts() const;
    void reviewStateChanged();
    void reviewFilterChanged();
    void notifyReviewCounts();
    void finishLocalAudit();
    bool batchAppliersMustWait() const;
    std::optional<QUuid> parseCardID(const QString &text) const;
    void loadPreview(const ArtworkCandidate &card, bool play);
    void playLoadedPreview();
    void previewStartTimedOut();
    void previewFailed(PreviewPlayer *player, const QString &description);

    // Published-value snapshot behind reviewCountsChanged.
    struct ReviewSnapshot {
        ReviewRules::ReviewCounts counts;
        bool canStop = false;
        bool batchMetadata = false;
        bool batchFilenameFields = false;
        QString filenamePreview;
        friend bool operator==(const ReviewSnapshot &, const ReviewSnapshot &) = default;
    };
    ReviewSnapshot reviewSnapshot() const;
    mutable std::optional<ReviewRules::ReviewCounts> m_reviewCounts;
    ReviewSnapshot m_lastReviewSnapshot;
    QTimer m_reviewCountsTimer;
    qint64 m_auditRevision = 0;
    // Shared with the audit jobs, which may still finish while the model goes.
    std::shared_ptr<ReviewAudit::ResultInbox> m_auditInbox = std::make_shared<ReviewAudit::ResultInbox>();
    // Every audit job's tools run under it; quitting cancels it.
    std::shared_ptr<ChildProcess::Cancellation> m_auditTools;
    // Writes a result into its card and takes its id out of auditingIDs;
    // false when the result is late. The caller ends the audit.
    bool writeLocalAuditResult(const LocalAuditResult &result);
    ReviewFilterModel *m_filteredCandidates = nullptr;
    std::unique_ptr<PreviewPlayer> m_audioPlayer;
    bool m_previewReportsFailure = false; // a later failure is shown (played, not only loaded by a seek)
    QString m_previewFileName;
    QTimer m_playbackTimer;
    QTimer m_previewStartLimit; // from Play until the player's started()
    qint64 m_previewStartLimitMs = previewStartLimitMs;
    PreviewPlayerFactory m_previewPlayerFactory;
    // Connects the review workflow to the model's signals while the model is
    // being built; declared last in this section so the members above exist.
    struct ReviewWiring {
        explicit ReviewWiring(TunelarchModel *model);
    };
    ReviewWiring m_reviewWiring{this};

public:
    // ======== end of review workflow declarations ========

    // ======== Online search, stop and resume, cover choice ========
    // (implemented in model/OnlineSearch.cpp and model/OnlineArtwork.cpp)
public:
    Q_INVOKABLE void searchAllIssues();
    Q_INVOKABLE void searchFilteredFiles();
    void searchCandidate(const QUuid &id);
    Q_INVOKABLE void searchCandidate(const QString &id);
    void queueOnlineSearch(const QList<QUuid> &ids);
    void startNextArtworkSearch();
    Q_INVOKABLE void stopArtworkProcessing();
    Q_INVOKABLE void resumeArtworkProcessing();
    void openArtworkSearch(const QUuid &id);
    Q_INVOKABLE void openArtworkSearch(const QString &id);
    void applySelectedArtwork(const QByteArray &data, const QString &context, const QUuid &id);
    void selectArtworkCover(qint64 index, const QUuid &id);
    Q_INVOKABLE void selectArtworkCover(qint64 index, const QString &id);
    void refreshMetadata(const QUuid &id, qint64 coverIndex, const QString &title, const QString &context);
    // Ends a running search with its covers; a result carrying an older
    // processing revision is dropped. True when the card took it.
    bool completeArtworkSearch(const QUuid &id, const TrackInfo &info, const QList<CoverMatch> &covers,
                               const QString &message, std::optional<qint64> revision = std::nullopt);

    // The open image searches by card: the visible windows and the hidden
    // automatic searches. Each map holds the only reference to its
    // controllers; take an entry out before cancelling its controller.
    using SearchControlMap = QHash<QUuid, std::shared_ptr<ArtworkSearchControl>>;
    SearchControlMap artworkSearchWindows;
    SearchControlMap automaticArtworkSearches;

    // Seams: the image-search controllers, the file and catalogue lookups, and
    // how long a hidden image search may stay silent.
    void setArtworkSearchControllerFactory(std::shared_ptr<ArtworkSearchControllerFactory> factory);
    void setOnlineLookups(OnlineLookups lookups);
    void setAutomaticSearchTimeout(std::chrono::milliseconds timeout);

private:
    // A card left the list (reviewCardReleased): its windows close, its
    // lookups end, and a freed search place goes to the next waiting card.
    void releaseOnlineSearch(const QUuid &id, bool searchSlotFreed);
    // The list is being cleared (reviewBatchClearing): every window closes
    // and every lookup ends.
    void clearOnlineSearches();
    // The stop flag of the card's background lookups; set when the card
    // leaves the list.
    std::shared_ptr<std::atomic<bool>> lookupStop(const QUuid &id);
    void cancelLookups(const QUuid &id);

    struct PreflightResult;
    struct AutomaticSearch;
    void beginOnlineSearch(const QUuid &id);
    void continuePreflight(const PreflightResult &result);
    void finishPreflight(const QUuid &id, const TrackInfo &info, const std::optional<QByteArray> &embeddedArtwork,
                         bool needsMetadata);
    void beginAutomaticGoogleSearch(const QUuid &id, const QUrl &file, const TrackInfo &info,
                                    const std::optional<QByteArray> &embeddedArtwork, qint64 revision);
    void receiveAutomaticResults(const std::shared_ptr<AutomaticSearch> &search,
                                 const QList<GoogleArtworkResult> &results);
    void automaticSearchTimedOut(const std::shared_ptr<AutomaticSearch> &search);
    void finishAutomaticGoogleSearch(const QList<GoogleArtworkResult> &results, const QUuid &id,
                                     const TrackInfo &info, const std::optional<QByteArray> &embeddedArtwork,
                                     qint64 revision);
    void finishWithMusicBrainzFallback(const QUuid &id, const TrackInfo &info,
                                       const std::optional<QByteArray> &embeddedArtwork, qint64 revision);
    void landMetadataRefresh(const QUuid &id, qint64 coverIndex, qint64 revision, const CoverMatch &startedFor,
                             const std::optional<MetadataMatch> &found);
    // Takes the card's controller out of the map (only the one `only` names,
    // when given); its last reference is released from the event loop.
    std::shared_ptr<ArtworkSearchControl> takeSearchControl(SearchControlMap &map, const QUuid &id,
                                                            const std::weak_ptr<ArtworkSearchControl> *only = nullptr);
    void releaseControllersLater(const QList<std::shared_ptr<ArtworkSearchControl>> &controls);

    std::shared_ptr<ArtworkSearchControllerFactory> m_searchControllerFactory = windowSearchControllerFactory();
    OnlineLookups m_onlineLookups = OnlineLookups::standard();
    std::chrono::milliseconds m_automaticSearchTimeout{45000};
    OnlineWork m_onlineWork{this};
    QHash<QUuid, std::weak_ptr<std::atomic<bool>>> m_lookupStops;
    // Connects the online search to the removals while the model is being
    // built; after the members above.
    struct OnlineWiring {
        explicit OnlineWiring(TunelarchModel *model);
    };
    OnlineWiring m_onlineWiring{this};
    // ======== end of online search ========

signals:
    void selectedViewChanged();
    void colourSchemeChanged();
    void youtubeURLChanged();
    void outputFolderChanged();
    void busyChanged();
    void statusChanged();
    void resultsChanged();
    void downloadItemsChanged();
    void artworkCandidatesChanged();
    void artworkSearchActiveChanged();
    void auditActiveChanged();
    void metadataLookupIDsChanged();
    void processingStoppedChanged();
    void batchFilterChanged();
    void filteredCandidateIDsChanged();
    void batchArtistEnabledChanged();
    void batchArtistChanged();
    void batchTitleEnabledChanged();
    void batchTitleChanged();
    void batchAlbumEnabledChanged();
    void batchAlbumChanged();
    void batchAlbumArtistEnabledChanged();
    void batchAlbumArtistChanged();
    void batchGenreEnabledChanged();
    void batchGenreChanged();
    void batchDateEnabledChanged();
    void batchDateChanged();
    void batchFilenameArtistEnabledChanged();
    void batchFilenameAlbumEnabledChanged();
    void batchFilenameTitleEnabledChanged();
    void batchFilenameCleanTitleChanged();
    void batchFilenameUpdateTitleTagChanged();
    void playbackIDChanged();
    void playbackTimeChanged();
    void playbackDurationChanged();
    void isPlayingChanged();

    // A download job has ended, after its completion or failure has been
    // applied.
    void downloadFinished();

private:
    // Download job plumbing (model/DownloadJob.cpp).
    void applyDownloadCompletion(const QList<DownloadFinishingResult> &results,
                                 const QStringList &technicalDetails, const QString &jobID,
                                 bool isYouTubeMusic, qint64 savedCount, qint64 reviewCount,
                                 const QUrl &targetFolder);
    void applyDownloadFailure(const QString &jobID, const QString &message);
    void closeOpenRows(const QString &jobID, const QString &stage, qint64 *closed);
    void endDownloadJob();
    void stopRunningDownload();
    int rowOfFile(const QUrl &file, const QString &jobID) const;
    void applyProgress(int row, std::optional<double> progress, const QString &eta);
    void landPendingProgress(const QString &rowID);
    void applyDueProgress();
    void scheduleProgressTimer();

    // Published state.
    AppView m_selectedView = AppView::download;
    ColourSchemeChoice m_colourScheme = ColourSchemeChoice::normal;
    QString m_youtubeURL;
    QUrl m_outputFolder;
    bool m_busy = false;
    QString m_status = QStringLiteral("Ready");
    ArtworkResultListModel *m_results = nullptr;
    DownloadItemListModel *m_downloadItems = nullptr;
    ArtworkCandidateListModel *m_candidates = nullptr;
    bool m_artworkSearchActive = false;
    bool m_auditActive = false;
    QSet<QUuid> m_metadataLookupIDs;
    bool m_processingStopped = false;
    BatchFilter m_batchFilter = BatchFilter::all;
    std::optional<QSet<QUuid>> m_filteredCandidateIDs;
    bool m_batchArtistEnabled = false;
    QString m_batchArtist;
    bool m_batchTitleEnabled = false;
    QString m_batchTitle;
    bool m_batchAlbumEnabled = false;
    QString m_batchAlbum;
    bool m_batchAlbumArtistEnabled = false;
    QString m_batchAlbumArtist;
    bool m_batchGenreEnabled = false;
    QString m_batchGenre;
    bool m_batchDateEnabled = false;
    QString m_batchDate;
    bool m_batchFilenameArtistEnabled = true;
    bool m_batchFilenameAlbumEnabled = false;
    bool m_batchFilenameTitleEnabled = true;
    bool m_batchFilenameCleanTitle = true;
    bool m_batchFilenameUpdateTitleTag = true;
    std::optional<QUuid> m_playbackID;
    double m_playbackTime = 0;
    double m_playbackDuration = 0;
    bool m_isPlaying = false;

public:
    // ---- 5. Plain state of the review workflow ------------------------------
    // Read and written without notification; not for the screens. The image-search window maps and
    // the preview player and timer are declared with the review workflow,
    // whose types they use.
    QList<QUuid> artworkQueue;
    QSet<QUuid> activeArtworkCandidateIDs;
    QSet<QUuid> auditingIDs;
    qint64 processingRevision = 0;
    QHash<QUuid, QSet<qint64>> coverMetadataLookups;
    QHash<QUuid, qint64> metadataSelectionRevisions;
    const qint64 maximumConcurrentSearches = 5;
    // "Tunelarch Local Audit": at most 4 jobs at once; clear() cancels those
    // not yet started.
    QThreadPool localAuditQueue;

private:
    // Desktop services.
    std::unique_ptr<FolderChooser> m_folderChooser;
    QmlFolderChooser *m_qmlFolderChooser = nullptr; // owned by m_folderChooser while it is the default
    std::unique_ptr<FileRevealer> m_fileRevealer;

    // Download job.
    QThread *m_jobThread = nullptr;
    std::shared_ptr<std::atomic<bool>> m_jobCancelled;
    std::shared_ptr<ChildProcess::Cancellation> m_jobTools; // the job thread's tools, ended on quit
    QString m_jobYtDlpPath;
    DownloadJobTimings m_lastJobTimings;

    // Progress held back per row id: value and eta, applied by the timer.
    struct PendingProgress {
        std::optional<double> progress;
        QString eta;
        qint64 dueMs = 0;
    };
    QHash<QString, PendingProgress> m_pendingProgress;
    QHash<QString, qint64> m_lastProgressShown;
    QTimer m_progressTimer;
    std::function<qint64()> m_progressClock;
};
