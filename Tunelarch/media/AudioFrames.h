#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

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
    // Whether ffmpeg's own demuxer read the file. When it could not, nothing
    // tells where a decoder ends the audio: a save cannot go on.
    bool demuxed = false;
};

// Scans the file from byte `from` (the end of its leading ID3v2 tags) to
// the end, and has ffmpeg's demuxer read it from there too: where that takes
// frames further than the scan does (after stray bytes, among bytes that
// read as a tag at the end), the audio ends where its last frame ends.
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

// ---- As ffmpeg's demuxer reads the file ----------------------------------------
// libavformat's MP3 demuxer (in this process, loaded when first needed) is
// what ffmpeg's copy and every player built on ffmpeg read. It skips the
// encoder's header frame and the bytes before the first frame, and then hands
// over one packet a frame, each holding the bytes before it that belong to no
// frame: it takes any four bytes that read as a frame header for a frame,
// without asking whether another one follows, so a header among stray bytes or
// inside what reads as a tag starts a frame all the same. What follows the
// last whole frame comes as one more packet (unless it begins with "TAG" or
// "APETAGEX"), which is no frame: it is left out here.

// Whether ffmpeg's libraries are there with everything these readings use.
bool canDemux();

struct Demuxed {
    bool read = false;  // false when the libraries are missing or could not read the file
    qint64 frames = 0;  // packets that end with a whole frame
    qint64 lastAt = -1; // where the last of those frames begins
    qint64 end = -1;    // and where it ends; -1 when there is none
};

// The demuxer's reading of the open file from byte `from` (the end of its
// leading ID3v2 tags) on.
Demuxed demuxed(int fd, qint64 from);

// Whether the demuxer reads the same frames in two open files, each from the
// end of its leading ID3v2 tags: as many packets that end with a whole frame,
// in the same order, each with the same bytes. An encoder's header frame
// before the first is no audio in either (the demuxer skips it in one file
// and may take it for a frame in the other, after stray bytes). Nothing when
// the demuxer cannot read one of them.
std::optional<bool> sameDemuxedFrames(int first, qint64 firstFrom, int second, qint64 secondFrom);

// Where the frame that ends `packet` begins, as the demuxer's parser finds
// frames: at the first bytes in it that read as a frame header, when that
// frame ends with the packet; -1 when none does (stray bytes after the last
// frame, a frame cut short by the end of the file).
qsizetype wholeFrameIn(QByteArrayView packet);

// Whether `frame` (a whole frame) is an encoder's Xing, Info or VBRI header
// frame.
bool isEncoderHeaderFrame(QByteArrayView frame);

} // namespace AudioFrames
