#pragma once

#include "records/TrackIdentity.h"

#include <QList>
#include <QStringList>

namespace ArtworkService {

// The keys a track is remembered under in the metadata cache and the miss
// set, one per identity in identity order: the normalised artist, "|" and the
// normalised title. Identities whose artist normalises to nothing give no key.
QStringList metadataKeys(const QList<PossibleIdentity> &identities);

} // namespace ArtworkService
