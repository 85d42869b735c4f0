/*
 * Keeps the review list of cards for Qt views and QML. data() and roleValue() turn a card into
 * each role's value, and setData() and setField() route the editable roles into update(). Every
 * edit passes through editRow(). Outside a batch, editRow() copies the card, applies the edit,
 * restores id and sourceURL, and announce() emits dataChanged for just the roles whose values
 * differ. Inside batch(), the first copy of each touched row waits in m_pending until the
 * outermost batch ends, and announcePending() merges neighbouring rows. Insertions, removals and
 * resets flush m_pending before rows shift, and removals and resets release covers through
 * CoverStore, with a delayed trim once the list is empty.
 */
#include "model/ArtworkCandidateListModel.h"

#include "model/CoverStore.h"

#include <QFileInfo>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>
#include <utility>

namespace {
QString fileNameOf(const QUrl &url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

// One entry per cover in card order, so entry i here lines up with entry i of CoverSourcesRole and
// with cover index i.
QStringList coverContexts(const ArtworkCandidate &card)
{
    QStringList out;
    out.reserve(card.covers.size());
    for (const CoverMatch &c : card.covers)
        out.append(c.sourceContext);
    return out;
}
} // namespace

ArtworkCandidateListModel::ArtworkCandidateListModel(QObject *parent) : QAbstractListModel(parent)
{
#ifdef __GLIBC__
    // Each time glibc frees a large block it had mapped on its own (a
    // decoded cover, a file read whole), it raises its trim threshold to
    // twice that block (up to 64 MiB), and then keeps up to that much freed
    // memory at the top of every thread's arena, which malloc_trim leaves
    // alone outside the main one. With the threshold fixed at its start
    // value, a finished batch's memory goes back, the audit workers' too.
    static std::once_flag fixedThreshold;
    // call_once makes the setting run once per process, however many models are built.
    std::call_once(fixedThreshold, [] { mallopt(M_TRIM_THRESHOLD, 128 * 1024); });
#endif
    // Late enough for the screens to have let go of the cards they showed.
    m_trimTimer.setSingleShot(true);
    m_trimTimer.setInterval(1000);
    connect(&m_trimTimer, &QTimer::timeout, this, [this] {
        // Cards may have arrived during the delay; the trim then waits for the next time the list
        // empties.
        if (!m_cards.isEmpty())
            return;
        CoverStore::shared().prune();
#ifdef __GLIBC__
        // The audit's buffers were allocated on its worker threads and freed
        // here; glibc keeps such freed pages in its arenas until asked.
        malloc_trim(0);
#endif
    });
}

// Prunes at once on every call, but only an empty list starts the timer; start() on a running
// single-shot timer restarts it, so a run of removals trims one second after the last one.
void ArtworkCandidateListModel::releaseCovers()
{
    CoverStore::shared().prune();
    if (m_cards.isEmpty())
        m_trimTimer.start();
}

// A flat list: any valid parent means a child level, which has no rows.
int ArtworkCandidateListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_cards.size());
}

QString ArtworkCandidateListModel::lookupStateName(ArtworkLookupState state)
{
    switch (state) {
    case ArtworkLookupState::pending: return QStringLiteral("pending");
    case ArtworkLookupState::audited: return QStringLiteral("audited");
    case ArtworkLookupState::checking: return QStringLiteral("checking");
    case ArtworkLookupState::searching: return QStringLiteral("searching");
    case ArtworkLookupState::ready: return QStringLiteral("ready");
    case ArtworkLookupState::noMatch: return QStringLiteral("noMatch");
    case ArtworkLookupState::unchanged: return QStringLiteral("unchanged");
    case ArtworkLookupState::stopped: return QStringLiteral("stopped");
    }
    // A value outside the listed cases ends here and shows as an empty string.
    return {};
}

