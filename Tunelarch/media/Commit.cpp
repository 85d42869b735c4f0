#include "media/Commit.h"

#include "media/AudioFrames.h"
#include "media/ChildProcess.h"
#include "media/Id3Tag.h"
#include "media/ProcessGuard.h"
#include "media/Shell.h"
#include "media/TagCheck.h"
#include "media/Probes.h"
#include "media/TrailingTags.h"
#include "media/Writeback.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ArtworkService {

namespace {

const QString kToolFailed = QStringLiteral("The media tool failed.");
const QString kChanged = QStringLiteral("The file changed while it was being saved; it was left as it is.");
const QString kDamaged = QStringLiteral("The file's tag is damaged.");

QMutex moveHookLock;
std::function<int(const QString &, const QString &)> moveHook;

int injectedFailure(const QString &from, const QString &to)
{
    QMutexLocker locker(&moveHookLock);
    return moveHook ? moveHook(from, to) : 0;
}

QString description(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// ---- Moves ------------------------------------------------------------------
// Each returns 0 or an errno value; the test hook runs before each of them.
// With `stillValid` the move happens only while it answers true (the source
// is still the file that was read); otherwise it returns changedCode.

constexpr int changedCode = -1;
using Check = std::function<bool()>;

int refused(const QString &from, const QString &to, const Check &stillValid)
{
    if (const int failure = injectedFailure(from, to))
        return failure;
    return stillValid && !stillValid() ? changedCode : 0;
}

// Moves `from` to `to` and fails with EEXIST when `to` exists, also when it
// appeared after any earlier check.
int moveWithoutReplacing(const QString &from, const QString &to, const Check &stillValid = {})
{
    if (const int failure = refused(from, to, stillValid))
        return failure;
    const QByteArray a = native(from);
    const QByteArray b = native(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without no-replace renames: a hard link also refuses an
    // existing name.
    if (::link(a.constData(), b.constData()) != 0)
        return errno;
    if (::unlink(a.constData()) != 0) {
        const int code = errno;
        ::unlink(b.constData());
        return code;
    }
    return 0;
}

// Puts `from` in the place of `to` in one step (the old `to` goes away).
int replaceInPlace(const QString &from, const QString &to, const Check &stillValid = {})
{
    if (const int failure = refused(from, to, stillValid))
        return failure;
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return errno;
    return 0;
}

// Takes away one name of a file (the hook sees it as a move to nowhere).
int removeName(const QString &path, const Check &stillValid = {})
{
    if (const int failure = refused(path, QString(), stillValid))
        return failure;
    if (::unlink(native(path).constData()) != 0)
        return errno;
    return 0;
}

// A symbolic link under another name in another folder, pointing at `target`.
int relink(const QString &from, const QString &to, const QString &target, const Check &stillValid = {})
{
    if (const int failure = refused(from, to, stillValid))
        return failure;
    if (::symlink(native(target).constData(), native(to).constData()) != 0)
        return errno;
    if (::unlink(native(from).constData()) != 0) {
        const int code = errno;
        ::unlink(native(to).constData());
        return code;
    }
    return 0;
}

// Makes a folder's entries durable (after a rename or unlink in it).
void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

// Both names are one directory entry's file, without following links.
bool sameEntry(const QString &a, const QString &b)
{
    struct stat first, second;
    return ::lstat(native(a).constData(), &first) == 0 && ::lstat(native(b).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// What tells one version of a file from another: the same file (device and
// inode) with the same size, modification and change time.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static Identity of(const struct stat &info)
    {
        return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const Identity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Whether `path` still names exactly the file that was opened as `fd` and
// read, unchanged since.
bool stillTheFileRead(const QString &path, int fd, const Identity &read)
{
    struct stat open, named;
    return ::fstat(fd, &open) == 0 && ::stat(native(path).constData(), &named) == 0 && Identity::of(open) == read
        && Identity::of(named) == read;
}

// ---- Working files ----------------------------------------------------------

struct WorkingFiles {
    QStringList paths;
    QString add(const QString &path)
    {
        ProcessGuard::removeWhenTheAppDies(path);
        paths.append(path);
        return path;
    }
    ~WorkingFiles()
    {
        for (const QString &path : paths) {
            QFile::remove(path);
            ProcessGuard::forget(path);
        }
    }
};

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

[[noreturn]] void throwSystemError(int code)
{
    throw TunelarchError(description(code));
}

// Reads or writes `size` bytes at `offset` whole; false with errno set.
bool transfer(int fd, char *data, qint64 size, qint64 offset, bool write)
{
    while (size > 0) {
        const ssize_t n = write ? ::pwrite(fd, data, size_t(size), off_t(offset))
                                : ::pread(fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool readAll(int fd, char *data, qint64 size, qint64 offset)
{
    return transfer(fd, data, size, offset, false);
}

bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
{
    return transfer(fd, const_cast<char *>(data), size, offset, true);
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

// The new file keeps what the file system knows of the old one: owner and
// group where this process may set them, permission bits, and extended
// attributes (comments, tags and ratings of desktops, ACLs).
void carryAttributes(int from, int to)
{
    struct stat info;
    if (::fstat(from, &info) != 0)
        return;
    if (::fchown(to, info.st_uid, info.st_gid) != 0)
        (void)::fchown(to, uid_t(-1), info.st_gid);
    ::fchmod(to, info.st_mode & 07777);

    ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize <= 0)
        return;
    QByteArray names(listSize, '\0');
    listSize = ::flistxattr(from, names.data(), size_t(names.size()));
    if (listSize <= 0)
        return;
    names.truncate(listSize);
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t valueSize = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (valueSize < 0)
            continue;
        QByteArray value(valueSize, '\0');
        const ssize_t got = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (got < 0)
            continue;
        (void)::fsetxattr(to, name.constData(), value.constData(), size_t(got), 0);
    }
}

// ---- What the commit writes ------------------------------------------------

// A NUL cannot reach a tool as part of an argument; every other character does.
QString argumentText(const QString &value)
{
    QString out = value;
    out.remove(QChar(0));
    return out;
}

struct Plan {
    bool withCover = false;
    bool updateTags = false;
    QString title, artist, album, albumArtist, genre, date;
    QList<QPair<QString, QString>> identifiers; // TXXX description, value

    static Plan of(const std::optional<CoverMatch> &cover, const TrackInfo &tags, bool updateTags)
    {
        Plan plan;
        plan.withCover = cover.has_value();
        plan.updateTags = updateTags;
        if (!updateTags)
            return plan;
        plan.title = argumentText(tags.title);
        plan.artist = argumentText(tags.artist);
        plan.album = argumentText(tags.album);
        plan.albumArtist = argumentText(tags.albumArtist);
        plan.genre = argumentText(tags.genre);
        plan.date = argumentText(tags.releaseDate);
        if (cover) {
            const QPair<QString, QString> ids[] = {
                {QStringLiteral("MUSICBRAINZ_TRACKID"), argumentText(cover->recordingID)},
                {QStringLiteral("MUSICBRAINZ_ALBUMID"), argumentText(cover->releaseID)},
                {QStringLiteral("MUSICBRAINZ_RELEASEGROUPID"), argumentText(cover->releaseGroupID)}};
            for (const auto &id : ids)
                if (!id.second.isEmpty())
                    plan.identifiers.append(id);
        }
        return plan;
    }

    bool isDateFrame(const Id3::Frame &frame) const
    {
        static const QByteArrayList ids{"TYER", "TDAT", "TIME", "TRDA", "TDRC"};
        if (ids.contains(frame.id()))
            return true;
        return frame.id() == "TXXX" && Id3::textValues(frame).value(0).compare(QLatin1String("date"), Qt::CaseInsensitive) == 0;
    }

    // A user text frame's description in the form that tells the names
    // readers take for one tag apart: "Album Artist", "ALBUM_ARTIST" and
    // "albumartist" are one name.
    static QString nameKey(const QString &description)
    {
        QString key = description.toLower();
        key.remove(QLatin1Char(' '));
        key.remove(QLatin1Char('_'));
        key.remove(QLatin1Char('-'));
        return key;
    }

    // The names under which readers show one of the values the commit
    // writes: ffprobe matches a user text frame's description against its own
    // tag names ignoring case, TagLib reads album artist without the
    // underscore, and taggers spell the MusicBrainz ids in words.
    static QStringList namesOf(const QString &written)
    {
        if (written == QLatin1String("MUSICBRAINZ_TRACKID"))
            return {QStringLiteral("musicbrainztrackid"), QStringLiteral("musicbrainzrecordingid")};
        if (written == QLatin1String("MUSICBRAINZ_ALBUMID"))
            return {QStringLiteral("musicbrainzalbumid"), QStringLiteral("musicbrainzreleaseid")};
        if (written == QLatin1String("MUSICBRAINZ_RELEASEGROUPID"))
            return {QStringLiteral("musicbrainzreleasegroupid")};
        return {nameKey(written)};
    }

    // Whether a user text frame names one of the values the commit writes.
    bool isWrittenUserText(const Id3::Frame &frame) const
    {
        if (frame.id() != "TXXX")
            return false;
        const QString key = nameKey(Id3::textValues(frame).value(0));
        if (key.isEmpty())
            return false;
        QStringList written;
        if (updateTags)
            written += {QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
                        QStringLiteral("album_artist")};
        if (!genre.isEmpty())
            written += QStringLiteral("genre");
        if (!date.isEmpty())
            written += QStringLiteral("date");
        for (const auto &id : identifiers)
            written += id.first;
        for (const QString &name : written)
            if (namesOf(name).contains(key))
                return true;
        return false;
    }

    // The MusicBrainz recording id kept as a unique file identifier of
    // MusicBrainz's own, which a new recording id replaces.
    bool isReplacedRecordingId(const Id3::Frame &frame) const
    {
        if (frame.id() != "UFID" || (uchar(frame.bytes.at(9)) & 0xE0) != 0)
            return false;
        bool written = false;
        for (const auto &id : identifiers)
            written = written || id.first == QLatin1String("MUSICBRAINZ_TRACKID");
        return written && frame.body().startsWith(musicBrainzOwner() + '\0');
    }

    // A user text frame under the very name the commit writes an
    // identifier with.
    bool isOwnIdentifier(const Id3::Frame &frame) const
    {
        if (frame.id() != "TXXX")
            return false;
        const QString description = Id3::textValues(frame).value(0);
        for (const auto &id : identifiers)
            if (description.compare(id.first, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }

    static QByteArray musicBrainzOwner() { return QByteArrayLiteral("http://musicbrainz.org"); }

    // Whether the commit writes this frame's kind itself, so that the value
    // written replaces any the source had.
    bool sets(const Id3::Frame &frame) const
    {
        const QByteArray id = frame.id();
        if (withCover && id == "APIC")
            return true;
        if (!updateTags)
            return false;
        if (id == "TIT2" || id == "TPE1" || id == "TALB" || id == "TPE2")
            return true;
        if (id == "TCON" && !genre.isEmpty())
            return true;
        if (!date.isEmpty() && isDateFrame(frame))
            return true;
        return isWrittenUserText(frame) || isReplacedRecordingId(frame);
    }
};

// What the commit replaces, for the checks against other readers: its own
// kinds, and the user text frames and identifiers of the source that name
// them.
TagCheck::Replaced replacedBy(const Plan &plan, const Id3::Tag &source)
{
    TagCheck::Replaced out;
    out.picture = plan.withCover;
    out.mainTags = plan.updateTags;
    out.genre = plan.updateTags && !plan.genre.isEmpty();
    out.date = plan.updateTags && !plan.date.isEmpty();
    for (const auto &id : plan.identifiers)
        out.identifiers.append(id.first);
    for (const Id3::Frame &frame : source.frames) {
        if (plan.isWrittenUserText(frame)) {
            const QString description = Id3::textValues(frame).value(0);
            if (!out.identifiers.contains(description))
                out.identifiers.append(description);
        } else if (plan.isReplacedRecordingId(frame) && out.uniqueIdOwners.isEmpty()) {
            out.uniqueIdOwners.append(QString::fromLatin1(Plan::musicBrainzOwner()));
        }
    }
    return out;
}

[[noreturn]] void tagsWouldBeLost(const QStringList &names)
{
    QStringList unique;
    for (const QString &name : names)
        if (!unique.contains(name))
            unique.append(name);
    throw TunelarchError(QStringLiteral("The saved file would lose some of the tags the file holds (")
                         + unique.join(QStringLiteral(", ")) + QStringLiteral("); it was left as it is."));
}

// What ffmpeg reads of the source: the file up to the end of its last audio
// frame, so that what follows (padding, Lyrics3, APE and ID3v1 tags, a frame
// cut short) never becomes part of the audio it copies.
QString ffmpegInput(const QString &path, int fd, const AudioFrames::Count &audio)
{
    struct stat info;
    if (audio.end < 0 || ::fstat(fd, &info) != 0 || audio.end >= qint64(info.st_size))
        return path;
    return QStringLiteral("subfile,,start,0,end,%1,,:file:").arg(audio.end) + path;
}

// The source's picture frames come back with the rest of its tag (see
// finishWorkingFile), so ffmpeg copies only the audio, and no encoder header
// of its own: the source's stays.
QStringList commandLine(const std::optional<CoverMatch> &cover, const QString &input, const QString &coverFile,
                        const Plan &plan, const QString &output, const QList<QPair<QString, QString>> &carried)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), input};
    if (cover)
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
    if (plan.updateTags) {
        metadata(QStringLiteral("title"), plan.title);
        metadata(QStringLiteral("artist"), plan.artist);
        metadata(QStringLiteral("album"), plan.album);
        metadata(QStringLiteral("album_artist"), plan.albumArtist);
        if (!plan.genre.isEmpty())
            metadata(QStringLiteral("genre"), plan.genre);
        if (!plan.date.isEmpty())
            metadata(QStringLiteral("date"), plan.date);
        for (const auto &id : plan.identifiers)
            metadata(id.first, id.second);
    }
    if (cover)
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

// A text frame as ffmpeg writes it in ID3v2.3: in Latin-1 when every
// character is ASCII, otherwise in UTF-16 with a byte order mark before each
// string; every string ends with its terminator.
Id3::Frame ffmpegTextFrame(const QByteArray &id, const QStringList &strings)
{
    bool ascii = true;
    for (const QString &text : strings)
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
    QByteArray content(1, ascii ? '\0' : '\x01');
    for (const QString &text : strings) {
        if (ascii) {
            content += text.toLatin1();
            content += '\0';
            continue;
        }
        content += "\xFF\xFE";
        for (const QChar c : text) {
            content += char(c.unicode() & 0xFF);
            content += char(c.unicode() >> 8);
        }
        content += QByteArray(2, '\0');
    }
    QByteArray bytes = id;
    const quint32 size = quint32(content.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char((size >> shift) & 0xFF);
    bytes += QByteArray(2, '\0');
    return Id3::Frame{bytes + content};
}

// The frames ffmpeg writes for the commit's new tags, pictures aside, in no
// particular order: the four main tags unless empty, genre, the date (a date
// of digits, alone or before a "-", as its first four digits for the year,
// and "-MM-DD" after them, alone or before a space, as day and month; any
// other date as a user text), and the identifiers.
QList<Id3::Frame> framesFfmpegWrites(const Plan &plan)
{
    QList<Id3::Frame> out;
    if (!plan.updateTags)
        return out;
    const auto text = [&](const char *id, const QString &value) {
        if (!value.isEmpty())
            out.append(ffmpegTextFrame(id, {value}));
    };
    text("TIT2", plan.title);
    text("TPE1", plan.artist);
    text("TALB", plan.album);
    text("TPE2", plan.albumArtist);
    text("TCON", plan.genre);
    if (!plan.date.isEmpty()) {
        static const QRegularExpression split(QStringLiteral("^([0-9]*)(-|\\z)"));
        static const QRegularExpression dayMonth(QStringLiteral("^-([01][0-9])-([0-3][0-9])( |\\z)"));
        const QRegularExpressionMatch year = split.match(plan.date);
        if (year.hasMatch()) {
            out.append(ffmpegTextFrame("TYER", {year.captured(1).left(4)}));
            const QRegularExpressionMatch rest = dayMonth.match(plan.date.mid(year.capturedLength(1)));
            if (rest.hasMatch())
                out.append(ffmpegTextFrame("TDAT", {rest.captured(2) + rest.captured(1)}));
        } else {
            out.append(ffmpegTextFrame("TXXX", {QStringLiteral("date"), plan.date}));
        }
    }
    for (const auto &id : plan.identifiers)
        out.append(ffmpegTextFrame("TXXX", {id.first, id.second}));
    return out;
}

// The frames but the pictures, in order.
QList<Id3::Frame> withoutPictures(const QList<Id3::Frame> &frames)
{
    QList<Id3::Frame> out;
    for (const Id3::Frame &frame : frames)
        if (frame.id() != "APIC")
            out.append(frame);
    return out;
}

// Whether the frames ffmpeg wrote for the commit's own values hold exactly
// those values: the four main tags (absent when empty), genre and date when
// given, the identifiers, and the one 500 × 500 JPEG front cover.
bool holdsWhatWasMeant(const QList<Id3::Frame> &written, const Plan &plan)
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

    if (plan.updateTags) {
        if (!holds("TIT2", plan.title) || !holds("TPE1", plan.artist) || !holds("TALB", plan.album)
            || !holds("TPE2", plan.albumArtist))
            return false;
        if (!plan.genre.isEmpty() && !holds("TCON", plan.genre))
            return false;
        if (!plan.date.isEmpty()) {
            static const QRegularExpression year(QStringLiteral("^(\\d{4})"));
            const QRegularExpressionMatch m = year.match(plan.date);
            const bool dated = m.hasMatch() ? holds("TYER", m.captured(1)) || userText(QStringLiteral("date"), plan.date)
                                            : userText(QStringLiteral("date"), plan.date);
            if (!dated)
                return false;
        }
        for (const auto &id : plan.identifiers)
            if (!userText(id.first, id.second))
                return false;
    }
    if (plan.withCover) {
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

// Turns ffmpeg's output into the file the commit means: its tag becomes the
// frames the commit set followed by every frame of the source that the commit
// does not replace, the file takes the old one's attributes, reaches the disk,
// and is read back. Throws when anything is not as meant.
// The source's bytes from `from` to `to` (its end when -1); nothing when
// they cannot be read.
std::optional<QByteArray> sourceBytes(int fd, qint64 from, qint64 to = -1)
{
    struct stat info;
    if (from < 0 || ::fstat(fd, &info) != 0)
        return std::nullopt;
    const qint64 end = to < 0 ? qint64(info.st_size) : std::min<qint64>(to, info.st_size);
    QByteArray out(std::max<qint64>(end - from, 0), Qt::Uninitialized);
    if (!out.isEmpty() && !readAll(fd, out.data(), out.size(), from))
        return std::nullopt;
    return out;
}

// The values the commit writes, by the names TagLib gives them in the tags
// at the end of a file.
TrailingTags::Changes trailingChanges(const Plan &plan)
{
    TrailingTags::Changes out;
    if (!plan.updateTags)
        return out;
    out.insert(QStringLiteral("TITLE"), plan.title);
    out.insert(QStringLiteral("ARTIST"), plan.artist);
    out.insert(QStringLiteral("ALBUM"), plan.album);
    out.insert(QStringLiteral("ALBUMARTIST"), plan.albumArtist);
    if (!plan.genre.isEmpty())
        out.insert(QStringLiteral("GENRE"), plan.genre);
    if (!plan.date.isEmpty())
        out.insert(QStringLiteral("DATE"), plan.date);
    for (const auto &id : plan.identifiers)
        out.insert(id.first, id.second);
    return out;
}

// Turns ffmpeg's output into the file the commit means: its tag becomes the
// frames the commit set followed by every frame of the source that the commit
// does not replace, the source's encoder header frame and the bytes after its
// audio (the tags at its end carrying the new values) come back, the file
// takes the old one's attributes, reaches the disk, and is read back. Throws
// when anything is not as meant. `foreseen` (or null): the frames ffmpeg was
// expected to write for the commit's values, pictures aside; when it wrote
// those, they lead the tag in that order. Returns the frames of the new tag.
QList<Id3::Frame> finishWorkingFile(const QString &path, int source, const Id3::Tag &sourceTag,
                                    const AudioFrames::Count &sourceAudio, const Plan &plan,
                                    const QList<Id3::Frame> *foreseen)
{
    Descriptor out;
    out.fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
    if (out.fd < 0)
        throw TunelarchError(kToolFailed);
    // With no value of its own in ffmpeg's tag to keep (no new values, and a
    // source with a tag of its own), only the room that tag takes counts.
    std::optional<Id3::Tag> written;
    if (!plan.withCover && !plan.updateTags && sourceTag.version != 0) {
        const qint64 room = AudioFrames::audioStart(out.fd);
        if (room >= 0) {
            written = Id3::Tag();
            written->version = 3;
            written->size = room;
        }
    } else {
        written = Id3::read(out.fd);
    }
    if (!written)
        throw TunelarchError(kToolFailed);
    QList<Id3::Frame> set;
    QList<Id3::Frame> others;
    for (const Id3::Frame &frame : written->frames) {
        // ffmpeg carries the source's user text frames that name a value the
        // commit writes under another spelling ("MusicBrainz Album Id"):
        // those go with the source's.
        if (plan.sets(frame) && plan.isWrittenUserText(frame) && !plan.isDateFrame(frame)
            && !plan.isOwnIdentifier(frame))
            continue;
        (plan.sets(frame) ? set : others).append(frame);
    }
    if (!holdsWhatWasMeant(set, plan))
        throw TunelarchError(kToolFailed);
    if (foreseen) {
        QList<Id3::Frame> pictures;
        for (const Id3::Frame &frame : set)
            if (frame.id() == "APIC")
                pictures.append(frame);
        const QList<Id3::Frame> rest = withoutPictures(set);
        if (rest.size() == foreseen->size() && std::is_permutation(rest.begin(), rest.end(), foreseen->begin()))
            set = *foreseen + pictures;
    }

    QList<Id3::Frame> frames = set;
    for (const Id3::Frame &frame : sourceTag.frames)
        if (!plan.sets(frame))
            frames.append(frame);
    if (sourceTag.version == 0) {
        // Without a tag of its own the source's values came from elsewhere
        // (ffmpeg read them): keep them, but not ffmpeg's name as encoder.
        for (const Id3::Frame &frame : others)
            if (frame.id() != "TSSE")
                frames.append(frame);
    }

    const std::optional<QByteArray> header =
        sourceAudio.headerAt < 0 ? QByteArray()
                                 : sourceBytes(source, sourceAudio.headerAt, sourceAudio.headerAt + sourceAudio.headerLength);
    const std::optional<QByteArray> trailing = sourceBytes(source, sourceAudio.end);
    if (!header || !trailing)
        throwSystemError(errno ? errno : EIO);
    replaceLeadingTag(out.fd, written->size, frames, *header);

    // What follows the audio goes back after it, and the tags there take the
    // new values.
    const QString sourcePath = QStringLiteral("/proc/self/fd/%1").arg(source);
    std::optional<QMap<QString, QStringList>> trailingValues;
    bool trailingChanged = false;
    if (!trailing->isEmpty()) {
        struct stat info;
        if (::fstat(out.fd, &info) != 0 || !writeAll(out.fd, trailing->constData(), trailing->size(), info.st_size))
            throwSystemError(errno);
        const QMap<QString, QStringList> before = TrailingTags::values(sourcePath);
        trailingValues = TrailingTags::changed(before, trailingChanges(plan));
        trailingChanged = *trailingValues != before;
        if (trailingChanged && !TrailingTags::update(path, trailingChanges(plan)))
            throw TunelarchError(kToolFailed);
    }
    carryAttributes(source, out.fd);
    // The copy's audio is counted while it reaches the disk.
    std::future<std::optional<AudioFrames::Count>> copied = std::async(std::launch::async, [fd = out.fd] {
        const qint64 audioStart = AudioFrames::audioStart(fd);
        return audioStart < 0 ? std::nullopt : std::optional(AudioFrames::count(fd, audioStart));
    });
    if (::fsync(out.fd) != 0)
        throwSystemError(errno);

    const bool tagAsMeant = Id3::startsWith(out.fd, frames);
    const std::optional<AudioFrames::Count> audio = copied.get();
    if (!tagAsMeant || !audio)
        throw TunelarchError(kToolFailed);
    // The same audio frames after the same encoder header (its frame count,
    // delay and padding, so the same decoded length), and after them what
    // followed the source's audio.
    const AudioFrames::Count &copy = *audio;
    if (!AudioFrames::sameAudio(sourceAudio, copy) || (sourceAudio.headerAt < 0) != (copy.headerAt < 0))
        throw TunelarchError(kToolFailed);
    if (copy.headerAt >= 0 && sourceBytes(out.fd, copy.headerAt, copy.headerAt + copy.headerLength) != header)
        throw TunelarchError(kToolFailed);
    if (trailingValues && TrailingTags::values(path) != *trailingValues)
        throw TunelarchError(kToolFailed);
    if (!trailingChanged && sourceBytes(out.fd, copy.end) != trailing)
        throw TunelarchError(kToolFailed);
    return frames;
}

// The line of ffmpeg's output that tells of a failure to write what it was
// asked to: one naming an output, or ending in an error of the system (a
// full disk); empty when there is none.
QString complaintAboutOutput(const QString &printed, const QStringList &outputs)
{
    static const QStringList systemErrors = [] {
        QStringList out;
        for (int code = 1; code < 134; ++code)
            out.append(QStringLiteral(": ") + description(code));
        return out;
    }();
    const QStringList lines = printed.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty())
            continue;
        for (const QString &output : outputs)
            if (!output.isEmpty() && line.contains(output))
                return line;
        for (const QString &error : systemErrors)
            if (line.endsWith(error))
                return line;
    }
    return QString();
}

// A file the commit cannot save as MP3 audio, in plain words.
void refuseWhatIsNoMp3(int fd, qint64 audioStart, const AudioFrames::Count &audio)
{
    if (!audio.readable)
        throwSystemError(errno ? errno : EIO);
    char magic[12] = {};
    const std::optional<QByteArray> head = sourceBytes(fd, audioStart, audioStart + 12);
    if (head)
        std::memcpy(magic, head->constData(), size_t(std::min<qsizetype>(head->size(), 12)));
    // Other containers and codecs under an .mp3 name: WAV, AIFF, FLAC, Ogg,
    // MP4 and ADIF AAC (ADTS AAC has no MPEG audio frames at all).
    const bool otherContainer = std::memcmp(magic, "RIFF", 4) == 0 || std::memcmp(magic, "FORM", 4) == 0
        || std::memcmp(magic, "fLaC", 4) == 0 || std::memcmp(magic, "OggS", 4) == 0
        || std::memcmp(magic + 4, "ftyp", 4) == 0 || std::memcmp(magic, "ADIF", 4) == 0;
    if (audio.frames == 0 && !otherContainer && AudioFrames::holdsOnlyZeros(fd, audioStart))
        throw TunelarchError(QStringLiteral("This file holds no audio."));
    if (audio.frames == 0 || otherContainer || audio.layer != 3)
        throw TunelarchError(QStringLiteral("This file is not MP3 audio."));
}

// Fails the save when a value the commit wrote does not read back in the
// app's own reading `read` of the finished file's tags.
void checkStagedTags(const QHash<QString, QString> &read, const Plan &plan)
{
    QStringList wrong;
    const auto check = [&](const char *name, const QString &value, bool always) {
        if (!always && value.isEmpty())
            return;
        if (read.value(QLatin1String(name)).trimmed() != value.trimmed())
            wrong.append(QLatin1String(name));
    };
    check("title", plan.title, true);
    check("artist", plan.artist, true);
    check("album", plan.album, true);
    check("album_artist", plan.albumArtist, true);
    check("genre", plan.genre, false);
    check("date", plan.date, false);
    if (!wrong.isEmpty())
        throw TunelarchError(QStringLiteral("The saved file would not read back with the new tags (")
                             + wrong.join(QStringLiteral(", ")) + QStringLiteral("); it was left as it is."));
}

void throwIfStopped()
{
    const ChildProcess::Cancellation *cancellation = ChildProcess::Cancellation::current();
    if (cancellation && cancellation->isCancelled())
        throw TunelarchError(commitStoppedMessage());
}

[[noreturn]] void renameFailed(int code)
{
    throw TunelarchError(QStringLiteral("Could not safely save the renamed file: ") + description(code));
}

} // namespace

QString commitStoppedMessage()
{
    return QStringLiteral("Saving was stopped before it finished; the original file was kept.");
}

void setMoveHookForTesting(std::function<int(const QString &, const QString &)> hook)
{
    QMutexLocker locker(&moveHookLock);
    moveHook = std::move(hook);
}

bool sameFile(const QUrl &a, const QUrl &b)
{
    struct stat first, second;
    if (::stat(native(a.toLocalFile()).constData(), &first) != 0
        || ::stat(native(b.toLocalFile()).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void commit(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination,
            const TrackInfo &tags, bool updateTags)
{
    const std::optional<QString> ffmpeg = Shell::executable(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        throw TunelarchError(QStringLiteral("FFmpeg is not installed."));

    const QString sourcePath = QDir::cleanPath(source.toLocalFile());
    const QString destinationPath = QDir::cleanPath(destination.toLocalFile());
    // A NUL would cut the name short on its way to the file system.
    if (sourcePath.contains(QChar(0)) || destinationPath.contains(QChar(0)))
        throwSystemError(EINVAL);
    const QString folder = QFileInfo(sourcePath).path();

    // A symbolic link keeps being one: the file it points to is rewritten,
    // and a new name goes to the link.
    struct stat entry;
    const bool isLink = ::lstat(native(sourcePath).constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
    const QString target = isLink ? QFileInfo(sourcePath).canonicalFilePath() : sourcePath;
    const bool samePath = sourcePath == destinationPath;
    const bool destinationTaken = !samePath && exists(destinationPath);
    if (destinationTaken
        && !(isLink ? sameEntry(sourcePath, destinationPath)
                    : sameFile(QUrl::fromLocalFile(sourcePath), QUrl::fromLocalFile(destinationPath))))
        throw TunelarchError(QStringLiteral("A different file named ") + QFileInfo(destinationPath).fileName()
                             + QStringLiteral(" already exists in this folder. Choose another name."));
    if (target.isEmpty())
        throwSystemError(ENOENT);
    const QString targetFolder = QFileInfo(target).path();

    WorkingFiles working;
    const QString coverFile =
        working.add(QDir::tempPath() + QStringLiteral("/tunelarch-cover-") + uuidText() + QStringLiteral(".jpg"));
    const QString output =
        working.add(targetFolder + QStringLiteral("/.tunelarch-") + uuidText() + QStringLiteral(".mp3"));

    if (cover) {
        QSaveFile file(coverFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(cover->data) != cover->data.size() || !file.commit())
            throw TunelarchError(file.errorString());
    }

    Descriptor original;
    original.fd = ::open(native(target).constData(), O_RDONLY | O_CLOEXEC);
    if (original.fd < 0)
        throwSystemError(errno);
    // One save of a file at a time, among the saves of this application and
    // of its other instances; other programs are caught by the identity
    // checks below.
    if (::flock(original.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw TunelarchError(kChanged);
    struct stat opened;
    if (::fstat(original.fd, &opened) != 0)
        throwSystemError(errno);
    const Identity read = Identity::of(opened);
    if (!stillTheFileRead(target, original.fd, read))
        throw TunelarchError(kChanged);

    errno = 0;
    const std::optional<Id3::Tag> sourceTag = Id3::read(original.fd);
    if (!sourceTag)
        throwSystemError(errno ? errno : EIO);
    if (sourceTag->damaged)
        throw TunelarchError(kDamaged);
    const qint64 audioStart = std::max<qint64>(AudioFrames::audioStart(original.fd), 0);
    const AudioFrames::Count sourceAudio = AudioFrames::count(original.fd, audioStart);
    refuseWhatIsNoMp3(original.fd, audioStart, sourceAudio);
    const Plan plan = Plan::of(cover, tags, updateTags);
    const TagCheck::Replaced replaced = replacedBy(plan, *sourceTag);

    // TagLib's and ffmpeg's readings of the source, taken while ffmpeg
    // copies it. When the tag the new file will lead with is known before the
    // copy, ffmpeg's reading of that tag is taken beside them: it serves both
    // the comparison with the source and the read-back of the new values.
    const bool checkTags = !sourceTag->unsynchronised;
    const auto probeFile = [&] {
        return working.add(QDir::tempPath() + QStringLiteral("/tunelarch-probe-") + uuidText() + QStringLiteral(".mp3"));
    };
    // The frames ffmpeg will write for the new values, then the source's
    // frames the commit does not replace: the new tag, unless ffmpeg writes
    // otherwise (see finishWorkingFile). A source without a tag of its own
    // takes ffmpeg's reading of what it holds instead.
    std::optional<QList<Id3::Frame>> foreseen;
    std::optional<QList<Id3::Frame>> carried;
    if ((checkTags || plan.updateTags) && sourceTag->version != 0) {
        foreseen = framesFfmpegWrites(plan);
        carried = *foreseen;
        for (const Id3::Frame &frame : sourceTag->frames)
            if (!plan.sets(frame))
                carried->append(frame);
    }
    // A new file that carries the source's tag byte for byte reads to ffmpeg
    // as the source does: neither is read then (unless the two end
    // otherwise, see below).
    const bool sameBytes =
        checkTags && carried && !plan.updateTags && TagCheck::sameTagBytes(original.fd, *sourceTag, *carried);
    TagCheck::SourceReadings::Setup setup;
    setup.source = original.fd;
    setup.sourceTag = &*sourceTag;
    if ((checkTags && !sameBytes) || plan.updateTags) {
        setup.readTags = true;
        if (checkTags)
            setup.sourceProbe = probeFile();
        if (carried) {
            setup.carried = carried;
            setup.carriedProbe = probeFile();
        }
    }
    TagCheck::SourceReadings readings(std::move(setup));

    // Without a tag of its own the source's values come from its ID3v1 tag,
    // which ffmpeg reads only at the end of what it is given; readers take
    // them from the new file's ID3v2 tag once it has one.
    const QList<QPair<QString, QString>> fromId3v1 = sourceTag->version == 0 && (cover || updateTags)
        ? TrailingTags::id3v1AsFfmpegReadsIt(QStringLiteral("/proc/self/fd/%1").arg(original.fd))
        : QList<QPair<QString, QString>>();

    // The run counts as done when ffmpeg exited 0 and said nothing about what
    // it wrote (it runs at the error log level, and can exit 0 after failing
    // to write the end of its output); what it says about parts of the source
    // it does not copy (a damaged picture, a frame it cannot read) is no
    // failure: the checks of the result below decide.
    QString printed;
    try {
        Writeback writeback(output);
        printed = Shell::run(*ffmpeg, commandLine(cover, ffmpegInput(target, original.fd, sourceAudio), coverFile,
                                                  plan, output, fromId3v1));
    } catch (const TunelarchError &) {
        throwIfStopped();
        throw;
    }
    throwIfStopped();
    const QString complaint = complaintAboutOutput(printed, {output});
    if (!complaint.isEmpty())
        throw TunelarchError(complaint);
    if (!stillTheFileRead(target, original.fd, read))
        throw TunelarchError(kChanged);

    const QList<Id3::Frame> frames =
        finishWorkingFile(output, original.fd, *sourceTag, sourceAudio, plan, foreseen ? &*foreseen : nullptr);
    throwIfStopped();

    // Every frame TagLib reads in the source and every tag ffmpeg reads
    // for it, unless the commit replaces it, is in the new file as it was.
    const TagCheck::SourceReadings::Results &taken = readings.results();
    throwIfStopped();
    const QStringList lostFrames = TagCheck::lostFrames(*taken.frames, output, replaced);
    if (!lostFrames.isEmpty())
        tagsWouldBeLost(lostFrames);

    Descriptor written;
    written.fd = checkTags || plan.updateTags ? ::open(native(output).constData(), O_RDONLY | O_CLOEXEC) : -1;
    // ffmpeg's answer for the new file: the one read beside the copy when
    // the new file leads with the very tag read then and ends as the source
    // does (ffmpeg reads an ID3v1 tag where the leading one gives it
    // nothing), otherwise read now through a probe file of the new file.
    const bool asForeseen = carried && taken.carriedAnswer && withoutPictures(frames) == withoutPictures(*carried)
        && TagCheck::sameEnd(original.fd, written.fd);
    std::optional<QString> answer = asForeseen ? taken.carriedAnswer : std::nullopt;
    bool privateLeftOut = taken.privateLeftOut;
    // ffmpeg's reading of a file's tags through a probe file of it.
    const auto probed = [&](int fd, const std::optional<Id3::Tag> &tag) -> std::optional<QString> {
        const QString probe = probeFile();
        const TagCheck::Probe made = tag ? TagCheck::writeProbeFile(probe, fd, *tag) : TagCheck::Probe{};
        privateLeftOut = privateLeftOut || made.privateLeftOut;
        return made.written ? TagCheck::probedAnswer(probe) : std::nullopt;
    };
    const auto writtenAnswer = [&]() -> const std::optional<QString> & {
        if (!answer && written.fd >= 0)
            answer = probed(written.fd, Id3::read(written.fd));
        return answer;
    };

    // ffmpeg takes the frame sizes of an unsynchronised v2.3 tag for sizes of
    // the stored bytes and misreads every frame after the first sync it
    // undoes; its reading of such a source is no yardstick. A source without
    // a tag of its own gave ffmpeg its values from elsewhere (an ID3v1 tag):
    // the new file's tag is read back as it is.
    if (checkTags && (!sameBytes || !TagCheck::sameEnd(original.fd, written.fd))) {
        std::optional<QMap<QString, QString>> before = taken.sourceTags;
        if (sameBytes) {
            const std::optional<QString> sourceAnswer = probed(original.fd, sourceTag);
            before = sourceAnswer ? TagCheck::tagsOfAnswer(*sourceAnswer) : std::nullopt;
        }
        if (!before)
            throw TunelarchError(kToolFailed);
        std::optional<QMap<QString, QString>> after;
        if (asForeseen)
            after = taken.carriedTags;
        else if (TagCheck::lostTags(*before, {}, replaced, 0, {}, privateLeftOut).isEmpty())
            after = QMap<QString, QString>();
        else if (writtenAnswer())
            after = TagCheck::tagsOfAnswer(*answer);
        if (!after)
            throw TunelarchError(kToolFailed);
        const QStringList lostTags = TagCheck::lostTags(*before, *after, replaced, sourceTag->version,
                                                        sourceTag->leftOut, privateLeftOut);
        if (!lostTags.isEmpty())
            tagsWouldBeLost(lostTags);
    }
    // The new values read back the way the app reads them.
    if (plan.updateTags) {
        if (!writtenAnswer())
            throw TunelarchError(kToolFailed);
        QHash<QString, QString> read;
        try {
            read = ArtworkService::tagTableOf(*answer);
        } catch (const TunelarchError &) {
            throw TunelarchError(kToolFailed);
        }
        checkStagedTags(read, plan);
    }
    throwIfStopped();

    struct stat made;
    if (::stat(native(output).constData(), &made) != 0)
        throwSystemError(errno);
    // Right before each move that puts the new file in place or takes the
    // old name away, the source must still be exactly the file that was read:
    // another program's change is never overwritten.
    const Check unchanged = [&] { return stillTheFileRead(target, original.fd, read); };
    const auto changedOr = [](int failure, void (*fail)(int)) {
        if (failure == changedCode)
            throw TunelarchError(kChanged);
        if (failure)
            fail(failure);
    };

    if (isLink) {
        if (samePath) {
            changedOr(replaceInPlace(output, target, unchanged), throwSystemError);
            syncFolder(targetFolder);
            return;
        }
        // The link the user sees takes the new name first, then the file it
        // points to takes the new content; a failure of the second puts the
        // link back.
        const QString destinationFolder = QFileInfo(destinationPath).path();
        QByteArray stored(4096, '\0');
        const ssize_t storedSize = ::readlink(native(sourcePath).constData(), stored.data(), size_t(stored.size()));
        const bool relative = storedSize > 0 && stored.at(0) != '/';
        const bool moveLink = destinationFolder == folder || !relative;
        int failure = moveLink ? moveWithoutReplacing(sourcePath, destinationPath, unchanged)
                               : relink(sourcePath, destinationPath, target, unchanged);
        changedOr(failure, renameFailed);
        syncFolder(destinationFolder);
        failure = replaceInPlace(output, target, unchanged);
        if (failure) {
            if (moveLink)
                moveWithoutReplacing(destinationPath, sourcePath);
            else
                relink(destinationPath, sourcePath, target);
            syncFolder(folder);
            changedOr(failure, renameFailed);
        }
        syncFolder(targetFolder);
        if (destinationFolder != folder)
            syncFolder(folder);
        return;
    }

    if (samePath) {
        changedOr(replaceInPlace(output, sourcePath, unchanged), throwSystemError);
        syncFolder(folder);
        return;
    }

    if (!destinationTaken) {
        // The new name exists before the old one goes, so a crash between the
        // two leaves both, never neither.
        changedOr(moveWithoutReplacing(output, destinationPath, unchanged), renameFailed);
        syncFolder(QFileInfo(destinationPath).path());
        const int failure = removeName(sourcePath, unchanged);
        if (failure == changedCode) {
            // Another program's version stays under the old name; the new
            // name goes again.
            struct stat moved;
            if (::lstat(native(destinationPath).constData(), &moved) == 0 && moved.st_dev == made.st_dev
                && moved.st_ino == made.st_ino)
                ::unlink(native(destinationPath).constData());
        }
        syncFolder(folder);
        changedOr(failure, renameFailed);
        return;
    }

    // The destination is another spelling of the source itself (a volume that
    // ignores letter case, or a second hard link): the old file steps aside
    // under a hidden backup name for the moment of the rename.
    const QString backup = folder + QStringLiteral("/.tunelarch-backup-") + uuidText() + QStringLiteral(".mp3");
    int failure = moveWithoutReplacing(sourcePath, backup, unchanged);
    changedOr(failure, renameFailed);
    failure = moveWithoutReplacing(output, destinationPath);
    if (!failure)
        failure = removeName(backup);
    if (failure && !exists(sourcePath) && exists(backup))
        moveWithoutReplacing(backup, sourcePath);
    syncFolder(folder);
    if (failure)
        renameFailed(failure);
}

} // namespace ArtworkService
