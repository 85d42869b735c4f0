/*
 * Builds and tears down the application model and runs its settings, its form operations and the
 * intake of MP3 files for review. The constructor creates the three list models, forwards their
 * edits to the model's own change signals, and reads the colour scheme and output folder through
 * SettingsStore. It also hooks quitting and the closing of the last window to end the download and
 * the local audit. The destructor undoes all of this in a set order and returns only once the
 * settings file holds this window's choices. Setters assign and always emit; text forms map
 * enumerations to and from their raw values and ignore unknown text; most operations do nothing
 * while busy.
 */
#include "model/TunelarchModel.h"

#include "media/ChildProcess.h"
#include "model/ChildProcesses.h"
#include "model/ReviewFiles.h"
#include "model/SettingsStore.h"
#include "records/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace {
// Sorting gives QML the same order each time, whatever order the QSet iterates in; ids appear as
// text without braces.
QStringList idTexts(const QSet<QUuid> &ids)
{
    QStringList out;
    out.reserve(ids.size());
    for (const QUuid &id : ids)
        out.append(id.toString(QUuid::WithoutBraces));
    out.sort();
    return out;
}

// Raw text values in the order allCases<E>() yields them; this backs the CONSTANT switcher lists.
template <typename E> QStringList caseTexts()
{
    QStringList out;
    for (E c : allCases<E>())
        out.append(rawValue(c));
    return out;
}

// The comparison is exact and case-sensitive, matching the lowercased text setScheme stores.
// "standard" and "tactical" are read as dark and green as well. Anything else falls back to
// normal, including "Dark" with a capital or an invalid QVariant, which gives an empty string.
ColourSchemeChoice schemeFromSetting(const QString &stored)
{
    if (stored == QLatin1String("dark") || stored == QLatin1String("standard"))
        return ColourSchemeChoice::dark;
    if (stored == QLatin1String("green") || stored == QLatin1String("tactical"))
        return ColourSchemeChoice::green;
    return ColourSchemeChoice::normal;
}
} // namespace

TunelarchModel::TunelarchModel(QObject *parent) : QObject(parent)
{
    // 1-2. Published and plain state take their defaults from the member
    // initialisers; the lists start empty.
    m_results = new ArtworkResultListModel(this);
    m_downloadItems = new DownloadItemListModel(this);
    m_candidates = new ArtworkCandidateListModel(this);
    // Row and card edits made through the list models reach QML through these forwarded signals;
    // the setters are not involved.
    connect(m_downloadItems, &DownloadItemListModel::edited, this, &TunelarchModel::downloadItemsChanged);
    connect(m_candidates, &ArtworkCandidateListModel::edited, this, &TunelarchModel::artworkCandidatesChanged);

    // 4. The local audit queue.
    localAuditQueue.setObjectName(QStringLiteral("Tunelarch Local Audit"));
    // At most four audit jobs run at once; the rest wait in the pool until clear() or
    // waitForDone().
    localAuditQueue.setMaxThreadCount(4);

    // 5. Colour scheme, compared exactly; a choice still on its way to the
    // settings file counts.
    m_colourScheme = schemeFromSetting(SettingsStore::value(QString::fromUtf8(colourSchemeKey)).toString());

    // 6. Output folder; nothing is created here.
    const QVariant storedFolder = SettingsStore::value(QString::fromUtf8(outputFolderKey));
    // An absent or empty stored folder falls back to a Tunelarch folder inside Downloads. For
    // example, a download location of /x/Downloads gives /x/Downloads/Tunelarch.
    if (storedFolder.isValid() && !storedFolder.toString().isEmpty()) {
        m_outputFolder = QUrl::fromLocalFile(storedFolder.toString());
    } else {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        m_outputFolder = QUrl::fromLocalFile(QDir(downloads).filePath(QStringLiteral("Tunelarch")));
    }

    // The raw pointer is taken before ownership moves, so folderDialog() can hand QML the object
    // that m_folderChooser owns.
    auto qmlChooser = std::make_unique<QmlFolderChooser>();
    m_qmlFolderChooser = qmlChooser.get();
    m_folderChooser = std::move(qmlChooser);
    m_fileRevealer = std::make_unique<DesktopFileRevealer>();

    // Quitting ends a running yt-dlp and the local audit; the destructor then
    // waits for the download job and the audit's jobs.
    m_auditTools = std::make_shared<ChildProcess::Cancellation>();
    // Without an application instance, as in some tests, no quit hooks are made.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &TunelarchModel::stopRunningDownload);
        connect(app, &QCoreApplication::aboutToQuit, this, &TunelarchModel::endLocalAuditForQuit);
    }
    // Closing the last window ends the application, but only once the event
    // loop has worked through what is queued before its quit: audit results
    // and the updates of the cards they fill, slice after slice while the
    // audit runs. The audit ends as the window closes instead, so that the
    // quit waits for none of it.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::lastWindowClosed, this, [this, gui] {
            // When closing the last window does not quit, the audit keeps running.
            if (gui->quitOnLastWindowClosed())
                endLocalAuditForQuit();
        });

    // Single-shot, so each start of the timer leads to one run of applyDueProgress.
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &TunelarchModel::applyDueProgress);
    // The static timer is shared by every model and starts at the first reading, which returns 0;
    // later readings are milliseconds since then. setProgressClock replaces this clock.
    m_progressClock = [] {
        static QElapsedTimer clock;
        if (!clock.isValid())
            clock.start();
        return clock.elapsed();
    };
}

