#include "media/CommitWrite.h"

#include "media/CommitMessages.h"
#include "media/Shell.h"
#include "media/TrailingTags.h"
#include "media/Writeback.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ArtworkService::Save {

QList<Id3::Frame> withoutPictures(const QList<Id3::Frame> &frames)
{
    QList<Id3::Frame> out;
    for (const Id3::Frame &frame : frames)
        if (frame.id() != "APIC")
            out.append(frame);
    return out;
}

namespace {

// ---- The ffmpeg run -----------------------------------------------------------

// Whether the save keeps nothing of ffmpeg's tag but the room it takes: no
// new values and no cover, and a source with a tag of its own, whose frames
// the save carries itself.
bool keepsOnlyTheSourceTag(const Plan &plan)
{
    return !plan.changes.withCover && !plan.changes.updateTags && plan.source.tag.version != 0;
}

// What ffmpeg reads of the source: the file up to the end of its last audio
// frame, so that what follows (padding, Lyrics3, APE and ID3v1 tags, a frame
// cut short) never becomes part of the audio it copies. Where the save keeps
// nothing of ffmpeg's tag, ffmpeg starts at the end of the source's tags
// too, which it would only read to no use, at a cost in time and memory
// that grows with their large frames (it holds private and binary data as
// escaped text, about 4 bytes a byte); it is told the input is MP3 then, as
// no tag says so any more.
QStringList ffmpegInput(const Plan &plan)
{
    const QString &path = plan.paths.target;
    const Source &source = plan.source;
    const AudioFrames::Count &audio = source.audio;
    const auto part = [&](qint64 start) {
        return QStringLiteral("subfile,,start,%1,end,%2,,:file:").arg(start).arg(audio.end) + path;
    };
    if (keepsOnlyTheSourceTag(plan))
        return {QStringLiteral("-f"), QStringLiteral("mp3"), QStringLiteral("-i"), part(source.audioStart)};
    struct stat info;
    if (audio.end < 0 || ::fstat(source.file.fd, &info) != 0 || audio.end >= qint64(info.st_size))
        return {QStringLiteral("-i"), path};
    return {QStringLiteral("-i"), part(0)};
}

// The source's picture frames come back with the rest of its tag (see
// finish), so ffmpeg copies only the audio, and no encoder header of its
// own: the source's stays.
QStringList commandLine(const Plan &plan, const QStringList &input, const QString &coverFile, const QString &output,
                        const QList<QPair<QString, QString>> &carried)
{
    const Changes &changes = plan.changes;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y")};
    args += input;
    if (plan.cover)
        args += {QStringLiteral("-i"), coverFile, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                 QStringLiteral("-map"), QStringLiteral("1:v:0"), QStringLiteral("-map_metadata"), QStringLiteral("0")};
    else
        args += {QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-map_metadata"), QStringLiteral("0")};
    args += {QStringLiteral("-write_xing"), QStringLiteral("0")};
    const auto metadata = [&](const QString &key, const QString &value) {
        args += {QStringLiteral("-metadata"), key + QLatin1Char('=') + value};
    };
    for (const auto &[key, value] : carried)
        metadata(key, argumentText(value));
    if (changes.updateTags) {
        metadata(QStringLiteral("title"), changes.title);
        metadata(QStringLiteral("artist"), changes.artist);
        metadata(QStringLiteral("album"), changes.album);
        metadata(QStringLiteral("album_artist"), changes.albumArtist);
        if (!changes.genre.isEmpty())
            metadata(QStringLiteral("genre"), changes.genre);
        if (!changes.date.isEmpty())
            metadata(QStringLiteral("date"), changes.date);
        for (const auto &id : changes.identifiers)
            metadata(id.first, id.second);
    }
    if (plan.cover)
        args += {QStringLiteral("-c:a"), QStringLiteral("copy"), QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
                 QStringLiteral("-vf"),
                 QStringLiteral("scale=500:500:force_original_aspect_ratio=increase,crop=500:500,format=yuvj420p"),
                 QStringLiteral("-q:v"), QStringLiteral("3"), QStringLiteral("-id3v2_version"), QStringLiteral("3"),
                 QStringLiteral("-metadata:s:v"), QStringLiteral("title=Album cover"), QStringLiteral("-metadata:s:v"),
                 QStringLiteral("comment=Cover (front)"), QStringLiteral("-disposition:v:0"),
                 QStringLiteral("attached_pic"), output};
    else
        args += {QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-id3v2_version"), QStringLiteral("3"),
                 output};
    return args;
}

// The system's error (an errno value) that a line of ffmpeg's ends with
// ("…: No space left on device"), or 0.
int systemErrorEnding(const QString &line)
{
    static const QList<QPair<QString, int>> endings = [] {
        QList<QPair<QString, int>> out;
        for (int code = 1; code < 134; ++code)
            out.append({QStringLiteral(": ") + description(code), code});
        return out;
    }();
    const QString trimmed = line.trimmed();
    for (const auto &[ending, code] : endings)
        if (trimmed.endsWith(ending))
            return code;
    return 0;
}

// Fails the save when ffmpeg said something about what it wrote: a line
// naming an output, or ending in an error of the system (a full disk).
void refuseComplaintAboutOutput(const QString &printed, const QStringList &outputs)
{
    const QStringList lines = printed.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty())
            continue;
        if (const int code = systemErrorEnding(line))
            throwSystemError(code);
        for (const QString &output : outputs)
            if (!output.isEmpty() && line.contains(output))
                throw TunelarchError(kToolFailed);
    }
}

