#include "FileEndCheck.h"
#include "ProbedFrames.h"

#include "media/AudioFrames.h"
#include "media/TrailingTags.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/mman.h>
#include <unistd.h>

namespace FileEndCheck {

namespace {

struct Base {
    QByteArray bytes;
    QList<QPair<qint64, qint64>> frames; // where ffprobe finds the audio frames: offset and size
    qint64 headerLength = 0;             // the encoder's header frame before them
};

QList<Base> &bases()
{
    static QList<Base> list;
    return list;
}

// Runs a tool found on PATH to its end; its output, or nothing on failure.
std::optional<QByteArray> run(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool, arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<Base> made(const QString &path, const QStringList &encoding)
{
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("aevalsrc=sin(440*2*PI*t)|0.5*sin(660*2*PI*t):s=44100:d=0.4")};
    arguments += encoding;
    arguments += {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-id3v2_version"),
                  QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("mp3"), path};
    if (!run(QStringLiteral("ffmpeg"), arguments))
        return std::nullopt;
    const std::optional<QByteArray> packets =
        run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                       QStringLiteral("packet=pos,size"), QStringLiteral("-of"),
                                       QStringLiteral("compact"), path});
    QFile file(path);
    if (!packets || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Base base{file.readAll(), probedFrames(*packets), 0};
    if (base.frames.size() < 4 || base.frames.last().first + base.frames.last().second != base.bytes.size())
        return std::nullopt;
    base.headerLength = base.frames.first().first;
    return base;
}

// An open file in memory holding `bytes`; -1 on failure.
int memoryFile(const QByteArray &bytes)
{
    const int fd = ::memfd_create("file-end", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Closing {
    int fd;
    ~Closing()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

const QByteArray &oldTag()
{
    // An ID3v2.3 tag holding a title.
    static const QByteArray tag = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x15TIT2\x00\x00\x00\x0b\x00\x00\x00", 21)
        + "Old Title!";
    return tag;
}

struct Layout {
    const Base *base = nullptr;
    QByteArray file;
    qint64 audioAt = 0; // where the encoder's audio (its header frame first) begins in the file
    qint64 strayBeforeLast = 0; // bytes between its last two frames
};

Layout layoutOf(const QByteArray &input)
{
    Layout out;
    if (bases().isEmpty())
        return out;
    const auto byte = [&](int i) { return i < input.size() ? uchar(input.at(i)) : uchar(0); };
    out.base = &bases().at(byte(0) % bases().size());
    const bool tagged = byte(1) & 1;
    const qsizetype leadLength = byte(2);
    const qsizetype overlayLength = byte(3) | byte(4) << 8;
    const QByteArray lead = input.mid(5, leadLength);
    const QByteArray overlay = input.mid(5 + lead.size(), overlayLength);
    const QByteArray tail = input.mid(5 + lead.size() + overlay.size());
    // The overlay goes over the contents of the last frames, from the end
    // back, never over a header.
    QByteArray audio = out.base->bytes;
    qsizetype k = 0;
    for (auto it = out.base->frames.crbegin(); it != out.base->frames.crend() && k < overlay.size(); ++it)
        for (qint64 at = it->first + it->second - 1; at >= it->first + 4 && k < overlay.size(); --at)
            audio[at] = overlay.at(overlay.size() - 1 - k++);
    const QByteArray tag = tagged ? oldTag() : QByteArray();
    if (byte(1) & 2) {
        // The stray bytes before the last frame instead.
        const qint64 last = out.base->frames.last().first;
        out.file = tag + audio.left(last) + lead + audio.mid(last) + tail;
        out.audioAt = tag.size();
        out.strayBeforeLast = lead.size();
    } else {
        out.file = tag + lead + audio + tail;
        out.audioAt = tag.size() + lead.size();
    }
    return out;
}

} // namespace

bool prepare()
{
    if (!bases().isEmpty())
        return true;
    QTemporaryDir dir;
    const QList<QStringList> encodings{
        {"-ac", "1", "-ar", "44100", "-b:a", "64k"},
        {"-ac", "2", "-ar", "44100", "-b:a", "128k"},
        {"-ac", "2", "-ar", "44100", "-q:a", "4", "-joint_stereo", "0"},
        {"-ac", "1", "-ar", "22050", "-b:a", "32k"},
        {"-ac", "2", "-ar", "8000", "-q:a", "6"},
        {"-ac", "2", "-ar", "48000", "-b:a", "160k", "-write_xing", "0"},
    };
    for (const QStringList &encoding : encodings) {
        const std::optional<Base> base = made(dir.filePath(QStringLiteral("%1.mp3").arg(bases().size())), encoding);
        if (!base) {
            bases().clear();
            return false;
        }
        bases().append(*base);
    }
    return true;
}

QByteArray fileOf(const QByteArray &input)
{
    return layoutOf(input).file;
}

QString check(const QByteArray &input)
{
    const Layout layout = layoutOf(input);
    if (!layout.base)
        return QStringLiteral("no audio to check with (prepare() first)");
    const Base &base = *layout.base;
    const Closing source{memoryFile(layout.file)};
    if (source.fd < 0)
        return QStringLiteral("cannot make the file");
    // Stray bytes that read as ID3v2 tags are tags to every reader: the
    // encoder's audio is not where this check expects it.
    const qint64 from = AudioFrames::audioStart(source.fd);
    if (from != (input.size() > 1 && (input.at(1) & 1) ? oldTag().size() : 0))
        return QString();

    const AudioFrames::Count audio = AudioFrames::count(source.fd, from);
    const AudioFrames::Demuxed decoder = AudioFrames::demuxed(source.fd, from);
    const QList<TrailingTags::Block> tags = TrailingTags::locate(source.fd, from);
    const qint64 first = layout.audioAt + base.frames.first().first;
    qint64 last = layout.audioAt + base.bytes.size() + layout.strayBeforeLast;
    // A last frame after stray bytes that begins inside what reads as a tag
    // at the end is that tag's (as a frame an ID3v1 tag's bytes hold),
    // unless ffmpeg's demuxer reads it as a frame.
    const qint64 tagsStart = tags.isEmpty() ? layout.file.size() : tags.first().start;
    if (layout.strayBeforeLast > 0 && last - base.frames.last().second >= tagsStart && decoder.end < last)
        last -= base.frames.last().second + layout.strayBeforeLast;
    const auto described = [&](const QString &what) {
        return what + QStringLiteral(" (audio found from %1 to %2, header at %3; the encoder's from %4 to %5)")
                          .arg(audio.start).arg(audio.end).arg(audio.headerAt).arg(first).arg(last);
    };
    if (!audio.readable || audio.frames == 0)
        return described(QStringLiteral("no audio found"));
    if (!audio.demuxed || !decoder.read)
        return described(QStringLiteral("ffmpeg's demuxer could not read the file"));
    if (audio.end < decoder.end)
        return described(QStringLiteral("the audio found ends before ffmpeg's demuxer ends it, at %1").arg(decoder.end));
    // The save keeps the header and what follows it up to the start ffmpeg
    // copies from, and everything from there on: the encoder's header and
    // first frames among it.
    const qint64 keptFrom = audio.headerAt >= 0 ? audio.headerAt : audio.start;
    if (keptFrom > layout.audioAt || (audio.headerAt >= 0 && audio.headerAt + audio.headerLength != audio.start))
        return described(QStringLiteral("the save leaves the encoder's header or first frames out"));
    // A tag that lies wholly after the encoder's audio is no audio, whatever
    // its bytes read as, unless ffmpeg's demuxer reads frames in it: no
    // frames found out of step begin inside it (ones in step with frames
    // before it, or one that begins before it, may run into it).
    for (const TrailingTags::Block &block : tags)
        if (block.start >= last && audio.end > block.start && audio.lastRunAt >= block.start
            && decoder.end <= block.start)
            return described(QStringLiteral("a tag after the audio, from %1 to %2, is taken for audio")
                                 .arg(block.start).arg(block.end));
    // The save copies the audio found and rewrites only after it: none of
    // the encoder's bytes changes.
    const TrailingTags::Changes changes{{"TITLE", "New Title"}, {"ARTIST", "New Artist"}, {"ALBUM", "New Album"},
                                        {"ALBUMARTIST", "New AA"}, {"GENRE", "Jazz"}, {"DATE", "2024"}};
    const std::optional<TrailingTags::End> end = TrailingTags::rewrittenEnd(source.fd, audio.end, changes);
    if (!end)
        return described(QStringLiteral("the end could not be rewritten"));
    const QByteArray saved = layout.file.left(audio.end) + end->bytes;
    if (saved.mid(first, last - first) != layout.file.mid(first, last - first))
        return described(QStringLiteral("the save changes bytes of the encoder's audio"));
    const Closing copy{memoryFile(saved)};
    if (copy.fd < 0)
        return QStringLiteral("cannot make the new file");
    // Nothing the demuxer reads as a frame changes, to the end of the file.
    // Where the new values make bytes after the audio read as one more frame
    // (a frame header there whose length now ends with the file), the save
    // refuses the file (CommitCheck) and writes nothing; any other
    // difference is a frame of the audio changed or lost.
    const std::optional<bool> alike = AudioFrames::sameDemuxedFrames(source.fd, from, copy.fd, from);
    if (!alike)
        return described(QStringLiteral("ffmpeg's demuxer cannot read the new file"));
    if (!*alike && AudioFrames::demuxed(copy.fd, from).frames > decoder.frames)
        return QString();
    if (!*alike)
        return described(QStringLiteral("ffmpeg's demuxer reads other frames in the new file"));
    const AudioFrames::Count again = AudioFrames::count(copy.fd, from);
    // (Finding more audio there would only keep a later save off its tags.)
    if (again.start != audio.start || again.end < audio.end || again.headerAt != audio.headerAt)
        return described(QStringLiteral("the new file's audio is found from %1 to %2, header at %3")
                             .arg(again.start).arg(again.end).arg(again.headerAt));
    if (!end->bytes.isEmpty()
        && TrailingTags::values(QStringLiteral("/proc/self/fd/%1").arg(copy.fd)) != end->values)
        return described(QStringLiteral("TagLib reads the new file's end tags otherwise than the save expects"));
    const std::optional<TrailingTags::End> twice = TrailingTags::rewrittenEnd(copy.fd, audio.end, changes);
    if (!twice || twice->bytes != end->bytes)
        return described(QStringLiteral("a second save of the same values writes other bytes"));
    return QString();
}

} // namespace FileEndCheck
