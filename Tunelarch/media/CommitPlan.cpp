#include "media/CommitPlan.h"

#include "media/Commit.h"
#include "media/CommitMessages.h"
#include "media/Shell.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ArtworkService::Save {

namespace {

// A user text frame's description in the form that tells the names readers
// take for one tag apart: "Album Artist", "ALBUM_ARTIST" and "albumartist"
// are one name.
QString nameKey(const QString &description)
{
    QString key = description.toLower();
    key.remove(QLatin1Char(' '));
    key.remove(QLatin1Char('_'));
    key.remove(QLatin1Char('-'));
    return key;
}

// The names under which readers show one of the values the save writes:
// ffprobe matches a user text frame's description against its own tag names
// ignoring case, TagLib reads album artist without the underscore, and
// taggers spell the MusicBrainz ids in words.
QStringList namesOf(const QString &written)
{
    if (written == QLatin1String("MUSICBRAINZ_TRACKID"))
        return {QStringLiteral("musicbrainztrackid"), QStringLiteral("musicbrainzrecordingid")};
    if (written == QLatin1String("MUSICBRAINZ_ALBUMID"))
        return {QStringLiteral("musicbrainzalbumid"), QStringLiteral("musicbrainzreleaseid")};
    if (written == QLatin1String("MUSICBRAINZ_RELEASEGROUPID"))
        return {QStringLiteral("musicbrainzreleasegroupid")};
    return {nameKey(written)};
}

} // namespace

QString argumentText(const QString &value)
{
    QString out = value;
    out.remove(QChar(0));
    return out;
}

// ---- What is written ----------------------------------------------------------

Changes Changes::of(const std::optional<CoverMatch> &cover, const TrackInfo &tags, bool updateTags)
{
    Changes changes;
    changes.withCover = cover.has_value();
    changes.updateTags = updateTags;
    if (!updateTags)
        return changes;
    changes.title = argumentText(tags.title);
    changes.artist = argumentText(tags.artist);
    changes.album = argumentText(tags.album);
    changes.albumArtist = argumentText(tags.albumArtist);
    changes.genre = argumentText(tags.genre);
    changes.date = argumentText(tags.releaseDate);
    if (cover) {
        const QPair<QString, QString> ids[] = {
            {QStringLiteral("MUSICBRAINZ_TRACKID"), argumentText(cover->recordingID)},
            {QStringLiteral("MUSICBRAINZ_ALBUMID"), argumentText(cover->releaseID)},
            {QStringLiteral("MUSICBRAINZ_RELEASEGROUPID"), argumentText(cover->releaseGroupID)}};
        for (const auto &id : ids)
            if (!id.second.isEmpty())
                changes.identifiers.append(id);
    }
    return changes;
}

bool Changes::isDateFrame(const Id3::Frame &frame) const
{
    static const QByteArrayList ids{"TYER", "TDAT", "TIME", "TRDA", "TDRC"};
    if (ids.contains(frame.id()))
        return true;
    return frame.id() == "TXXX" && Id3::textValues(frame).value(0).compare(QLatin1String("date"), Qt::CaseInsensitive) == 0;
}

bool Changes::isWrittenUserText(const Id3::Frame &frame) const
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

bool Changes::isReplacedRecordingId(const Id3::Frame &frame) const
{
    if (frame.id() != "UFID" || (uchar(frame.bytes.at(9)) & 0xE0) != 0)
        return false;
    bool written = false;
    for (const auto &id : identifiers)
        written = written || id.first == QLatin1String("MUSICBRAINZ_TRACKID");
    return written && frame.body().startsWith(musicBrainzOwner() + '\0');
}