// Derived roles are computed afresh on each call, and changedRoles calls this for every role on
// every edit, so anything added here is also paid for on each edit.
QVariant ArtworkCandidateListModel::roleValue(const ArtworkCandidate &c, int role) const
{
    switch (role) {
    case IdRole: return c.id.toString(QUuid::WithoutBraces);
    case SourceURLRole: return c.sourceURL;
    case CoverCountRole: return int(c.covers.size());
    case SelectedCoverIndexRole: return c.selectedCoverIndex;
    case FilenameChoiceRole: return rawValue(c.filenameChoice);
    case CustomNameRole: return c.customName;
    case UpdateTagsRole: return c.updateTags;
    case ArtistRole: return c.artist;
    // DisplayRole and TitleRole share one value, which is why changedRoles adds DisplayRole
    // whenever TitleRole changes.
    case Qt::DisplayRole:
    case TitleRole: return c.title;
    case AlbumRole: return c.album;
    case AlbumArtistRole: return c.albumArtist;
    case GenreRole: return c.genre;
    case ReleaseDateRole: return c.releaseDate;
    case LookupStateRole: return lookupStateName(c.lookupState);
    case LookupMessageRole: return c.lookupMessage;
    case ManualArtworkStatusRole: return c.manualArtworkStatus;
    case HasOriginalInfoRole: return c.originalInfo.has_value();
    case HasOriginalArtworkRole: return c.originalArtwork.has_value();
    case ArtworkRequiresRewriteRole: return c.artworkRequiresRewrite;
    case ProcessedRole: return c.processed;
    case DurationRole: return c.duration;
    case FileSizeRole: return c.fileSize;
    case BitrateRole: return c.bitrate;
    case SampleRateRole: return c.sampleRate;
    case CodecRole: return c.codec;
    case BitDepthRole: return c.bitDepth;
    case FileDigestRole: return c.fileDigest;
    case ArtworkMissingRole: return c.artworkMissing;
    case ArtworkIncompatibleRole: return c.artworkIncompatible;
    case FilenameNeedsCleaningRole: return c.filenameNeedsCleaning;
    case DuplicateGroupRole: return c.duplicateGroup;
    // A card without a duplicate kind shows an empty string rather than an invalid value.
    case DuplicateKindRole: return c.duplicateKind ? rawValue(*c.duplicateKind) : QString();
    case DuplicateIgnoredRole: return c.duplicateIgnored;
    case BatchSelectedRole: return c.batchSelected;
    case FileNameRole: return fileNameOf(c.sourceURL);
    case SuggestedNameRole: return c.suggestedName();
    case DestinationNameRole: return c.destinationName();
    case HasChangesRole: return c.hasChanges();
    case CanCommitRole: return c.canCommit();
    case MissingFieldsRole: return c.missingFields();
    case IsLongTrackRole: return c.isLongTrack();
    case HasDuplicateWarningRole: return c.hasDuplicateWarning();
    case NeedsAttentionRole: return c.needsAttention();
    // True only while selectedCoverPointer finds a cover, which is the same test the two
    // selected-cover roles below use.
    case HasSelectedCoverRole: return c.selectedCoverPointer() != nullptr;
    case SelectedCoverContextRole: {
        const CoverMatch *cover = c.selectedCoverPointer();
        return cover ? cover->sourceContext : QString();
    }
    case CoverContextsRole: return coverContexts(c);
    case CoverSourcesRole: {
        QStringList sources;
        sources.reserve(c.covers.size());
        for (const CoverMatch &cover : c.covers)
            sources.append(CoverStore::shared().sourceFor(cover.data));
        return sources;
    }
    case SelectedCoverSourceRole: {
        const CoverMatch *cover = c.selectedCoverPointer();
        return cover ? CoverStore::shared().sourceFor(cover->data) : QString();
    }
    case OriginalArtworkSourceRole:
        return c.originalArtwork ? CoverStore::shared().sourceFor(*c.originalArtwork) : QString();
    default: return {};
    }
}

QVariant ArtworkCandidateListModel::data(const QModelIndex &index, int role) const
{
    // Stale indexes, such as one held across a removal, get an invalid QVariant instead of reading
    // past the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_cards.size())
        return {};
    return roleValue(m_cards.at(index.row()), role);
}

