#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

// The verdict on a picture embedded in a file.
struct ArtworkHealth {
    // The file does not carry a cover in the output format (a JPEG between
    // 400 and 1200 on a side, square within 4 %, stored as 4:2:0 MJPEG), so a
    // commit should write a new one.
    bool requiresRewrite = false;
    // There is no usable picture: none, undecodable, shorter side below 400,
    // or not square. Another image must be found.
    bool needsReplacement = false;

    friend bool operator==(const ArtworkHealth &, const ArtworkHealth &) = default;
};

namespace ArtworkService {

// The largest embedded picture accepted, in bytes (15 MiB).
constexpr qint64 largestArtworkBytes = 15728640;

// The bytes of the file's first embedded picture as stored, or nothing when
// there is none, ffmpeg is missing or fails, or the bytes are empty, larger
// than largestArtworkBytes or not a decodable image. Never throws.
std::optional<QByteArray> embeddedArtwork(const QUrl &file);

// Judges `artwork` (the bytes embeddedArtwork() gave for `file`); the stream
// test asks ffprobe about the file itself. Never throws.
ArtworkHealth artworkHealth(const QUrl &file, const std::optional<QByteArray> &artwork);

} // namespace ArtworkService