// A failed ffmpeg run in plain words: the system's error it ended with, when
// that is what stopped it, else the picture or the file it could not read.
[[noreturn]] void refuseFailedRun(const Plan &plan, const QString &error, const QString &coverFile)
{
    // ffmpeg did not start at all: the error is the system's alone.
    if (systemErrorEnding(QStringLiteral(": ") + error) && !error.contains(QLatin1Char(':')))
        throw TunelarchError(QStringLiteral("FFmpeg could not be started (") + error.toLower()
                             + QStringLiteral("); nothing was changed."));
    const QString name = QFileInfo(plan.paths.source).fileName();
    switch (const int code = systemErrorEnding(error)) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
    case EIO:
    case EFBIG:
        throwSystemError(code);
    case ENOENT:
        if (!stillTheFileRead(plan.paths.target, plan.source.file.fd, plan.source.read))
            throwSystemError(code);
        throw TunelarchError(QStringLiteral("FFmpeg could not open \u201C") + name
                             + QStringLiteral("\u201D; it was left as it is."));
    default:
        break;
    }
    if (!coverFile.isEmpty() && error.contains(coverFile))
        throw TunelarchError(QStringLiteral("The new cover could not be read as a picture."));
    throw TunelarchError(undecodableMessage(name));
}

// ---- Finishing the working file -------------------------------------------------

// Whether the frames ffmpeg wrote for the save's own values hold exactly
// those values: the four main tags (absent when empty), genre and date when
// given, the identifiers, and the one 500 × 500 JPEG front cover.
bool holdsWhatWasMeant(const QList<Id3::Frame> &written, const Changes &changes)
{
    const auto framesWith = [&](const QByteArray &id) {
        QList<Id3::Frame> out;
        for (const Id3::Frame &frame : written)
            if (frame.id() == id)
                out.append(frame);
        return out;
    };
    const auto holds = [&](const QByteArray &id, const QString &value) {
        const QList<Id3::Frame> frames = framesWith(id);
        if (value.isEmpty())
            return frames.isEmpty();
        return frames.size() == 1 && Id3::textValues(frames.first()) == QStringList{value};
    };
    const auto userText = [&](const QString &description, const QString &value) {
        int found = 0;
        for (const Id3::Frame &frame : framesWith("TXXX")) {
            const QStringList values = Id3::textValues(frame);
            if (values.value(0).compare(description, Qt::CaseInsensitive) == 0) {
                if (values.size() != 2 || values.at(1) != value)
                    return false;
                ++found;
            }
        }
        return found == 1;
    };

    if (changes.updateTags) {
        if (!holds("TIT2", changes.title) || !holds("TPE1", changes.artist) || !holds("TALB", changes.album)
            || !holds("TPE2", changes.albumArtist))
            return false;
        if (!changes.genre.isEmpty() && !holds("TCON", changes.genre))
            return false;
        if (!changes.date.isEmpty()) {
            static const QRegularExpression year(QStringLiteral("^(\\d{4})"));
            const QRegularExpressionMatch m = year.match(changes.date);
            const bool dated = m.hasMatch()
                ? holds("TYER", m.captured(1)) || userText(QStringLiteral("date"), changes.date)
                : userText(QStringLiteral("date"), changes.date);
            if (!dated)
                return false;
        }
        for (const auto &id : changes.identifiers)
            if (!userText(id.first, id.second))
                return false;
    }
    if (changes.withCover) {
        const QList<Id3::Frame> pictures = framesWith("APIC");
        if (pictures.size() != 1)
            return false;
        const std::optional<Id3::Picture> picture = Id3::picture(pictures.first());
        if (!picture || picture->mimeType != "image/jpeg" || picture->type != 3
            || picture->description != QLatin1String("Album cover") || !picture->data.startsWith("\xFF\xD8"))
            return false;
        QBuffer buffer;
        buffer.setData(picture->data);
        QImageReader reader(&buffer);
        if (reader.size() != QSize(500, 500))
            return false;
    }
    return true;
}

