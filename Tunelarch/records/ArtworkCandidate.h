#pragma once

#include "records/Records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

// One review card: one value per MP3 file in the review list. Build it with
// designated initialisers in field order, e.g.
//   ArtworkCandidate{.sourceURL = url, .customName = name, .title = stem};
// `id` is made fresh for every new card and travels with its copies.
struct ArtworkCandidate {
    QUuid id = QUuid::createUuid();
    QUrl sourceURL;
    QList<CoverMatch> covers;
    qint64 selectedCoverIndex = 0;
    FilenameChoice filenameChoice = FilenameChoice::suggested;
    QString customName;
    bool updateTags = true;
    QString artist;
    QString title;
    QString album;
    QString albumArtist;
    QString genre;
    QString releaseDate;
    ArtworkLookupState lookupState = ArtworkLookupState::pending;
    QString lookupMessage = QStringLiteral("Waiting to search");
    QString manualArtworkStatus;
    std::optional<TrackInfo> originalInfo;
    std::optional<QByteArray> originalArtwork;
    bool artworkRequiresRewrite = false;
    bool processed = false;
    double duration = 0;
    qint64 fileSize = 0;
    qint64 bitrate = 0;
    qint64 sampleRate = 0;
    QString codec;
    qint64 bitDepth = 0;
    QString fileDigest;
    bool artworkMissing = false;
    bool artworkIncompatible = false;
    bool filenameNeedsCleaning = false;
    QString duplicateGroup;
    std::optional<DuplicateKind> duplicateKind;
    bool duplicateIgnored = false;
    bool batchSelected = false;

    // Derived members, computed from the current fields on every call.
    std::optional<CoverMatch> selectedCover() const;
    // The chosen cover without copying it; null when there is none.
    const CoverMatch *selectedCoverPointer() const;
    // The current file name: the last path component of `sourceURL`.
    QString currentFileName() const;
    QString suggestedName() const;
    QString destinationName() const;
    bool hasChanges() const;
    bool canCommit() const;
    QStringList missingFields() const;
    bool isLongTrack() const;
    bool hasDuplicateWarning() const;
    bool needsAttention() const;
    // The six editable tag fields as a TrackInfo.
    TrackInfo trackInfo() const;

    // Chooses the cover at `index` and takes its six tag fields; an index
    // outside `covers` changes nothing.
    void selectCover(qint64 index);
};