// The order matters. Trash moves are detached first, so late results reach nobody. The audit is
// ended before waitForDone, so no queued audit job starts. The apply and the download stop before
// their threads are waited for.
TunelarchModel::~TunelarchModel()
{
    detachTrashMoves();
    endLocalAuditForQuit();
    localAuditQueue.waitForDone();
    stopApply();
    stopRunningDownload();
    // Each 200 ms wait that times out ends yt-dlp processes again, and the loop runs until the
    // thread returns.
    if (m_jobThread) {
        // A yt-dlp started just after the first stop is ended on the next round.
        while (!m_jobThread->wait(200))
            endChildProcessesRunning(m_jobYtDlpPath);
        delete m_jobThread;
        m_jobThread = nullptr;
    }
    // The choices made in this window are in the settings file once it has gone.
    SettingsStore::waitForWrites();
}

// Nothing happens without a job thread and its shared cancel flag. The flag is set before the
// processes are ended.
void TunelarchModel::stopRunningDownload()
{
    if (!m_jobThread || !m_jobCancelled)
        return;
    m_jobCancelled->store(true);
    // yt-dlp's whole family first: killing its first process alone would
    // orphan the children that hold its output open.
    endChildProcessesRunning(m_jobYtDlpPath);
    if (m_jobTools)
        m_jobTools->cancel();
}

bool TunelarchModel::downloadJobRunning() const
{
    // False before any job starts and once the thread has finished, even while the thread object
    // still exists.
    return m_jobThread && !m_jobThread->isFinished();
}

// ---- Setters: every write notifies, equal or not. ---------------------------