// Puts the ID3v2.3 tag of `frames` (none when empty), and `after` right
// behind it, in place of the first `oldSize` bytes of the file, moving what
// follows as far as needed. A smaller tag fills the old room with padding.
// The tag is written frame by frame from the frames' own bytes: a frame of
// many megabytes is not copied into a rendered tag first.
void replaceLeadingTag(int fd, qint64 oldSize, const QList<Id3::Frame> &frames, const QByteArray &after)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throwSystemError(errno);
    const qint64 size = info.st_size;
    qint64 body = 0;
    for (const Id3::Frame &frame : frames)
        body += frame.bytes.size();
    qint64 padding = 0;
    qint64 delta = (frames.isEmpty() ? 0 : 10 + body) + after.size() - oldSize;
    if (delta < 0 && !frames.isEmpty()) {
        padding = -delta;
        delta = 0;
    }
    constexpr qint64 chunk = 1 << 20;
    QByteArray buffer;
    if (delta > 0) {
        buffer.resize(std::min(chunk, std::max<qint64>(size - oldSize, 1)));
        for (qint64 end = size; end > oldSize;) {
            const qint64 n = std::min<qint64>(buffer.size(), end - oldSize);
            if (!readAll(fd, buffer.data(), n, end - n) || !writeAll(fd, buffer.constData(), n, end - n + delta))
                throwSystemError(errno);
            end -= n;
        }
    } else if (delta < 0) {
        buffer.resize(std::min(chunk, std::max<qint64>(size - oldSize, 1)));
        for (qint64 start = oldSize; start < size;) {
            const qint64 n = std::min<qint64>(buffer.size(), size - start);
            if (!readAll(fd, buffer.data(), n, start) || !writeAll(fd, buffer.constData(), n, start + delta))
                throwSystemError(errno);
            start += n;
        }
        if (::ftruncate(fd, off_t(size + delta)) != 0)
            throwSystemError(errno);
    }
    // Small pieces go out together, large ones as they are.
    qint64 at = 0;
    QByteArray pending;
    const auto flush = [&] {
        if (!writeAll(fd, pending.constData(), pending.size(), at))
            throwSystemError(errno);
        at += pending.size();
        pending.clear();
    };
    const auto put = [&](const char *data, qint64 n) {
        if (n >= chunk) {
            flush();
            if (!writeAll(fd, data, n, at))
                throwSystemError(errno);
            at += n;
            return;
        }
        if (pending.size() + n > chunk)
            flush();
        pending.append(data, qsizetype(n));
    };
    if (!frames.isEmpty()) {
        const QByteArray header = Id3::v23Header(quint32(body + padding));
        put(header.constData(), header.size());
        for (const Id3::Frame &frame : frames)
            put(frame.bytes.constData(), frame.bytes.size());
        const QByteArray zeros(qsizetype(std::min<qint64>(padding, chunk)), '\0');
        for (qint64 left = padding; left > 0;) {
            const qint64 n = std::min<qint64>(left, zeros.size());
            put(zeros.constData(), n);
            left -= n;
        }
    }
    put(after.constData(), after.size());
    flush();
}

