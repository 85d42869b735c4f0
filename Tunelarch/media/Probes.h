#pragma once

#include "records/Records.h"

#include <QHash>
#include <QString>
#include <QUrl>

// The technical facts of a file's first audio stream; 0 or empty when unknown.
struct MediaDetails {
    qint64 size = 0;       // bytes
    qint64 bitrate = 0;    // kilobits per second
    qint64 sampleRate = 0; // hertz
    QString codec;
    qint64 bitDepth = 0;   // bits per sample

    friend bool operator==(const MediaDetails &, const MediaDetails &) = default;
};

// Reading facts of one MP3 file without changing it. Each probe but the digest
// is one ffprobe run; all block the calling thread.
namespace ArtworkService {

// The six tags; an empty artist or title is filled from the file name.
// Throws TunelarchError "FFprobe is not installed." without ffprobe, the
// tool's error when the probe fails, and a TunelarchError with the JSON
// reader's description when the output is not JSON.
TrackInfo readInfo(const QUrl &file);

// The six tags as readInfo reads them, by lower-cased name, before any is
// filled from the file name; throws as readInfo does.
QHash<QString, QString> readTagTable(const QUrl &file);

// The six tags as readTagTable reads them from ffprobe's JSON answer to a
// query of a file's format tags (all of them, or those six); throws as
// readTagTable does when the answer is not JSON.
QHash<QString, QString> tagTableOf(const QString &output);

// Seconds; 0 when unknown.
double duration(const QUrl &file);

// The file's size and its first audio stream's facts; never throws.
MediaDetails mediaDetails(const QUrl &file);

// "3:25 · 44.1 kHz · MP3 · bit depth n/a · 320 kbps · 8.2 MB"; never throws.
QString technicalDetailsText(const QUrl &file);

// SHA-256 of the file's bytes as 64 lower-case hex digits; empty when the file
// cannot be opened.
QString fileDigest(const QUrl &file);

// The first YouTube watch or short link in the "purl" or "comment" tag;
// empty when there is none.
QString youtubeSourceURL(const QUrl &file);

// A byte count the way the file browser writes it: decimal units, "Zero KB",
// "1 byte", "512 bytes", "2 KB", "4.2 MB", "1.25 GB".
QString byteCountText(qint64 bytes);

} // namespace ArtworkService