QHash<int, QByteArray> ArtworkCandidateListModel::roleNames() const
{
    // These names are what QML delegates bind to and what setField searches; Qt::DisplayRole has
    // no name here, so QML reaches the title only as title.
    return {
        {IdRole, "id"},
        {SourceURLRole, "sourceURL"},
        {CoverCountRole, "coverCount"},
        {SelectedCoverIndexRole, "selectedCoverIndex"},
        {FilenameChoiceRole, "filenameChoice"},
        {CustomNameRole, "customName"},
        {UpdateTagsRole, "updateTags"},
        {ArtistRole, "artist"},
        {TitleRole, "title"},
        {AlbumRole, "album"},
        {AlbumArtistRole, "albumArtist"},
        {GenreRole, "genre"},
        {ReleaseDateRole, "releaseDate"},
        {LookupStateRole, "lookupState"},
        {LookupMessageRole, "lookupMessage"},
        {ManualArtworkStatusRole, "manualArtworkStatus"},
        {HasOriginalInfoRole, "hasOriginalInfo"},
        {HasOriginalArtworkRole, "hasOriginalArtwork"},
        {ArtworkRequiresRewriteRole, "artworkRequiresRewrite"},
        {ProcessedRole, "processed"},
        {DurationRole, "duration"},
        {FileSizeRole, "fileSize"},
        {BitrateRole, "bitrate"},
        {SampleRateRole, "sampleRate"},
        {CodecRole, "codec"},
        {BitDepthRole, "bitDepth"},
        {FileDigestRole, "fileDigest"},
        {ArtworkMissingRole, "artworkMissing"},
        {ArtworkIncompatibleRole, "artworkIncompatible"},
        {FilenameNeedsCleaningRole, "filenameNeedsCleaning"},
        {DuplicateGroupRole, "duplicateGroup"},
        {DuplicateKindRole, "duplicateKind"},
        {DuplicateIgnoredRole, "duplicateIgnored"},
        {BatchSelectedRole, "batchSelected"},
        {FileNameRole, "fileName"},
        {SuggestedNameRole, "suggestedName"},
        {DestinationNameRole, "destinationName"},
        {HasChangesRole, "hasChanges"},
        {CanCommitRole, "canCommit"},
        {MissingFieldsRole, "missingFields"},
        {IsLongTrackRole, "isLongTrack"},
        {HasDuplicateWarningRole, "hasDuplicateWarning"},
        {NeedsAttentionRole, "needsAttention"},
        {HasSelectedCoverRole, "hasSelectedCover"},
        {SelectedCoverContextRole, "selectedCoverContext"},
        {CoverContextsRole, "coverContexts"},
        {CoverSourcesRole, "coverSources"},
        {SelectedCoverSourceRole, "selectedCoverSource"},
        {OriginalArtworkSourceRole, "originalArtworkSource"},
    };
}

Qt::ItemFlags ArtworkCandidateListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid row reports itself editable; setData alone decides which roles actually accept a
    // value.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

bool ArtworkCandidateListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_cards.size())
        return false;
    // The id is taken before the switch so each case can go through update(), which finds the row
    // again and applies the batch and announce rules.
    const QUuid id = m_cards.at(index.row()).id;
    switch (role) {
    case FilenameChoiceRole: {
        const auto choice = fromRawValue<FilenameChoice>(value.toString());
        // Text that fromRawValue does not recognise is refused, and the card is left untouched.
        if (!choice)
            return false;
        return update(id, [&](ArtworkCandidate &c) { c.filenameChoice = *choice; });
    }
    case CustomNameRole: return update(id, [&](ArtworkCandidate &c) { c.customName = value.toString(); });
    case UpdateTagsRole: return update(id, [&](ArtworkCandidate &c) { c.updateTags = value.toBool(); });
    case ArtistRole: return update(id, [&](ArtworkCandidate &c) { c.artist = value.toString(); });
    // EditRole writes the title, matching DisplayRole's reading of it.
    case Qt::EditRole:
    case TitleRole: return update(id, [&](ArtworkCandidate &c) { c.title = value.toString(); });
    case AlbumRole: return update(id, [&](ArtworkCandidate &c) { c.album = value.toString(); });
    case AlbumArtistRole: return update(id, [&](ArtworkCandidate &c) { c.albumArtist = value.toString(); });
    case GenreRole: return update(id, [&](ArtworkCandidate &c) { c.genre = value.toString(); });
    case ReleaseDateRole: return update(id, [&](ArtworkCandidate &c) { c.releaseDate = value.toString(); });
    case DuplicateIgnoredRole: return update(id, [&](ArtworkCandidate &c) { c.duplicateIgnored = value.toBool(); });
    case BatchSelectedRole: return update(id, [&](ArtworkCandidate &c) { c.batchSelected = value.toBool(); });
    // Derived and read-only roles, lookup state among them, refuse writes.
    default: return false;
    }
}