// A file's extended attributes by name, but those of the security modules
// (which label a new file by their own rules).
QMap<QByteArray, QByteArray> attributesOf(int fd)
{
    QMap<QByteArray, QByteArray> out;
    ssize_t listSize = ::flistxattr(fd, nullptr, 0);
    if (listSize <= 0)
        return out;
    QByteArray names(listSize, '\0');
    listSize = ::flistxattr(fd, names.data(), size_t(names.size()));
    if (listSize <= 0)
        return out;
    names.truncate(listSize);
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty() || name.startsWith("security."))
            continue;
        const ssize_t valueSize = ::fgetxattr(fd, name.constData(), nullptr, 0);
        if (valueSize < 0)
            continue;
        QByteArray value(valueSize, '\0');
        const ssize_t got = ::fgetxattr(fd, name.constData(), value.data(), size_t(value.size()));
        if (got >= 0)
            out.insert(name, value.left(got));
    }
    return out;
}

// The new file takes what the file system knows of the old one: owner and
// group where this process may give them, permission bits, and extended
// attributes (comments, tags and ratings of desktops, the ACL), and nothing
// the old one did not have (the ACL a folder hands its new files). Whether
// it now holds all of that.
bool carryAttributes(int from, int to)
{
    struct stat info;
    if (::fstat(from, &info) != 0)
        return false;
    if (::fchown(to, info.st_uid, info.st_gid) != 0)
        (void)::fchown(to, uid_t(-1), info.st_gid);
    const QMap<QByteArray, QByteArray> wanted = attributesOf(from);
    const QMap<QByteArray, QByteArray> had = attributesOf(to);
    for (auto it = had.cbegin(); it != had.cend(); ++it)
        if (!wanted.contains(it.key()))
            (void)::fremovexattr(to, it.key().constData());
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        if (had.value(it.key()) != it.value() || !had.contains(it.key()))
            (void)::fsetxattr(to, it.key().constData(), it.value().constData(), size_t(it.value().size()), 0);
    // Last: a change of owner takes the set-id bits away, and an ACL written
    // sets the group bits.
    ::fchmod(to, info.st_mode & 07777);

    struct stat now;
    return ::fstat(to, &now) == 0 && now.st_uid == info.st_uid && now.st_gid == info.st_gid
        && (now.st_mode & 07777) == (info.st_mode & 07777) && attributesOf(to) == wanted;
}

// The values the save writes, by the names TagLib gives them in the tags at
// the end of a file.
TrailingTags::Changes trailingChanges(const Changes &changes)
{
    TrailingTags::Changes out;
    if (!changes.updateTags)
        return out;
    out.insert(QStringLiteral("TITLE"), changes.title);
    out.insert(QStringLiteral("ARTIST"), changes.artist);
    out.insert(QStringLiteral("ALBUM"), changes.album);
    out.insert(QStringLiteral("ALBUMARTIST"), changes.albumArtist);
    if (!changes.genre.isEmpty())
        out.insert(QStringLiteral("GENRE"), changes.genre);
    if (!changes.date.isEmpty())
        out.insert(QStringLiteral("DATE"), changes.date);
    for (const auto &id : changes.identifiers)
        out.insert(id.first, id.second);
    return out;
}