void TunelarchModel::setSelectedView(AppView view) { m_selectedView = view; emit selectedViewChanged(); }
void TunelarchModel::setYoutubeURL(const QString &text) { m_youtubeURL = text; emit youtubeURLChanged(); }
void TunelarchModel::setOutputFolder(const QUrl &folder) { m_outputFolder = folder; emit outputFolderChanged(); }
void TunelarchModel::setBusy(bool busy) { m_busy = busy; emit busyChanged(); }
void TunelarchModel::setStatus(const QString &text) { m_status = text; emit statusChanged(); }
void TunelarchModel::setResults(const QList<ArtworkResult> &rows) { m_results->setRows(rows); emit resultsChanged(); }
void TunelarchModel::setDownloadItems(const QList<DownloadItem> &items)
{
    // Progress held back for the old rows is dropped and its timer stopped, so none of it lands on
    // the new list.
    m_pendingProgress.clear();
    m_lastProgressShown.clear();
    m_progressTimer.stop();
    m_downloadItems->setItems(items); // emits downloadItemsChanged through `edited`
}
void TunelarchModel::setArtworkSearchActive(bool on) { m_artworkSearchActive = on; emit artworkSearchActiveChanged(); }
void TunelarchModel::setAuditActive(bool on) { m_auditActive = on; emit auditActiveChanged(); }
void TunelarchModel::setMetadataLookupIDs(const QSet<QUuid> &ids) { m_metadataLookupIDs = ids; emit metadataLookupIDsChanged(); }
// Emits even when the id is already present; removal likewise emits for an id that is not there.
void TunelarchModel::insertMetadataLookupID(const QUuid &id) { m_metadataLookupIDs.insert(id); emit metadataLookupIDsChanged(); }
void TunelarchModel::removeMetadataLookupID(const QUuid &id) { m_metadataLookupIDs.remove(id); emit metadataLookupIDsChanged(); }
QStringList TunelarchModel::metadataLookupIDTexts() const { return idTexts(m_metadataLookupIDs); }
void TunelarchModel::setProcessingStopped(bool on) { m_processingStopped = on; emit processingStoppedChanged(); }
void TunelarchModel::setFilteredCandidateIDs(const std::optional<QSet<QUuid>> &ids) { m_filteredCandidateIDs = ids; emit filteredCandidateIDsChanged(); }
void TunelarchModel::setBatchArtistEnabled(bool on) { m_batchArtistEnabled = on; emit batchArtistEnabledChanged(); }
void TunelarchModel::setBatchArtist(const QString &text) { m_batchArtist = text; emit batchArtistChanged(); }
void TunelarchModel::setBatchTitleEnabled(bool on) { m_batchTitleEnabled = on; emit batchTitleEnabledChanged(); }
void TunelarchModel::setBatchTitle(const QString &text) { m_batchTitle = text; emit batchTitleChanged(); }
void TunelarchModel::setBatchAlbumEnabled(bool on) { m_batchAlbumEnabled = on; emit batchAlbumEnabledChanged(); }
void TunelarchModel::setBatchAlbum(const QString &text) { m_batchAlbum = text; emit batchAlbumChanged(); }
void TunelarchModel::setBatchAlbumArtistEnabled(bool on) { m_batchAlbumArtistEnabled = on; emit batchAlbumArtistEnabledChanged(); }
void TunelarchModel::setBatchAlbumArtist(const QString &text) { m_batchAlbumArtist = text; emit batchAlbumArtistChanged(); }
void TunelarchModel::setBatchGenreEnabled(bool on) { m_batchGenreEnabled = on; emit batchGenreEnabledChanged(); }
void TunelarchModel::setBatchGenre(const QString &text) { m_batchGenre = text; emit batchGenreChanged(); }
void TunelarchModel::setBatchDateEnabled(bool on) { m_batchDateEnabled = on; emit batchDateEnabledChanged(); }
void TunelarchModel::setBatchDate(const QString &text) { m_batchDate = text; emit batchDateChanged(); }
void TunelarchModel::setBatchFilenameArtistEnabled(bool on) { m_batchFilenameArtistEnabled = on; emit batchFilenameArtistEnabledChanged(); }
void TunelarchModel::setBatchFilenameAlbumEnabled(bool on) { m_batchFilenameAlbumEnabled = on; emit batchFilenameAlbumEnabledChanged(); }
void TunelarchModel::setBatchFilenameTitleEnabled(bool on) { m_batchFilenameTitleEnabled = on; emit batchFilenameTitleEnabledChanged(); }
void TunelarchModel::setBatchFilenameCleanTitle(bool on) { m_batchFilenameCleanTitle = on; emit batchFilenameCleanTitleChanged(); }
void TunelarchModel::setBatchFilenameUpdateTitleTag(bool on) { m_batchFilenameUpdateTitleTag = on; emit batchFilenameUpdateTitleTagChanged(); }
void TunelarchModel::setPlaybackID(const std::optional<QUuid> &id) { m_playbackID = id; emit playbackIDChanged(); }
void TunelarchModel::setPlaybackTime(double seconds) { m_playbackTime = seconds; emit playbackTimeChanged(); }
void TunelarchModel::setPlaybackDuration(double seconds) { m_playbackDuration = seconds; emit playbackDurationChanged(); }
void TunelarchModel::setIsPlaying(bool on) { m_isPlaying = on; emit isPlayingChanged(); }

QString TunelarchModel::playbackIDText() const
{
    // An absent id reads as an empty string, as the property's comment states.
    return m_playbackID ? m_playbackID->toString(QUuid::WithoutBraces) : QString();
}

QString TunelarchModel::selectedViewText() const { return rawValue(m_selectedView); }
void TunelarchModel::setSelectedViewText(const QString &text)
{
    // An unknown text gives an empty optional, so nothing is set and nothing is emitted.
    if (const auto view = fromRawValue<AppView>(text))
        setSelectedView(*view);
}
QString TunelarchModel::colourSchemeText() const { return rawValue(m_colourScheme); }
QString TunelarchModel::batchFilterText() const { return rawValue(m_batchFilter); }
void TunelarchModel::setBatchFilterText(const QString &text)
{
    if (const auto filter = fromRawValue<BatchFilter>(text))
        setBatchFilter(*filter);
}
QVariant TunelarchModel::filteredCandidateIDsVariant() const
{
    // A null QVariant, not an empty list, tells QML that no filter is active; an empty list means
    // a filter that matches no card.
    if (!m_filteredCandidateIDs)
        return QVariant::fromValue(nullptr);
    return idTexts(*m_filteredCandidateIDs);
}
QStringList TunelarchModel::appViews() { return caseTexts<AppView>(); }
QStringList TunelarchModel::colourSchemes() { return caseTexts<ColourSchemeChoice>(); }
QStringList TunelarchModel::batchFilters() { return caseTexts<BatchFilter>(); }

void TunelarchModel::setFolderChooser(std::unique_ptr<FolderChooser> chooser)
{
    // The raw pointer is cleared before the move destroys the default chooser it points to.
    m_qmlFolderChooser = nullptr;
    m_folderChooser = std::move(chooser);
}

void TunelarchModel::setFileRevealer(std::unique_ptr<FileRevealer> revealer)
{
    m_fileRevealer = std::move(revealer);
}