bool ArtworkCandidateListModel::setField(int row, const QString &roleName, const QVariant &value)
{
    // Role names are byte arrays, so the QML string is converted to UTF-8 before comparing.
    const QByteArray name = roleName.toUtf8();
    const auto names = roleNames();
    // A linear search over a freshly built hash; an unknown name returns false, and an
    // out-of-range row yields an invalid index that setData rejects.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        if (it.value() == name)
            return setData(index(row), value, it.key());
    return false;
}

int ArtworkCandidateListModel::indexOf(const QUuid &id) const
{
    // Linear scan that returns the first row whose id matches.
    for (int i = 0; i < m_cards.size(); ++i)
        if (m_cards.at(i).id == id)
            return i;
    return -1;
}

std::optional<ArtworkCandidate> ArtworkCandidateListModel::card(const QUuid &id) const
{
    const int row = indexOf(id);
    if (row < 0)
        return std::nullopt;
    // Returned by value, so later edits to the list leave the caller's card as it was.
    return m_cards.at(row);
}

QList<int> ArtworkCandidateListModel::changedRoles(const ArtworkCandidate &before,
                                                   const ArtworkCandidate &after) const
{
    // Every role, derived ones included, compared by value: about 10 us a
    // card, far below what the views spend on one change.
    QList<int> changed;
    // Relies on the roles being consecutive from IdRole to LastRole; a role added after LastRole
    // without moving LastRole is never compared or announced.
    for (int role = IdRole; role <= LastRole; ++role)
        if (roleValue(before, role) != roleValue(after, role))
            changed.append(role);
    // DisplayRole lies outside that range, so it is added by hand when the title changes.
    if (changed.contains(TitleRole))
        changed.append(Qt::DisplayRole);
    return changed;
}

void ArtworkCandidateListModel::announce(int row, const ArtworkCandidate &before)
{
    const QList<int> roles = changedRoles(before, m_cards.at(row));
    // Setting a field to the value it already has changes no role, so no signal goes out.
    if (!roles.isEmpty()) {
        const QModelIndex idx = index(row);
        emit dataChanged(idx, idx, roles);
    }
}

void ArtworkCandidateListModel::announcePending()
{
    // Neighbouring rows with the same changed roles share one dataChanged.
    int first = -1, last = -1;
    QList<int> roles;
    const auto emitRun = [&] {
        if (first >= 0 && !roles.isEmpty())
            emit dataChanged(index(first), index(last), roles);
    };
    std::map<int, ArtworkCandidate> pending;
    // Swapping first leaves m_pending empty before any signal is emitted, so a second call right
    // after announces nothing again.
    pending.swap(m_pending);
    // std::map visits rows in ascending order, which is what lets the adjacency test below join
    // runs.
    for (const auto &[row, before] : pending) {
        // A recorded row that no longer lies inside the list is skipped.
        if (row < 0 || row >= m_cards.size())
            continue;
        QList<int> rowRoles = changedRoles(before, m_cards.at(row));
        if (rowRoles.isEmpty())
            continue;
        // Rows 3, 4 and 5 that all changed only the title become one dataChanged(3, 5); a row 7
        // with the same roles starts a new run because it is not adjacent.
        if (first >= 0 && row == last + 1 && rowRoles == roles) {
            last = row;
            continue;
        }
        emitRun();
        first = last = row;
        roles = std::move(rowRoles);
    }
    emitRun();
}

void ArtworkCandidateListModel::announceEdited()
{
    // Inside a batch, edited() is held back and sent once when the outermost batch ends.
    if (m_batchDepth > 0)
        m_batchEdited = true;
    else
        emit edited();
}

void ArtworkCandidateListModel::batch(const std::function<void()> &edits)
{
    ++m_batchDepth;
    edits();
    // Only the outermost batch gets past this point, so nested batches announce nothing
    // themselves.
    if (--m_batchDepth > 0)
        return;
    announcePending();
    // exchange clears the flag so the next batch starts clean, and edited() fires once at most.
    if (std::exchange(m_batchEdited, false))
        emit edited();
}

