#pragma once

#include "WorkCaps.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// Test MP3 files made on the spot with the real ffmpeg (found on PATH).
// Every function blocks until the tool has finished, and fails loudly: on a
// tool failure it prints the tool's output with qWarning and returns false or
// an empty value, so a test can QVERIFY the result.
//
//     Mp3Fixtures::Spec spec;
//     spec.tags = {{"artist", "Artist"}, {"title", "Song"}};
//     spec.seconds = 2;
//     spec.picture = Mp3Fixtures::Picture{500, 500};            // JPEG, yuvj420p
//     QVERIFY(Mp3Fixtures::writeMp3(dir.filePath("a.mp3"), spec));
namespace Mp3Fixtures {

enum class PictureCodec { jpeg, png };

// An attached picture: a test pattern of the given size. JPEG pictures are
// stored as MJPEG in `pixelFormat` ("yuvj420p", "yuvj444p", ...); PNG
// pictures ignore it.
struct Picture {
    int width = 500;
    int height = 500;
    PictureCodec codec = PictureCodec::jpeg;
    QString pixelFormat = QStringLiteral("yuvj420p");
};

// How a tone is encoded: MPEG-1 (44.1, 48, 32 kHz), MPEG-2 (22.05, 24,
// 16 kHz) or MPEG-2.5 (11.025, 12, 8 kHz) layer III from ffmpeg's LAME, mono
// or two channels (joint or plain stereo), constant or variable bit rate,
// with or without the Xing/Info header frame an encoder puts first.
struct Encoding {
    int sampleRate = 44100;
    int channels = 1;
    bool jointStereo = true; // with two channels
    int bitrate = 64;        // kbit/s; 0: variable, at `vbrQuality`
    int vbrQuality = 4;
    bool encoderHeader = true;

    // "stereo 24 kHz VBR, Xing header", for row names.
    QString name() const;
    // ffmpeg's output arguments for the encoding.
    QStringList arguments() const;
};

// The forms saves are tested on: every MPEG version in mono, joint stereo
// and plain stereo, constant and variable bit rates, with and without an
// encoder header frame.
QList<Encoding> encodings();

struct Spec {
    // Written in order with "-metadata key=value" (ffmpeg maps the usual names
    // such as artist, album_artist, title, album, genre, date, comment, purl).
    QList<QPair<QString, QString>> tags;
    // ID3 TXXX frames written by hand, so the tag name reaches ffprobe in
    // exactly this spelling ("ARTIST", "Title"). Only used when not empty; the
    // file then carries these frames and none of `tags`.
    QList<QPair<QString, QString>> rawFrames;
    // With rawFrames: an APIC front cover frame holding exactly these bytes
    // (MIME type image/jpeg), whatever they are. `picture` is then ignored.
    QByteArray rawPicture;
    double seconds = 1.0; // a 440 Hz tone (and 660 Hz in a second channel)
    Encoding encoding;    // 44.1 kHz mono, 64 kbps CBR by default
    std::optional<Picture> picture; // none: no attached picture
};

// Writes an MP3 file at `path` (overwriting it). Returns false on failure.
bool writeMp3(const QString &path, const Spec &spec = {});

// Writes every file of the list, a few ffmpeg runs side by side; false when
// any of them failed. For the fixtures a test binary makes once (in
// initTestCase) and then copies for each test: every ffmpeg start is slow.
bool writeMp3s(const QList<QPair<QString, Spec>> &files);

// The audio of a tone in that encoding, without any tag ("-id3v2_version
// 0"); empty on failure.
QByteArray untaggedAudio(double seconds, const Encoding &encoding = {});

// The same for each encoding, a few ffmpeg runs side by side; an empty
// list when any of them failed.
QList<QByteArray> untaggedAudios(double seconds, const QList<Encoding> &encodings);

// A folder of `count` alike tracks, "Track 1.mp3" to "Track <count>.mp3": one
// tagged file with a cover, written once and copied. False on failure.
bool writeTrackCopies(const QString &folder, int count);

// Writes a file of text bytes that no media tool can read ("a garbage .mp3").
bool writeGarbage(const QString &path);

// The bytes of a still picture as `picture` describes it (JPEG or PNG).
QByteArray image(const Picture &picture);

// The MD5 of the file's first audio stream, copied out without decoding
// (ffmpeg "-f md5"), e.g. "MD5=3b5d...". Empty on failure.
QString audioStreamMd5(const QString &path);

// The number of samples (per channel) ffmpeg decodes from the file's first
// audio stream, after the encoder delay and padding its header names are
// taken off; -1 on failure.
qint64 decodedSamples(const QString &path);

// Where ffprobe finds each audio frame of the file: its offset and size, in
// order (the encoder's header frame is none). Empty on failure.
QList<QPair<qint64, qint64>> audioFrames(const QString &path);

// ffprobe's JSON of every stream (with dispositions and stream tags) and of
// the format (with its tags) of the file; empty on failure.
QJsonObject probe(const QString &path);

// The bytes of the first attached picture (ffmpeg "-map 0:v:0 -c copy");
// empty when there is none.
QByteArray attachedPicture(const QString &path);

// Runs a tool found on PATH with stdin closed; returns its exit status (-1 when
// it could not be started or did not end within `capMs`, when it is killed)
// and puts stdout in `output` when given.
int runTool(const QString &tool, const QStringList &arguments, QByteArray *output = nullptr,
            int capMs = WorkCaps::toolStarts(1).ms());

} // namespace Mp3Fixtures