// Turns ffmpeg's output into the file the save means. When ffmpeg wrote the
// frames the plan foresaw for the new values, they lead the tag in that
// order.
void finish(const Plan &plan, Written &written)
{
    const Changes &changes = plan.changes;
    const Source &source = plan.source;
    const int sourceFd = source.file.fd;
    written.file.fd = ::open(native(written.path).constData(), O_RDWR | O_CLOEXEC);
    const int fd = written.file.fd;
    if (fd < 0)
        throw TunelarchError(kToolFailed);
    // With nothing of ffmpeg's tag to keep, only the room it takes counts.
    std::optional<Id3::Tag> made;
    if (keepsOnlyTheSourceTag(plan)) {
        const qint64 room = AudioFrames::audioStart(fd);
        if (room >= 0) {
            made = Id3::Tag();
            made->version = 3;
            made->size = room;
        }
    } else {
        made = Id3::read(fd);
    }
    if (!made)
        throw TunelarchError(kToolFailed);
    QList<Id3::Frame> set;
    QList<Id3::Frame> others;
    for (const Id3::Frame &frame : made->frames) {
        // ffmpeg carries the source's user text frames that name a value the
        // save writes under another spelling ("MusicBrainz Album Id"): those
        // go with the source's.
        if (changes.sets(frame) && changes.isWrittenUserText(frame) && !changes.isDateFrame(frame)
            && !changes.isOwnIdentifier(frame))
            continue;
        (changes.sets(frame) ? set : others).append(frame);
    }
    if (!holdsWhatWasMeant(set, changes))
        throw TunelarchError(kToolFailed);
    if (plan.foreseen) {
        QList<Id3::Frame> pictures;
        for (const Id3::Frame &frame : set)
            if (frame.id() == "APIC")
                pictures.append(frame);
        const QList<Id3::Frame> rest = withoutPictures(set);
        if (rest.size() == plan.foreseen->size()
            && std::is_permutation(rest.begin(), rest.end(), plan.foreseen->begin()))
            set = *plan.foreseen + pictures;
    }

    written.frames = set;
    for (const Id3::Frame &frame : source.tag.frames)
        if (!changes.sets(frame))
            written.frames.append(frame);
    if (source.tag.version == 0) {
        // Without a tag of its own the source's values came from elsewhere
        // (ffmpeg read them): keep them, but not ffmpeg's name as encoder.
        for (const Id3::Frame &frame : others)
            if (frame.id() != "TSSE")
                written.frames.append(frame);
    }

    const AudioFrames::Count &audio = source.audio;
    const std::optional<QByteArray> header =
        audio.headerAt < 0 ? QByteArray() : bytesOf(sourceFd, audio.headerAt, audio.headerAt + audio.headerLength);
    std::optional<TrailingTags::End> end = TrailingTags::rewrittenEnd(sourceFd, audio.end, trailingChanges(changes));
    if (!header || !end)
        throwSystemError(errno ? errno : EIO);
    written.end = std::move(*end);
    replaceLeadingTag(fd, made->size, written.frames, *header);

    // What follows the audio goes back after it, the tags there with the
    // new values.
    struct stat info;
    if (::fstat(fd, &info) != 0
        || !writeAll(fd, written.end.bytes.constData(), written.end.bytes.size(), info.st_size))
        throwSystemError(errno);
    written.attributesKept = carryAttributes(sourceFd, fd);
    // The copy's audio is compared with the source's while it reaches the
    // disk.
    written.audio = std::async(std::launch::async, [fd, sourceFd, audio, after = written.end.bytes] {
        return AudioFrames::holdsAudioOf(fd, sourceFd, audio, after);
    });
    if (::fsync(fd) != 0)
        throwSystemError(errno);
}

} // namespace

Written write(const Plan &plan, WorkingFiles &working)
{
    const Source &source = plan.source;
    QString coverFile;
    if (plan.cover) {
        // A name of its own, made here and read by nobody else.
        coverFile = working.addTemporary(QStringLiteral("cover"), QStringLiteral(".jpg"));
        const Descriptor file(::open(native(coverFile).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.fd < 0 || !writeAll(file.fd, plan.cover->data.constData(), plan.cover->data.size(), 0)) {
            const int code = errno;
            throw TunelarchError(QStringLiteral("The new cover could not be put in the temporary folder: ")
                                 + reasonOf(code) + QLatin1Char('.'));
        }
    }
    Written written;
    written.path =
        working.add(plan.paths.targetFolder + QStringLiteral("/.tunelarch-") + uuidText() + QStringLiteral(".mp3"));

    // Without a tag of its own the source's values come from its ID3v1 tag,
    // which ffmpeg reads only at the end of what it is given; readers take
    // them from the new file's ID3v2 tag once it has one.
    const QList<QPair<QString, QString>> fromId3v1 = source.tag.version == 0 && (plan.cover || plan.changes.updateTags)
        ? TrailingTags::id3v1AsFfmpegReadsIt(QStringLiteral("/proc/self/fd/%1").arg(source.file.fd))
        : QList<QPair<QString, QString>>();

    // The run counts as done when ffmpeg exited 0 and said nothing about what
    // it wrote (it runs at the error log level, and can exit 0 after failing
    // to write the end of its output); what it says about parts of the source
    // it does not copy (a damaged picture, a frame it cannot read) is no
    // failure: the checks of the result decide.
    QString printed;
    try {
        Writeback writeback(written.path);
        printed = Shell::run(plan.ffmpeg,
                             commandLine(plan, ffmpegInput(plan), coverFile, written.path, fromId3v1));
    } catch (const TunelarchError &error) {
        throwIfStopped();
        refuseFailedRun(plan, error.message(), coverFile);
    }
    throwIfStopped();
    refuseComplaintAboutOutput(printed, {written.path});
    if (!stillTheFileRead(plan.paths.target, source.file.fd, source.read))
        throw TunelarchError(kChanged);

    finish(plan, written);
    return written;
}

} // namespace ArtworkService::Save