void ArtworkCandidateListModel::editRow(int row, const std::function<void(ArtworkCandidate &)> &edit)
{
    // The row must be valid; operator[] does no bounds check.
    ArtworkCandidate &card = m_cards[row];
    if (m_batchDepth > 0) {
        // The first edit of the batch keeps the card as it was.
        m_pending.try_emplace(row, card);
        const QUuid keptID = card.id;
        const QUrl keptURL = card.sourceURL;
        edit(card);
        // Whatever the edit did, the id and source file are put back, keeping indexOf and the
        // card's file stable.
        card.id = keptID;
        card.sourceURL = keptURL;
        m_batchEdited = true;
        return;
    }
    const ArtworkCandidate before = card;
    edit(card);
    card.id = before.id;
    card.sourceURL = before.sourceURL;
    announce(row, before);
    emit edited();
}

bool ArtworkCandidateListModel::update(const QUuid &id, const std::function<void(ArtworkCandidate &)> &edit)
{
    const int row = indexOf(id);
    if (row < 0)
        return false;
    editRow(row, edit);
    return true;
}

void ArtworkCandidateListModel::updateEach(const std::function<void(ArtworkCandidate &)> &edit)
{
    batch([&] {
        // Edits every row in list order; all rows are announced together when the batch closes.
        for (int row = 0; row < m_cards.size(); ++row)
            editRow(row, edit);
        // Set even when no cards exist, so edited() still fires for an empty list.
        m_batchEdited = true;
    });
}

void ArtworkCandidateListModel::insertAtTop(const QList<ArtworkCandidate> &cards)
{
    if (cards.isEmpty())
        return;
    // Pending edits are announced before rows shift, because their stored row numbers would
    // otherwise point at the wrong cards.
    announcePending();
    // The new cards take rows 0 to n-1, and every existing row moves down by n.
    beginInsertRows({}, 0, int(cards.size()) - 1);
    m_cards = cards + m_cards;
    endInsertRows();
    emit countChanged();
    announceEdited();
}

bool ArtworkCandidateListModel::remove(const QUuid &id)
{
    const int row = indexOf(id);
    if (row < 0)
        return false;
    // Announces pending edits while their row numbers still match, before this row disappears.
    announcePending();
    beginRemoveRows({}, row, row);
    m_cards.removeAt(row);
    endRemoveRows();
    emit countChanged();
    announceEdited();
    releaseCovers();
    return true;
}

qint64 ArtworkCandidateListModel::removeIf(const std::function<bool(const ArtworkCandidate &)> &predicate)
{
    qint64 removed = 0;
    // From the end, joining neighbouring rows into one removal.
    int row = int(m_cards.size()) - 1;
    while (row >= 0) {
        if (!predicate(m_cards.at(row))) {
            --row;
            continue;
        }
        int first = row;
        // With matches at rows 2, 3, 4 and 7, rows 7 and then 2 to 4 are removed in two signals
        // and 4 is returned. The row just below a run can be tested twice, so the predicate must
        // give the same answer each time.
        while (first > 0 && predicate(m_cards.at(first - 1)))
            --first;
        // Each removal flushes pending edits first, for the same reason as in remove().
        announcePending();
        beginRemoveRows({}, first, row);
        // Removes from the highest index down, so each removeAt leaves the lower indexes of the
        // run in place.
        for (int i = row; i >= first; --i) {
            m_cards.removeAt(i);
        }
        endRemoveRows();
        removed += row - first + 1;
        row = first - 1;
    }
    if (removed > 0) {
        emit countChanged();
        announceEdited();
        releaseCovers();
    }
    return removed;
}

void ArtworkCandidateListModel::setCards(const QList<ArtworkCandidate> &cards)
{
    // The size is compared before assigning, because afterwards both sides would be the new list.
    const bool countChanges = cards.size() != m_cards.size();
    announcePending();
    beginResetModel();
    m_cards = cards;
    // The reset replaces every row at once; pending edits were announced just before it against
    // the old rows.
    endResetModel();
    if (countChanges)
        emit countChanged();
    // edited() and the cover release run even when the new list has the same length or is
    // identical.
    announceEdited();
    releaseCovers();
}
