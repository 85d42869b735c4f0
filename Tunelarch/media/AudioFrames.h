#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Finds the MPEG audio of an MP3 file without decoding it, the way ffmpeg
// copies it: an encoder's Xing/Info/VBRI header frame is no audio, bytes
// before the first frame are skipped as ffmpeg skips them, bytes between
// frames that do not belong to one are passed over, and the audio ends with
// the last whole frame. What follows it (padding, a frame cut short, Lyrics3,
// APE and ID3v1 tags) is no audio, and neither is a tag there that happens
// to hold bytes that read as frames.
namespace AudioFrames {

struct Count {
    qint64 frames = 0;     // audio frames, the encoder's header frame aside
    int layer = 0;         // the layer most of them have, 0 when there are none
    bool readable = false; // false when the file could not be read
    // The audio ffmpeg copies: from `start` (past the encoder's header frame
    // and the bytes it skips before the first frame) to `end`, the end of the
    // last whole frame. -1 when there is no frame.
    qint64 start = -1;
    qint64 end = -1;
    qint64 lastAt = -1; // where the last frame begins
    // Where the frames up to the last begin in step, one right after
    // another (after stray bytes, or at the first).
    qint64 lastRunAt = -1;
    // The encoder's Xing/Info/VBRI header frame before the audio, when there
    // is one, and the bytes ffmpeg skips between it and `start`: where they
    // begin and how long they are (a save puts them back before the audio).
    qint64 headerAt = -1;
    int headerLength = 0;
};

// Scans the file from byte `from` (the end of its leading ID3v2 tags) to the end.
Count count(int fd, qint64 from);

// What a file without MPEG audio frames holds after its leading tag: nothing
// but zero bytes and an ID3v1 tag (no audio at all), or other bytes.
bool holdsOnlyZeros(int fd, qint64 from);

// Where the audio of a file starts: past every ID3v2 tag at its start
// (0 when there is none). -1 when the file cannot be read.
qint64 audioStart(int fd);

// Whether the open file `copy` holds, right after its leading ID3v2 tags,
// the source's encoder header frame (when `audio` found one), then the
// source's audio as `audio` found it, byte for byte, and then exactly
// `after` up to its end. Both files are read piece by piece.
bool holdsAudioOf(int copy, int source, const Count &audio, QByteArrayView after);

} // namespace AudioFrames
