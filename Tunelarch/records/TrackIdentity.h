#pragma once

#include "records/Records.h"

#include <QList>
#include <QString>

// One candidate reading of a track: an artist (may be empty) and a title.
struct PossibleIdentity {
    QString artist;
    QString title;

    friend bool operator==(const PossibleIdentity &, const PossibleIdentity &) = default;
};

// Reading a track as candidate artist-and-title pairs from its tags and file
// name, and the rules built on them. Pure functions; any thread may call them.
namespace ArtworkService {

// Candidates, best first; `filename` is the file's name with its extension.
QList<PossibleIdentity> possibleIdentities(const TrackInfo &info, const QString &filename);
// The tags with a blank or noisy artist or title replaced by the first candidate.
TrackInfo cleanedTrackInfo(const TrackInfo &info, const QString &filename);
// The cleaned artist and title, empty ones left out, joined by " - ".
QString searchIdentity(const TrackInfo &info, const QString &filename);
// Order-free key shared by likely duplicates ("anna lee|night drive"). A
// part in a script normalise() keeps nothing of keeps its own letters
// ("intro|宇多田ヒカル"). Empty when neither part holds a letter, digit or
// symbol: such a key names no song.
QString duplicateIdentity(const QString &artist, const QString &title);

} // namespace ArtworkService