// ---- Download form and status panel -----------------------------------------

void TunelarchModel::setScheme(ColourSchemeChoice scheme)
{
    m_colourScheme = scheme;
    emit colourSchemeChanged();
    // The stored text is the raw value lowercased: "Dark" is written as "dark", which
    // schemeFromSetting reads back as dark. QML is notified before the store, and
    // SettingsStore::value returns the new choice at once.
    SettingsStore::store(QString::fromUtf8(colourSchemeKey), rawValue(scheme).toLower());
}

void TunelarchModel::setScheme(const QString &text)
{
    if (const auto scheme = fromRawValue<ColourSchemeChoice>(text))
        setScheme(*scheme);
}

void TunelarchModel::clearDownloadForm()
{
    // Refused while busy, like clearResults and findArtwork.
    if (m_busy)
        return;
    setYoutubeURL(QString());
    setResults({});
    setDownloadItems({});
    setStatus(QStringLiteral("Ready for a new download."));
}

void TunelarchModel::clearResults()
{
    if (m_busy)
        return;
    setResults({});
    // Download rows are cleared only on the download view, and the status resets only when the
    // review list is empty.
    if (m_selectedView == AppView::download)
        setDownloadItems({});
    if (m_candidates->count() == 0)
        setStatus(QStringLiteral("Ready"));
}

void TunelarchModel::revealDownloadedFile(const QString &id)
{
    // An unknown id, a row without a file URL or a missing revealer does nothing.
    const int row = m_downloadItems->indexOf(id);
    if (row < 0)
        return;
    const DownloadItem &item = m_downloadItems->at(row);
    if (item.fileURL && m_fileRevealer)
        m_fileRevealer->reveal(*item.fileURL);
}

void TunelarchModel::chooseOutputFolder()
{
    if (!m_folderChooser)
        return;
    // The chooser may answer after the model has gone; the QPointer then turns the callback into
    // nothing. A cancelled dialog or an empty URL changes nothing.
    QPointer<TunelarchModel> self(this);
    m_folderChooser->chooseFolder(QString::fromUtf8(outputFolderDialogTitle), m_outputFolder,
                                  [self](std::optional<QUrl> folder) {
                                      if (!self || !folder || folder->isEmpty())
                                          return;
                                      self->setOutputFolder(*folder);
                                      // The setting holds the local path, which the constructor
                                      // turns back into a URL.
                                      SettingsStore::store(QString::fromUtf8(outputFolderKey), folder->toLocalFile());
                                  });
}

// ---- Intake ----------------------------------------------------------------

QList<QUrl> TunelarchModel::expandedMP3Files(const QList<QUrl> &urls)
{
    return ReviewFiles::expandedMP3Files(urls);
}

void TunelarchModel::findArtwork(const QList<QUrl> &urls)
{
    if (m_busy)
        return;
    // Standardized paths of the cards already listed; each kept URL is added too, so a file named
    // twice in one drop gives one card.
    QSet<QString> known;
    for (const ArtworkCandidate &card : m_candidates->cards())
        known.insert(ReviewFiles::standardizedPath(card.sourceURL));

    QList<QUrl> kept;
    for (const QUrl &url : expandedMP3Files(urls)) {
        // Non-local URLs and files without the MP3 extension are skipped here, whatever the
        // expansion returned.
        if (!url.isLocalFile() || !ReviewFiles::hasMP3Extension(url))
            continue;
        const QString standard = ReviewFiles::standardizedPath(url);
        if (known.contains(standard))
            continue;
        known.insert(standard);
        kept.append(url);
    }
    // With nothing new, only the status changes; the view and the results stay as they were.
    if (kept.isEmpty()) {
        setStatus(QStringLiteral("No new MP3 files were added."));
        return;
    }
    setSelectedView(AppView::artwork);
    setResults({});

    QList<ArtworkCandidate> cards;
    cards.reserve(kept.size());
    for (const QUrl &url : kept) {
        const QString name = Text::lastPathComponent(url);
        ArtworkCandidate card;
        card.sourceURL = url;
        card.customName = name;
        card.title = Text::fileStem(name);
        // Each card starts in the checking state, and the audit later replaces its state and
        // message.
        card.lookupState = ArtworkLookupState::checking;
        card.lookupMessage = QStringLiteral("Auditing locally…");
        cards.append(card);
    }
    // The cards are in the list before their audit is queued.
    m_candidates->insertAtTop(cards);
    const qint64 n = cards.size();
    // One file reads "checking 1 file", three read "checking 3 files".
    setStatus(QStringLiteral("Quick local audit: checking %1 file%2 without searching online…")
                  .arg(n)
                  .arg(n == 1 ? QString() : QStringLiteral("s")));
    beginLocalAudit(cards);
}
