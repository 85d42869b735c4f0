/*
 * Makes MP3 test files and inspects them by running ffmpeg and ffprobe as child processes. Each
 * tool run goes through runToEnd, which starts the process and waits under a time cap; runTool
 * adds the exit-status check, a warning on failure and stdout capture. writeMp3 builds one ffmpeg
 * command from a Spec in a fixed order: tone input, optional picture input, stream maps and
 * picture encoding, audio encoding, then tags. With raw frames it writes untagged audio instead
 * and puts a hand-built ID3v2.4 tag in front of it. The batch helpers run up to four ffmpeg jobs
 * at once, and the inspectors return an empty value or -1 when a tool fails.
 */
#include "Mp3Fixtures.h"

#include "Id3Fixtures.h"
#include "ProbedFrames.h"
#include "WorkCaps.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QJsonDocument>
#include <QProcess>
#include <QtDebug>

namespace Mp3Fixtures {

namespace {

QStringList pictureSource(const Picture &picture)
{
    // At r=25 a source lasting d=0.04 s holds exactly one frame, so the pattern yields a single
    // still.
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=s=%1x%2:d=0.04:r=25").arg(picture.width).arg(picture.height)};
}

QStringList pictureEncoding(const Picture &picture)
{
    // PNG is always written as rgb24 and ignores `pixelFormat`; JPEG becomes MJPEG in the
    // picture's pixel format at quality scale 3.
    if (picture.codec == PictureCodec::png)
        return {QStringLiteral("-c:v"), QStringLiteral("png"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24")};
    return {QStringLiteral("-c:v"), QStringLiteral("mjpeg"), QStringLiteral("-pix_fmt"), picture.pixelFormat,
            QStringLiteral("-q:v"), QStringLiteral("3")};
}

// An ID3v2.4 tag of UTF-8 TXXX frames and an optional front cover.
QByteArray rawTag(const QList<QPair<QString, QString>> &frames, const QByteArray &picture)
{
    // Frames keep the order of `frames`, and the cover, when given, comes last.
    QList<Id3Fixtures::RawFrame> raw;
    for (const auto &[name, value] : frames)
        raw.append(Id3Fixtures::userText(name, {value}));
    if (!picture.isEmpty())
        raw.append({"APIC", QByteArray("\x00image/jpeg\x00\x03\x00", 14) + picture});
    return Id3Fixtures::tagV24(raw);
}

} // namespace

namespace {

// Starts the tool and waits for its end, at most `capMs`; a tool that
// outlives the cap is killed and counts as failed.
bool runToEnd(QProcess &process, const QString &tool, const QStringList &arguments, int capMs)
{
    // With stdin on the null device, the tool can never block waiting for input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool, arguments);
    // Each wait gets the full `capMs`, so with the wait after a kill a run can take up to about
    // three caps in all.
    if (!process.waitForStarted(capMs)) {
        qWarning().noquote() << "could not start" << tool << process.errorString();
        return false;
    }
    if (!process.waitForFinished(capMs)) {
        qWarning().noquote() << tool << arguments.join(QLatin1Char(' ')) << "did not end within" << capMs << "ms";
        // Waits after the kill so the child has ended before this returns false.
        process.kill();
        process.waitForFinished(capMs);
        return false;
    }
    return true;
}

// How long ffmpeg may take to make a file: its start, the sound (encoded in
// far less time than it lasts) and the picture, whose encoding grows with its
// pixels (a 6000 x 6000 PNG takes many seconds on a busy machine).
int encodingCapMs(double seconds, const std::optional<Picture> &picture)
{
    // For example, a 6000 x 6000 picture is 36 megapixels and adds 72000 ms to the pause, while a
    // 1 s tone with no picture adds 1000 ms, both on top of one tool start.
    const double megapixels = picture ? double(picture->width) * picture->height / 1e6 : 0;
    return WorkCaps::toolStarts(1).pausesMs(int(seconds * 1000 + megapixels * 2000)).ms();
}

} // namespace

int runTool(const QString &tool, const QStringList &arguments, QByteArray *output, int capMs)
{
    QProcess process;
    if (!runToEnd(process, tool, arguments, capMs))
        return -1;
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    // A crash counts as -1, whatever exit code QProcess reports.
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (status != 0)
        qWarning().noquote() << tool << arguments.join(QLatin1Char(' ')) << "failed:" << QString::fromUtf8(err);
    // `output` is filled even when the status is not 0, but not when the run failed or timed out.
    if (output)
        *output = out;
    return status;
}

QString Encoding::name() const
{
    // For example, {24000, 2, true, 0, 4, true} gives "joint stereo 24 kHz VBR, Xing header", and
    // 22050 prints as "22.05". A constant bit rate names the header "Info header".
    const QString mode = channels == 1 ? QStringLiteral("mono") : jointStereo ? QStringLiteral("joint stereo")
                                                                             : QStringLiteral("stereo");
    const QString rate = bitrate > 0 ? QStringLiteral("CBR %1 kbit/s").arg(bitrate) : QStringLiteral("VBR");
    const QString header = !encoderHeader ? QStringLiteral("no encoder header")
        : bitrate > 0                     ? QStringLiteral("Info header")
                                          : QStringLiteral("Xing header");
    return QStringLiteral("%1 %2 kHz %3, %4").arg(mode, QString::number(sampleRate / 1000.0), rate, header);
}

QStringList Encoding::arguments() const
{
    // The defaults give "-ac 1 -ar 44100 -c:a libmp3lame -b:a 64k -write_xing 1".
    QStringList out{QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-ar"), QString::number(sampleRate),
                    QStringLiteral("-c:a"), QStringLiteral("libmp3lame")};
    if (bitrate > 0)
        out += {QStringLiteral("-b:a"), QStringLiteral("%1k").arg(bitrate)};
    else
        out += {QStringLiteral("-q:a"), QString::number(vbrQuality)};
    // The joint-stereo switch is passed only for two channels, so mono rows ignore `jointStereo`.
    if (channels == 2)
        out += {QStringLiteral("-joint_stereo"), jointStereo ? QStringLiteral("1") : QStringLiteral("0")};
    out += {QStringLiteral("-write_xing"), encoderHeader ? QStringLiteral("1") : QStringLiteral("0")};
    return out;
}

// Columns follow the order of Encoding's fields. A bit rate of 0 makes a row VBR at its quality
// value, and a false last column leaves out the Xing/Info frame.
QList<Encoding> encodings()
{
    //         rate   ch  joint  kbit/s  q  header
    return {
        {44100, 1, true, 64, 4, true},   // MPEG-1
        {44100, 2, true, 128, 4, true},
        {44100, 2, false, 0, 4, true},
        {48000, 2, true, 0, 2, false},
        {32000, 1, true, 0, 6, true},
        {22050, 1, true, 32, 4, true},   // MPEG-2
        {24000, 2, true, 0, 4, true},
        {16000, 2, false, 48, 4, false},
        {22050, 1, true, 0, 5, false},
        {11025, 1, true, 16, 4, true},   // MPEG-2.5
        {12000, 2, true, 0, 5, true},
        {8000, 1, true, 8, 4, false},
        {8000, 2, false, 0, 6, true},
    };
}

namespace {

// A tone of `seconds` in one channel, or two tones in two.
QStringList toneSource(double seconds, const Encoding &encoding)
{
    // aevalsrc separates channel expressions with '|', so the second channel gets a 660 Hz tone at
    // half amplitude.
    const QString tone = encoding.channels == 1 ? QStringLiteral("sin(440*2*PI*t)")
                                                : QStringLiteral("sin(440*2*PI*t)|0.5*sin(660*2*PI*t)");
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("aevalsrc=%1:s=%2:d=%3").arg(tone).arg(encoding.sampleRate).arg(seconds)};
}

} // namespace

QByteArray untaggedAudio(double seconds, const Encoding &encoding)
{
    // The temporary folder and its file are removed when `dir` goes out of scope, after the bytes
    // have been read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audio.mp3"));
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"), QStringLiteral("-y")};
    args += toneSource(seconds, encoding);
    args += encoding.arguments();
    // No ID3v2 tag and no metadata copied from the input, so the bytes are bare MPEG frames.
    args += {QStringLiteral("-id3v2_version"), QStringLiteral("0"), QStringLiteral("-map_metadata"),
             QStringLiteral("-1"), QStringLiteral("-f"), QStringLiteral("mp3"), path};
    if (runTool(QStringLiteral("ffmpeg"), args, nullptr, encodingCapMs(seconds, std::nullopt)) != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> untaggedAudios(double seconds, const QList<Encoding> &list)
{
    QThreadPool pool;
    // blockingMapped returns results in the order of `list`, whatever order the jobs finish in.
    pool.setMaxThreadCount(4);
    const QList<QByteArray> out = QtConcurrent::blockingMapped(
        &pool, list, [seconds](const Encoding &encoding) { return untaggedAudio(seconds, encoding); });
    // A single empty result means one encoding failed, and then the whole list is dropped.
    return out.contains(QByteArray()) ? QList<QByteArray>() : out;
}

bool writeMp3(const QString &path, const Spec &spec)
{
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"), QStringLiteral("-y")};
    args += toneSource(spec.seconds, spec.encoding);
    // Raw frames take precedence: the generated picture is suppressed and `tags` are not written.
    const bool raw = !spec.rawFrames.isEmpty();
    const std::optional<Picture> picture = raw ? std::nullopt : spec.picture;
    if (picture)
        args += pictureSource(*picture);
    // With explicit maps, only the tone and, when present, the single picture frame reach the
    // output.
    args += {QStringLiteral("-map"), QStringLiteral("0:a")};
    if (picture) {
        args += {QStringLiteral("-map"), QStringLiteral("1:v"), QStringLiteral("-frames:v"), QStringLiteral("1")};
        args += pictureEncoding(*picture);
        // Marks the video stream as an attached picture, so the mp3 muxer stores it as cover art
        // rather than as video.
        args += {QStringLiteral("-disposition:v:0"), QStringLiteral("attached_pic")};
    }
    args += spec.encoding.arguments();
    if (raw) {
        args += {QStringLiteral("-id3v2_version"), QStringLiteral("0"), QStringLiteral("-map_metadata"),
                 QStringLiteral("-1")};
    } else {
        for (const auto &[key, value] : spec.tags)
            args += {QStringLiteral("-metadata"), key + QLatin1Char('=') + value};
    }
    args += {QStringLiteral("-f"), QStringLiteral("mp3"), path};
    // Under raw frames `picture` is empty, so `rawPicture`, which is never encoded, does not
    // lengthen the cap.
    if (runTool(QStringLiteral("ffmpeg"), args, nullptr, encodingCapMs(spec.seconds, picture)) != 0)
        return false;
    if (!raw)
        return true;
    // ffmpeg wrote no ID3v2 tag here, so the file is read whole and rewritten with the new tag in
    // front of the audio.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray audio = file.readAll();
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(rawTag(spec.rawFrames, spec.rawPicture) + audio) > 0;
}

bool writeTrackCopies(const QString &folder, int count)
{
    // Default Spec: a 1 s tone at 44.1 kHz mono, 64 kbit/s CBR, with a 500 x 500 JPEG cover.
    Spec spec;
    spec.tags = {{"artist", "Artist"}, {"title", "Title"}};
    spec.picture = Picture{};
    const QString first = folder + QStringLiteral("/Track 1.mp3");
    if (!writeMp3(first, spec))
        return false;
    // QFile::copy does not overwrite, so an existing "Track N.mp3" makes this fail. A `count` of 1
    // or less writes only the first track.
    for (int i = 2; i <= count; ++i)
        if (!QFile::copy(first, folder + QStringLiteral("/Track %1.mp3").arg(i)))
            return false;
    return true;
}

bool writeMp3s(const QList<QPair<QString, Spec>> &files)
{
    // Four at once: the machine is shared with other work.
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    const QList<bool> written = QtConcurrent::blockingMapped(
        &pool, files, [](const QPair<QString, Spec> &file) { return writeMp3(file.first, file.second); });
    // An empty list counts as success.
    return !written.contains(false);
}

bool writeGarbage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text.append("This is not audio, only words in a file that ends in .mp3.\n");
    // Succeeds only when the whole text was written.
    return file.write(text) == text.size();
}

QByteArray image(const Picture &picture)
{
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error")};
    args += pictureSource(picture);
    args += {QStringLiteral("-frames:v"), QStringLiteral("1")};
    args += pictureEncoding(picture);
    // image2pipe to pipe:1 sends the image bytes to stdout, where runTool captures them; no file
    // is written.
    args += {QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("pipe:1")};
    QByteArray out;
    // With 0 seconds of sound, the cap grows only with the picture's pixels.
    return runTool(QStringLiteral("ffmpeg"), args, &out, encodingCapMs(0, picture)) == 0 ? out : QByteArray();
}

QString audioStreamMd5(const QString &path)
{
    QByteArray out;
    // "-c copy" hashes the stored packets, not decoded samples, so the MD5 changes only when the
    // audio bytes themselves change. It runs under the default cap.
    if (runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                 QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                 QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("md5"),
                 QStringLiteral("-")},
                &out)
        != 0)
        return QString();
    return QString::fromUtf8(out).trimmed();
}

qint64 decodedSamples(const QString &path)
{
    QByteArray out;
    // The audio is downmixed to one channel of 16-bit samples, so each sample per channel is 2
    // bytes. For example, 88200 bytes of output give 44100.
    if (runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                 QStringLiteral("quiet"), QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                 QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("s16le"),
                 QStringLiteral("-")},
                &out)
        != 0)
        return -1;
    return out.size() / 2;
}

QList<QPair<qint64, qint64>> audioFrames(const QString &path)
{
    QByteArray out;
    if (runTool(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("packet=pos,size"), QStringLiteral("-of"),
                 QStringLiteral("compact"), path},
                &out)
        != 0)
        return {};
    return probedFrames(out);
}

QJsonObject probe(const QString &path)
{
    QByteArray out;
    if (runTool(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                 QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path},
                &out)
        != 0)
        return {};
    // Output that is not a JSON object yields an empty object.
    return QJsonDocument::fromJson(out).object();
}

QByteArray attachedPicture(const QString &path)
{
    QByteArray out;
    // Runs the tool through runToEnd instead of runTool, so a file with no picture, which makes
    // ffmpeg exit with an error, prints no warning.
    QProcess process;
    if (!runToEnd(process, QStringLiteral("ffmpeg"),
                  {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                   QStringLiteral("quiet"), QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                   QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("image2pipe"),
                   QStringLiteral("pipe:1")},
                  WorkCaps::toolStarts(1).ms()))
        return {};
    out = process.readAllStandardOutput();
    // Output is kept only on a normal exit with code 0; a crash or an error gives empty bytes.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? out : QByteArray();
}

} // namespace Mp3Fixtures
