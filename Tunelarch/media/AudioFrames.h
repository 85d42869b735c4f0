#pragma once

#include <QtGlobal>

// Counts the MPEG audio frames of an MP3 file without decoding them, the way a
// demuxer sees them: an encoder's Xing/Info/VBRI header frame is not audio,
// bytes that do not belong to a frame are skipped, and a frame cut short by
// the end of the file does not count. Copying a file's audio stream keeps this
// count; a copy that lost its last bytes has fewer.
namespace AudioFrames {

struct Count {
    qint64 frames = 0;  // complete audio frames
    qint64 samples = 0; // their samples per channel
    int sampleRate = 0; // of the first frame, 0 when there is none
    int samplesPerFrame = 0;
    int layer = 0;         // of the first frame, 0 when there is none
    bool readable = false; // false when the file could not be read
    // Where the first frame (the encoder's header frame when there is one)
    // starts and where the last complete frame ends: the bytes after `end`
    // (padding, Lyrics3, APE and ID3v1 tags, a frame cut short) are no audio.
    // -1 when there is no frame.
    qint64 start = -1;
    qint64 end = -1;
    qint64 frameBytes = 0; // bytes of the counted audio frames
    // The encoder's Xing/Info/VBRI header frame, when the audio starts with
    // one: where it is and how long.
    qint64 headerAt = -1;
    int headerLength = 0;
};

// Scans the file from byte `from` (the end of its leading ID3v2 tag) to the end.
Count count(int fd, qint64 from);

// What a file without MPEG audio frames holds after its leading tag: nothing
// but zero bytes and an ID3v1 tag (no audio at all), or other bytes.
bool holdsOnlyZeros(int fd, qint64 from);

// Where the audio of a file starts: past every ID3v2 tag at its start
// (0 when there is none). -1 when the file cannot be read.
qint64 audioStart(int fd);

// Whether two counts stand for the same audio: the same number of complete
// frames, or lengths within one frame of each other.
bool sameAudio(const Count &source, const Count &copy);

} // namespace AudioFrames
