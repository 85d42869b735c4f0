#pragma once

#include <QByteArray>
#include <QString>

// The end-tag handling of a save under arbitrary bytes: a real encoder's
// audio with some of its last frames' contents overwritten (never a frame
// header), stray bytes before it and anything after it, as the input
// describes. What must hold, whatever the bytes:
//  - no byte of the encoder's audio changes: the save copies the audio from
//    a start at or before its first frame, keeps its encoder header (as the
//    header or as audio), and rewrites tags only after the audio found;
//  - the audio found ends no earlier than ffmpeg's demuxer ends it, and
//    the demuxer reads the same frames in the saved file, every one (or,
//    where the new end tags read as one more frame, the save refuses the
//    file);
//  - a tag that lies wholly after the encoder's audio is no audio unless the
//    demuxer reads frames in it, and the tags the save rewrites lie after
//    the audio found;
//  - the new file's audio is found where the source's was (or reaching
//    further, which only keeps a later save off its tags), its end tags read
//    with TagLib as the save expects, and a second save of the same values
//    writes the same bytes.
// The fuzz target (tests/fuzz) and the replay of its corpus (a CTest test)
// both run it.
//
// Input: a byte choosing the encoder's audio, a byte of flags (bit 0: an
// ID3v2 tag first; bit 1: the stray bytes go before its last frame), a byte
// giving the length of the stray bytes before the audio, two bytes (little-endian) giving the length of the bytes written over
// the last frames' contents, then those stray bytes, those contents, and the
// bytes after the audio.
namespace FileEndCheck {

// Makes the encoders' audio (ffmpeg and ffprobe on PATH); false when it
// cannot. Called once, before check().
bool prepare();

// The file the input describes.
QByteArray fileOf(const QByteArray &input);

// Empty when everything holds, else what did not.
QString check(const QByteArray &input);

} // namespace FileEndCheck
