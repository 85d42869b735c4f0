#include "media/Commit.h"

#include "media/AudioFrames.h"
#include "media/ChildProcess.h"
#include "media/Id3Tag.h"
#include "media/ProcessGuard.h"
#include "media/Shell.h"
#include "media/TagCheck.h"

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
#include <fcntl.h>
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

// Puts `tag` in the place of the first `oldSize` bytes of the open file,
// moving the audio after it as needed. Throws the system's error.
void replaceLeadingTag(int fd, qint64 oldSize, QByteArray tag)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throwSystemError(errno);
    const qint64 size = info.st_size;
    qint64 delta = tag.size() - oldSize;
    if (delta < 0 && !tag.isEmpty()) {
        // A smaller tag fills the old space with padding.
        tag.append(QByteArray(-delta, '\0'));
        quint32 body = quint32(tag.size() - 10);
        for (int i = 9; i >= 6; --i) {
            tag[i] = char(body & 0x7f);
            body >>= 7;
        }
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
    if (!writeAll(fd, tag.constData(), tag.size(), 0))
        throwSystemError(errno);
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

    bool isIdentifierFrame(const Id3::Frame &frame) const
    {
        if (frame.id() != "TXXX")
            return false;
        const QString description = Id3::textValues(frame).value(0);
        for (const auto &id : identifiers)
            if (description.compare(id.first, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }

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
        return isIdentifierFrame(frame);
    }
};

TagCheck::Replaced replacedBy(const Plan &plan)
{
    TagCheck::Replaced out;
    out.picture = plan.withCover;
    out.mainTags = plan.updateTags;
    out.genre = plan.updateTags && !plan.genre.isEmpty();
    out.date = plan.updateTags && !plan.date.isEmpty();
    for (const auto &id : plan.identifiers)
        out.identifiers.append(id.first);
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

// A small file that holds `frames` as the tag and the first of the source's
// audio after it, for ffmpeg to read the tags as the new file will hold them.
bool writeProbeFile(const QString &path, int source, const QList<Id3::Frame> &frames)
{
    QList<Id3::Frame> tags;
    for (const Id3::Frame &frame : frames)
        if (frame.id() != "APIC") // pictures are streams, not tags, to ffmpeg
            tags.append(frame);
    const qint64 start = AudioFrames::audioStart(source);
    if (start < 0)
        return false;
    QByteArray audio(256 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    while (got < audio.size()) {
        const ssize_t n = ::pread(source, audio.data() + got, size_t(audio.size() - got), off_t(start + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    audio.truncate(got);
    QFile file(path);
    const QByteArray tag = Id3::render(tags);
    return file.open(QIODevice::WriteOnly) && file.write(tag) == tag.size() && file.write(audio) == audio.size();
}

QStringList commandLine(const std::optional<CoverMatch> &cover, const QString &source, const QString &coverFile,
                        const Plan &plan, const QString &output)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), source};
    if (cover)
        args += {QStringLiteral("-i"), coverFile, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                 QStringLiteral("-map"), QStringLiteral("1:v:0"), QStringLiteral("-map_metadata"), QStringLiteral("0")};
    else
        args += {QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map_metadata"), QStringLiteral("0")};
    const auto metadata = [&](const QString &key, const QString &value) {
        args += {QStringLiteral("-metadata"), key + QLatin1Char('=') + value};
    };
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
void finishWorkingFile(const QString &path, int source, const Id3::Tag &sourceTag,
                       const AudioFrames::Count &sourceAudio, const Plan &plan)
{
    Descriptor out;
    out.fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
    if (out.fd < 0)
        throw TunelarchError(kToolFailed);
    const std::optional<Id3::Tag> written = Id3::read(out.fd);
    if (!written)
        throw TunelarchError(kToolFailed);
    QList<Id3::Frame> set;
    QList<Id3::Frame> others;
    for (const Id3::Frame &frame : written->frames)
        (plan.sets(frame) ? set : others).append(frame);
    if (!holdsWhatWasMeant(set, plan))
        throw TunelarchError(kToolFailed);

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

    replaceLeadingTag(out.fd, written->size, Id3::render(frames));
    carryAttributes(source, out.fd);
    if (::fsync(out.fd) != 0)
        throwSystemError(errno);

    const std::optional<Id3::Tag> reread = Id3::read(out.fd);
    const qint64 audioStart = AudioFrames::audioStart(out.fd);
    if (!reread || reread->frames != frames || audioStart < 0
        || !AudioFrames::sameAudio(sourceAudio, AudioFrames::count(out.fd, audioStart)))
        throw TunelarchError(kToolFailed);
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
    const AudioFrames::Count sourceAudio =
        AudioFrames::count(original.fd, std::max<qint64>(AudioFrames::audioStart(original.fd), 0));
    const Plan plan = Plan::of(cover, tags, updateTags);
    const TagCheck::Replaced replaced = replacedBy(plan);

    // ffmpeg itself writes down its reading of the source's tags (the reading
    // ffprobe shares), and of the tag the new file carries over from it, as
    // two more outputs of the same run.
    QStringList checkOutputs;
    QString sourceDump, carriedDump;
    const bool checkTags = !sourceTag->unsynchronised;
    if (checkTags) {
        sourceDump = working.add(QDir::tempPath() + QStringLiteral("/tunelarch-tags-") + uuidText()
                                 + QStringLiteral(".txt"));
        checkOutputs += {QStringLiteral("-map_metadata"), QStringLiteral("0"), QStringLiteral("-f"),
                         QStringLiteral("ffmetadata"), sourceDump};
        if (sourceTag->version != 0) {
            QList<Id3::Frame> carried;
            for (const Id3::Frame &frame : sourceTag->frames)
                if (!plan.sets(frame))
                    carried.append(frame);
            const QString probeFile = working.add(QDir::tempPath() + QStringLiteral("/tunelarch-probe-") + uuidText()
                                                  + QStringLiteral(".mp3"));
            if (!writeProbeFile(probeFile, original.fd, carried))
                throwSystemError(errno ? errno : EIO);
            carriedDump = working.add(QDir::tempPath() + QStringLiteral("/tunelarch-tags-") + uuidText()
                                      + QStringLiteral(".txt"));
            checkOutputs += {QStringLiteral("-i"), probeFile, QStringLiteral("-map_metadata"),
                             QString::number(cover ? 2 : 1), QStringLiteral("-f"), QStringLiteral("ffmetadata"),
                             carriedDump};
        }
    }

    // The run counts as done only when ffmpeg exited 0 and printed nothing
    // (it runs at the error log level, and can exit 0 after failing to write
    // the end of its output).
    QString printed;
    try {
        printed = Shell::run(*ffmpeg, commandLine(cover, target, coverFile, plan, output) + checkOutputs);
    } catch (const TunelarchError &) {
        throwIfStopped();
        throw;
    }
    throwIfStopped();
    if (!printed.isEmpty())
        throw TunelarchError(Shell::failureMessage(printed));
    if (!stillTheFileRead(target, original.fd, read))
        throw TunelarchError(kChanged);

    finishWorkingFile(output, original.fd, *sourceTag, sourceAudio, plan);
    throwIfStopped();

    // Every frame TagLib reads in the source and every tag ffprobe reports
    // for it, unless the commit replaces it, is in the new file as it was.
    const QStringList lostFrames = TagCheck::lostFrames(
        QStringLiteral("/proc/self/fd/%1").arg(original.fd), output, replaced);
    if (!lostFrames.isEmpty())
        tagsWouldBeLost(lostFrames);
    // ffmpeg takes the frame sizes of an unsynchronised v2.3 tag for sizes of
    // the stored bytes and misreads every frame after the first sync it
    // undoes; its reading of such a source is no yardstick.
    if (checkTags) {
        const std::optional<QMap<QString, QString>> before = TagCheck::dumpedTags(sourceDump);
        if (!before)
            throw TunelarchError(kToolFailed);
        std::optional<QMap<QString, QString>> after;
        bool compare = true;
        if (!carriedDump.isEmpty()) {
            after = TagCheck::dumpedTags(carriedDump);
        } else if (TagCheck::lostTags(*before, {}, replaced, 0, {}).isEmpty()) {
            after = QMap<QString, QString>();
        } else if (const std::optional<QString> ffprobe = Shell::executable(QStringLiteral("ffprobe"))) {
            // Without a tag of its own the source's values came from
            // elsewhere (ffmpeg read them): the new file is read as it is.
            after = TagCheck::probedTags(*ffprobe, output);
        } else {
            compare = false;
        }
        if (compare && !after)
            throw TunelarchError(kToolFailed);
        const QStringList lostTags = compare
            ? TagCheck::lostTags(*before, *after, replaced, sourceTag->version, sourceTag->leftOut)
            : QStringList();
        if (!lostTags.isEmpty())
            tagsWouldBeLost(lostTags);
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
