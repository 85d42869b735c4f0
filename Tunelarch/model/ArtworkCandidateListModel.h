#pragma once

#include "records/ArtworkCandidate.h"

#include <QAbstractListModel>
#include <QHash>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

// The review list: one card per MP3 file, newest first.
//
// Roles: one per card field (named as the field), plus the derived rules of a
// card (suggestedName, destinationName, hasChanges, canCommit, missingFields,
// isLongTrack, hasDuplicateWarning, needsAttention, hasSelectedCover...).
// Enumerations show as text: filenameChoice "Original"/"Suggested"/"Custom",
// duplicateKind "Exact duplicate"/"Likely duplicate"/"" and lookupState the
// case name ("pending", "audited", ..., "noMatch"). Image bytes are not roles;
// coverSources, selectedCoverSource and originalArtworkSource give the
// "image://covers/..." addresses of the cover image provider (CoverStore), and
// an address changes whenever its bytes do.
//
// Every edit emits dataChanged for its one row and only the roles whose values
// changed, derived roles included; nothing resets the model except replacing
// or clearing the whole list. QML edits the editable fields through setData.
// Edits made inside batch() are announced together when it ends, so a burst
// of them (the audit's results) costs the views one pass instead of one each.
class ArtworkCandidateListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SourceURLRole,
        CoverCountRole,
        SelectedCoverIndexRole,
        FilenameChoiceRole,
        CustomNameRole,
        UpdateTagsRole,
        ArtistRole,
        TitleRole,
        AlbumRole,
        AlbumArtistRole,
        GenreRole,
        ReleaseDateRole,
        LookupStateRole,
        LookupMessageRole,
        ManualArtworkStatusRole,
        HasOriginalInfoRole,
        HasOriginalArtworkRole,
        ArtworkRequiresRewriteRole,
        ProcessedRole,
        DurationRole,
        FileSizeRole,
        BitrateRole,
        SampleRateRole,
        CodecRole,
        BitDepthRole,
        FileDigestRole,
        ArtworkMissingRole,
        ArtworkIncompatibleRole,
        FilenameNeedsCleaningRole,
        DuplicateGroupRole,
        DuplicateKindRole,
        DuplicateIgnoredRole,
        BatchSelectedRole,
        // derived
        FileNameRole,
        SuggestedNameRole,
        DestinationNameRole,
        HasChangesRole,
        CanCommitRole,
        MissingFieldsRole,
        IsLongTrackRole,
        HasDuplicateWarningRole,
        NeedsAttentionRole,
        HasSelectedCoverRole,
        SelectedCoverContextRole,
        CoverContextsRole,
        CoverSourcesRole,
        SelectedCoverSourceRole,
        OriginalArtworkSourceRole,
        LastRole = OriginalArtworkSourceRole,
    };
    Q_ENUM(Role)

    explicit ArtworkCandidateListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_cards.size()); }
    const QList<ArtworkCandidate> &cards() const { return m_cards; }
    const ArtworkCandidate &at(int row) const { return m_cards.at(row); }

    // Row of the card with this id, or -1.
    Q_INVOKABLE int indexOf(const QUuid &id) const;
    bool contains(const QUuid &id) const { return indexOf(id) >= 0; }
    // A copy of the card with this id.
    std::optional<ArtworkCandidate> card(const QUuid &id) const;
    // Edits the card with this id in place and announces the roles that
    // changed. The id and the source file stay whatever `edit` does. Returns
    // false (and calls nothing) when no card has the id.
    bool update(const QUuid &id, const std::function<void(ArtworkCandidate &)> &edit);
    // The same for every card, in list order, announced as one batch.
    void updateEach(const std::function<void(ArtworkCandidate &)> &edit);
    // Runs `edits` and announces the update() calls inside it together at its
    // end: one dataChanged per run of neighbouring rows whose changed roles
    // are the same (still only the roles whose values changed), and one
    // edited(). Insertions and removals inside it are announced at once, the
    // edits before them first. Batches may nest; the outermost one announces.
    void batch(const std::function<void()> &edits);
    // Inserts the cards, in their order, before all existing cards.
    void insertAtTop(const QList<ArtworkCandidate> &cards);
    // Removes the card with this id; false when there is none.
    bool remove(const QUuid &id);
    // Removes every card the predicate holds for; returns how many.
    qint64 removeIf(const std::function<bool(const ArtworkCandidate &)> &predicate);
    // Replaces the whole list (resets the model).
    void setCards(const QList<ArtworkCandidate> &cards);
    void clear() { setCards({}); }

    // QML's way to edit one field: the role's name and the new value. Only
    // the editable fields are accepted (see setData).
    Q_INVOKABLE bool setField(int row, const QString &roleName, const QVariant &value);

    // The value a role shows for a card.
    QVariant roleValue(const ArtworkCandidate &card, int role) const;
    static QString lookupStateName(ArtworkLookupState state);

signals:
    void countChanged();
    // Emitted after every change of any kind.
    void edited();

private:
    QList<int> changedRoles(const ArtworkCandidate &before, const ArtworkCandidate &after) const;
    void announce(int row, const ArtworkCandidate &before);
    void editRow(int row, const std::function<void(ArtworkCandidate &)> &edit);
    // Announces the edits of the open batch so far.
    void announcePending();
    void announceEdited();
    // Cards left the list: their covers leave the cover store (and the
    // decoded images with them), and once the list is empty the memory the
    // batch used goes back to the system.
    void releaseCovers();

    QList<ArtworkCandidate> m_cards;
    int m_batchDepth = 0;
    bool m_batchEdited = false;
    // Row -> the card as it stood when the open batch first edited it.
    std::map<int, ArtworkCandidate> m_pending;
    QTimer m_trimTimer;
};