bool Changes::isOwnIdentifier(const Id3::Frame &frame) const
{
    if (frame.id() != "TXXX")
        return false;
    const QString description = Id3::textValues(frame).value(0);
    for (const auto &id : identifiers)
        if (description.compare(id.first, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool Changes::sets(const Id3::Frame &frame) const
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

namespace {

// What the save replaces, for the checks against other readers: its own
// kinds, and the user text frames and identifiers of the source that name
// them.
TagCheck::Replaced replacedBy(const Changes &changes, const Id3::Tag &source)
{
    TagCheck::Replaced out;
    out.picture = changes.withCover;
    out.mainTags = changes.updateTags;
    out.genre = changes.updateTags && !changes.genre.isEmpty();
    out.date = changes.updateTags && !changes.date.isEmpty();
    for (const auto &id : changes.identifiers)
        out.identifiers.append(id.first);
    for (const Id3::Frame &frame : source.frames) {
        if (changes.isWrittenUserText(frame)) {
            const QString description = Id3::textValues(frame).value(0);
            if (!out.identifiers.contains(description))
                out.identifiers.append(description);
        } else if (changes.isReplacedRecordingId(frame) && out.uniqueIdOwners.isEmpty()) {
            out.uniqueIdOwners.append(QString::fromLatin1(Changes::musicBrainzOwner()));
        }
    }
    return out;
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

} // namespace

// The four main tags unless empty, genre, the date (a date of digits, alone
// or before a "-", as its first four digits for the year, and "-MM-DD" after
// them, alone or before a space, as day and month; any other date as a user
// text), and the identifiers.
QList<Id3::Frame> framesFfmpegWrites(const Changes &changes)
{
    QList<Id3::Frame> out;
    if (!changes.updateTags)
        return out;
    const auto text = [&](const char *id, const QString &value) {
        if (!value.isEmpty())
            out.append(ffmpegTextFrame(id, {value}));
    };
    text("TIT2", changes.title);
    text("TPE1", changes.artist);
    text("TALB", changes.album);
    text("TPE2", changes.albumArtist);
    text("TCON", changes.genre);
    if (!changes.date.isEmpty()) {
        static const QRegularExpression split(QStringLiteral("^([0-9]*)(-|\\z)"));
        static const QRegularExpression dayMonth(QStringLiteral("^-([01][0-9])-([0-3][0-9])( |\\z)"));
        const QRegularExpressionMatch year = split.match(changes.date);
        if (year.hasMatch()) {
            out.append(ffmpegTextFrame("TYER", {year.captured(1).left(4)}));
            const QRegularExpressionMatch rest = dayMonth.match(changes.date.mid(year.capturedLength(1)));
            if (rest.hasMatch())
                out.append(ffmpegTextFrame("TDAT", {rest.captured(2) + rest.captured(1)}));
        } else {
            out.append(ffmpegTextFrame("TXXX", {QStringLiteral("date"), changes.date}));
        }
    }
    for (const auto &id : changes.identifiers)
        out.append(ffmpegTextFrame("TXXX", {id.first, id.second}));
    return out;
}

namespace {

// ---- Where ------------------------------------------------------------------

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

} // namespace

bool nameNotReadBack(const QString &path)
{
    QString at = path.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString next = at + QLatin1Char('/') + part;
        struct stat info;
        if (::lstat(native(next).constData(), &info) == 0) {
            at = next;
            continue;
        }
        DIR *folder = ::opendir(at.isEmpty() ? "/" : native(at).constData());
        if (!folder)
            return false;
        bool found = false;
        const QByteArray spelt = native(part);
        while (const dirent *entry = ::readdir(folder))
            if (QFile::decodeName(entry->d_name) == part && spelt != entry->d_name)
                found = true;
        ::closedir(folder);
        return found;
    }
    return false;
}

QString unreadableNameMessage(const QString &path)
{
    return QStringLiteral("The name of \u201C") + QFileInfo(path).fileName()
        + QStringLiteral("\u201D, or of a folder it is in, is not written in a way this app can read back, so it "
                         "cannot be saved. Rename it in the file manager first.");
}

namespace {

[[noreturn]] void refuseUnreadableName(const QString &path)
{
    throw TunelarchError(unreadableNameMessage(path));
}

// `path` with every link and ".." resolved as the kernel resolves them
// (realpath); `named` is the path the user gave, for the refusals.
QString resolvedPath(const QString &path, const QString &named)
{
    char *resolved = ::realpath(native(path).constData(), nullptr);
    if (!resolved) {
        const int code = errno;
        if (code == ENOENT && nameNotReadBack(path))
            refuseUnreadableName(named);
        throwSystemError(code);
    }
    const QByteArray bytes(resolved);
    std::free(resolved);
    const QString real = QFile::decodeName(bytes);
    if (QFile::encodeName(real) != bytes)
        refuseUnreadableName(named);
    return real;
}

// `path` as the file system reads it: its folder resolved as the kernel
// resolves it (a ".." after a link goes to the link target's parent), its
// last component as it is.
QString physical(const QString &path)
{
    // A NUL would cut the name short on its way to the file system.
    if (path.contains(QChar(0)))
        throwSystemError(EINVAL);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throwSystemError(EISDIR);
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QString real = resolvedPath(folder, path);
    return (real == QLatin1String("/") ? QString() : real) + QLatin1Char('/') + name;
}

// Another user's entry in a folder with the sticky bit: only the entry's or
// the folder's owner may rename or remove it (the superuser aside).
bool heldBySticky(const QString &path)
{
    struct stat entry, folder;
    const uid_t self = ::geteuid();
    return self != 0 && ::lstat(native(path).constData(), &entry) == 0
        && ::stat(native(QFileInfo(path).path()).constData(), &folder) == 0 && (folder.st_mode & S_ISVTX)
        && entry.st_uid != self && folder.st_uid != self;
}

Paths resolve(const QUrl &source, const QUrl &destination)
{
    Paths paths;
    paths.source = physical(source.toLocalFile());
    paths.destination = physical(destination.toLocalFile());
    paths.folder = QFileInfo(paths.source).path();

    struct stat entry;
    if (::lstat(native(paths.source).constData(), &entry) != 0) {
        const int code = errno;
        if (code == ENOENT && nameNotReadBack(paths.source))
            refuseUnreadableName(paths.source);
        throwSystemError(code);
    }
    paths.isLink = S_ISLNK(entry.st_mode);
    paths.target = paths.isLink ? resolvedPath(paths.source, paths.source) : paths.source;
    paths.samePath = paths.source == paths.destination;
    paths.destinationTaken = !paths.samePath && exists(paths.destination);
    if (paths.destinationTaken
        && !(paths.isLink ? sameEntry(paths.source, paths.destination)
                          : sameFile(QUrl::fromLocalFile(paths.source), QUrl::fromLocalFile(paths.destination))))
        throw TunelarchError(QStringLiteral("A different file named ") + QFileInfo(paths.destination).fileName()
                             + QStringLiteral(" already exists in this folder. Choose another name."));
    paths.targetFolder = QFileInfo(paths.target).path();
    paths.targetHeldBySticky = heldBySticky(paths.target);
    // The name the user sees cannot move.
    if (!paths.samePath && heldBySticky(paths.source))
        throw TunelarchError(renameFailedMessage(EPERM, true));
    struct statvfs volume;
    if (::statvfs(native(paths.targetFolder).constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY))
        throwSystemError(EROFS);
    return paths;
}

// ---- What is refused ----------------------------------------------------------

// A file the save cannot save as MP3 audio, in plain words.
void refuseWhatIsNoMp3(int fd, qint64 audioStart, const AudioFrames::Count &audio)
{
    if (!audio.readable)
        throwSystemError(errno ? errno : EIO);
    char magic[12] = {};
    const std::optional<QByteArray> head = bytesOf(fd, audioStart, audioStart + 12);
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

// Opens the file the save rewrites, takes the lock that keeps other saves of
// it away, and reads its tag and audio.
Source open(const QString &target)
{
    Source source;
    source.file.fd = ::open(native(target).constData(), O_RDONLY | O_CLOEXEC);
    const int fd = source.file.fd;
    if (fd < 0)
        throwReadError(errno);
    // One save of a file at a time, among the saves of this application and
    // of its other instances; other programs are caught by the identity
    // checks.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw TunelarchError(kChanged);
    struct stat opened;
    if (::fstat(fd, &opened) != 0)
        throwSystemError(errno);
    source.read = Identity::of(opened);
    source.links = opened.st_nlink;
    if (!stillTheFileRead(target, fd, source.read))
        throw TunelarchError(kChanged);
    // A file with other names, or another user's (which only the superuser
    // can give a new file), takes its new bytes itself: one the saver may not
    // write cannot be saved at all.
    const bool writtenInPlace = source.links > 1 || (::geteuid() != 0 && opened.st_uid != ::geteuid());
    if (writtenInPlace && ::faccessat(AT_FDCWD, native(target).constData(), W_OK, AT_EACCESS) != 0)
        throwSystemError(errno);

    errno = 0;
    std::optional<Id3::Tag> tag = Id3::read(fd);
    if (!tag)
        throwSystemError(errno ? errno : EIO);
    if (tag->damaged)
        throw TunelarchError(kDamaged);
    source.tag = std::move(*tag);
    source.audioStart = std::max<qint64>(AudioFrames::audioStart(fd), 0);
    source.audio = AudioFrames::count(fd, source.audioStart);
    refuseWhatIsNoMp3(fd, source.audioStart, source.audio);
    return source;
}

} // namespace

Plan plan(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination, const TrackInfo &tags,
          bool updateTags)
{
    Plan plan;
    const std::optional<QString> ffmpeg = Shell::executable(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        throw TunelarchError(QStringLiteral("FFmpeg is not installed."));
    plan.ffmpeg = *ffmpeg;
    plan.cover = cover;
    plan.paths = resolve(source, destination);
    plan.source = open(plan.paths.target);
    plan.changes = Changes::of(cover, tags, updateTags);
    plan.replaced = replacedBy(plan.changes, plan.source.tag);
    plan.checkTags = !plan.source.tag.unsynchronised;
    if ((plan.checkTags || plan.changes.updateTags) && plan.source.tag.version != 0)
        plan.foreseen = framesFfmpegWrites(plan.changes);
    return plan;
}

} // namespace ArtworkService::Save
