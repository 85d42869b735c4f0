#pragma once

#include "records/ArtworkCandidate.h"
#include "records/Records.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// Small rules the online review shares between its files.
namespace OnlineSupport {

// The tags the review uses when a file's tags cannot be read: the file's
// name without extension as the title.
TrackInfo auditFallbackInfo(const QUrl &file);

TrackInfo tagsOf(const CoverMatch &cover);
void setTags(ArtworkCandidate &card, const TrackInfo &info);
void setTags(CoverMatch &cover, const TrackInfo &info);

// Catalogue facts laid over what is known: a field the catalogue left empty
// keeps the known value, so a tag the file had is never wiped.
TrackInfo filledFrom(const TrackInfo &known, const TrackInfo &found);
TrackInfo tagsOf(const MetadataMatch &match);

CoverMatch coverWithTags(const QByteArray &data, const QString &sourceContext, const TrackInfo &info);

// The file's name without its extension.
QString fileStem(const QUrl &file);

} // namespace OnlineSupport
