/*
 * Runs ArtworkService::commit end to end on real MP3 files and checks what reaches the disk: tags,
 * embedded pictures, the audio checksum, modes, owners, ACLs, extended attributes, links, and that
 * no working file stays behind. CommitTest copies fixtures built once in initTestCase into
 * temporary folders, saves them by rename, new tags or new cover, and reads the result back. Some
 * cases re-run this binary with a leading option that main dispatches to a routine: saving as
 * another user, being killed mid-save, or saving on a tiny tmpfs. The parent reads back each
 * routine's exit code, stdout or JSON. The move hook from ArtworkService::setMoveHookForTesting is
 * shared by every case: it returns errno values to make chosen moves fail or kills the process,
 * and cleanup resets it after each slot.
 */
#include "media/Artwork.h"
#include "media/Commit.h"
#include "media/ProcessGuard.h"
#include "media/Shell.h"
#include "records/Records.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"
#include "Saves.h"
#include "TagForms.h"
#include "StandInFfmpeg.h"
#include "WorkCaps.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

using Mp3Fixtures::Picture;
using Mp3Fixtures::PictureCodec;
using Mp3Fixtures::Spec;
using Id3Fixtures::sorted;
using Id3Fixtures::without;

namespace {

// A missing or unreadable file gives an empty array, so a comparison with expected bytes fails
// instead of throwing.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads "format" then "tags" from the probe's JSON; a missing level gives an empty object, so a
// lookup on it yields an empty string rather than an error.
QJsonObject formatTags(const QJsonObject &probe)
{
    return probe.value("format").toObject().value("tags").toObject();
}

// In these MP3s the video streams are the attached pictures, so the list's size is the number of
// embedded covers the probe saw.
QList<QJsonObject> videoStreams(const QJsonObject &probe)
{
    QList<QJsonObject> out;
    for (const QJsonValue &s : probe.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == "video")
            out.append(s.toObject());
    return out;
}

// Used only by plainWords, to match a message against the system's own wording for an errno value
// in the current locale.
QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Whether a save's failure is told in words a user reads: never a working
// file's hidden name, ffmpeg's internal address of a file, a tool's line or
// the system's error text alone (after a path or on its own).
bool plainWords(const QString &message)
{
    // These reject working-file prefixes, ffmpeg's "subfile,...:file:" notation, absolute paths
    // and lines a tool starts with "Error "; for example
    // "subfile,,start,0,end,1234,,:file:/m/Song.mp3: Invalid argument" fails on two of them.
    if (message.contains(".tunelarch-") || message.contains("tunelarch-cover-") || message.contains("subfile,")
        || message.contains(":file:") || message.startsWith('/') || message.startsWith("Error "))
        return false;
    // Each errno text from 1 to 133 is tried both as the whole message and as the tail after ": ",
    // so "Song.mp3: Permission denied" is rejected while a sentence that merely mentions
    // permission passes.
    for (int code = 1; code < 134; ++code)
        if (message == errorText(code) || message.endsWith(": " + errorText(code)))
            return false;
    return true;
}


// Without QDir::Hidden the dot-named working files are left out, so this is what a user browsing
// the folder would see; the cases compare it with exact name lists.
QStringList visibleFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System);
}

// Names starting with a dot are where the save's working files live; an empty result is how the
// cases assert that nothing was left behind.
QStringList hiddenFiles(const QString &folder)
{
    QStringList out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(QLatin1Char('.')))
            out.append(name);
    return out;
}

// A 256-byte buffer bounds the read; a missing attribute, any error, or a value longer than the
// buffer makes getxattr return a negative count and the result empty.
QByteArray attribute(const QString &path, const char *name)
{
    QByteArray value(256, '\0');
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

// Only the image header is needed for the size; data that is not an image yields an invalid QSize,
// which compares unequal to any expected size.
QSize imageSize(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    return QImageReader(&buffer).size();
}

// ---- Stand-in applications (this binary started with a helper argument) ----

CoverMatch helperCover()
{
    // Only the picture bytes are set, so saves in the child processes carry no recording or
    // release ids; keepsWhatTheFileIs later expects a width of 500 for this 600-wide image.
    CoverMatch match;
    match.data = Mp3Fixtures::image(Picture{600, 600});
    return match;
}

// Kills (kill -9) the tools' guard that `app` started.
void killGuardOf(pid_t app)
{
    // Walks /proc because the guard is a separate process whose pid the application does not
    // print; entries that are not processes fail to open below and are skipped.
    DIR *proc = ::opendir("/proc");
    while (const dirent *entry = proc ? ::readdir(proc) : nullptr) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(entry->d_name)));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Splitting after the last ')' keeps a command name holding spaces or parentheses from
        // shifting fields; in "812 (tunelarch-guard) S 800 …" the fields start "S", "800", so
        // fields[1] is the parent pid 800.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Only a guard whose parent is `app` is killed, so guards of other test runs on the
        // machine stay alive.
        if (text.contains("(tunelarch-guard)") && fields.size() > 1 && fields.at(1).toInt() == app)
            ::kill(QByteArray(entry->d_name).toInt(), SIGKILL);
    }
    if (proc)
        ::closedir(proc);
}

// "--commit-and-die-at <step> <source> <destination> [--guard-too]": commits
// the source with a new title and a cover under the destination name, and
// kills itself (kill -9), with its tools' guard when asked, just before the
// step-th file move or piece of a rewrite in place. Exits 0 when the commit
// finished first, 1 when it failed.
int commitAndDie(int argc, char **argv)
{
    // Neither the step nor the paths are checked; main only guarantees at least five arguments
    // before dispatching here.
    const int step = QByteArray(argv[2]).toInt();
    const bool guardToo = argc > 5 && qstrcmp(argv[5], "--guard-too") == 0;
    int moves = 0;
    // The hook counts every move or rewrite piece and returns 0 so each one proceeds; only at the
    // step-th call does the process die, before that move happens.
    ArtworkService::setMoveHookForTesting([&](const QString &, const QString &) {
        if (++moves == step) {
            // The guard goes first, because once the application is dead the guard would start
            // putting things back; killing it leaves the repair to a later "--start" run.
            if (guardToo)
                killGuardOf(::getpid());
            ::kill(::getpid(), SIGKILL);
        }
        return 0;
    });
    try {
        // Source and destination come straight from the arguments; crashAtEveryMove passes the
        // same path twice for in-place kinds and a new name for renames.
        ArtworkService::commit(helperCover(), QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3])),
                               QUrl::fromLocalFile(QString::fromLocal8Bit(argv[4])),
                               TrackInfo{"Crash Artist", "Crash Title", "", "", "", ""}, true);
    } catch (const TunelarchError &error) {
        // The parent forwards stderr, so the message shows in the test log, while the exit code
        // alone tells it the commit failed.
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    // Reached when the step is beyond the number of moves, e.g. step 3 of a rename that makes two,
    // which the "done" rows expect to exit normally with 0.
    return 0;
}

// "--commit-on-full-disk <folder> <fixture> <slack> <mode>": in a private
// mount namespace (started through unshare -m), mounts a small tmpfs on
// <folder>, copies the fixture there (with a second hard link in mode "hard
// link"; then mounted again read-only in mode "read-only"), fills the volume
// so that <slack> bytes more than the fixture's size stay free (negative:
// fewer), and renames the copy through a commit with its tags kept. Prints
// what it saw as JSON.
int commitOnFullDisk(char **argv)
{
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString fixture = QString::fromLocal8Bit(argv[3]);
    const qint64 slack = QByteArray(argv[4]).toLongLong();
    const QByteArray mode = argv[5];
    QJsonObject report;
    const auto done = [&](int status) {
        std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
        return status;
    };
    // A 4 MiB tmpfs gives a volume small enough to fill quickly; this needs root and the private
    // mount namespace that unshare sets up.
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4m") != 0) {
        // A failed mount is reported as a skip with status 0, so otherDisks skips the row rather
        // than failing it on a machine that cannot mount.
        report["skip"] = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return done(0);
    }
    const QString source = folder + QStringLiteral("/Song.mp3");
    const QString destination = folder + QStringLiteral("/Renamed.mp3");
    const QString otherName = folder + QStringLiteral("/Other name.mp3");
    // Setup failures exit with 2 and an empty report, which otherDisks rejects through its
    // exit-code check.
    if (!QFile::copy(fixture, source))
        return done(2);
    // A second name for the same inode; in this mode the save rewrites the file itself, which
    // needs room for a copy of the old bytes as well.
    if (mode == "hard link" && ::link(QFile::encodeName(source).constData(), QFile::encodeName(otherName).constData()) != 0)
        return done(2);
    // The volume is remounted read-only only after the copy is in place, so the file exists but
    // nothing on the disk can change.
    if (mode == "read-only"
        && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m") != 0)
        return done(2);
    // Read before the filler is written, so the later comparison shows whether the save touched
    // the source.
    const QByteArray before = contents(source);
    struct statvfs volume;
    ::statvfs(QFile::encodeName(folder).constData(), &volume);
    // f_bavail counts the blocks an unprivileged writer may use, multiplied by the fragment size
    // to give bytes.
    const qint64 free = qint64(volume.f_bavail) * qint64(volume.f_frsize);
    // For 4,100,000 bytes free, a 60,000-byte fixture and slack -8192, the filler is 4,048,192
    // bytes, leaving 51,808 free: 8 KB less than a second copy needs.
    const qint64 filler = free - before.size() - slack;
    {
        QFile fill(folder + QStringLiteral("/filler"));
        fill.open(QIODevice::WriteOnly);
        const QByteArray block(65536, 'x');
        // Writes in 64 KiB blocks with the last one trimmed to what is left; a negative filler
        // writes nothing, and a failed write ends the loop, as it does at once on the read-only
        // volume where the open failed.
        for (qint64 left = filler; left > 0; left -= block.size())
            if (fill.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
                break;
        fill.close();
    }
    try {
        // No cover and no tag update: a plain rename in the same folder, which the expected
        // refusals show still has to write a new copy of the file.
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                               TrackInfo{}, false);
        // An empty string marks success; otherDisks then fails the row because no expected refusal
        // starts with nothing.
        report["error"] = QString();
    } catch (const TunelarchError &error) {
        report["error"] = error.message();
    }
    // Everything is observed here, inside the namespace, because the tmpfs vanishes for everyone
    // once this process exits.
    report["sourceUnchanged"] = contents(source) == before;
    report["otherNameUnchanged"] = mode != "hard link" || contents(otherName) == before;
    report["destinationExists"] = QFile::exists(destination);
    report["hidden"] = QJsonArray::fromStringList(hiddenFiles(folder));
    // Exits 0 even when the commit failed; the outcome travels in the JSON line, the last line
    // printed.
    return done(0);
}

// The three ways a file-level case is saved: under a new name with its tags
// kept, with new tags, and with a new cover. Answers the save's failure, or
// nothing when it succeeded.
QString saveOneWay(const QString &way, const QString &source, const QString &renamed)
{
    // Any way not named "rename only" or "new tags" saves a cover; only "rename only" uses
    // `renamed`, the other two save onto the source itself.
    try {
        if (way == "rename only")
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(renamed),
                                   TrackInfo{}, false);
        else if (way == "new tags")
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source),
                                   TrackInfo{"Kind Artist", "Kind Title", "Kind Album", "Kind Artist", "Jazz", "2024"},
                                   true);
        else
            ArtworkService::commit(helperCover(), QUrl::fromLocalFile(source), QUrl::fromLocalFile(source),
                                   TrackInfo{}, false);
    } catch (const TunelarchError &error) {
        // An empty message is replaced by visible words, because the caller reads empty output as
        // success.
        return error.message().isEmpty() ? QStringLiteral("(a failure without words)") : error.message();
    }
    return QString();
}

// "--commit-as <uid> <gid> <way> <source> <renamed>": becomes that user, with
// <gid> its only group, saves the source one of the ways of saveOneWay and
// prints the save's failure (nothing when it succeeded).
int commitAs(int argc, char **argv)
{
    // The ids are parsed without checks; saveAs always passes numbers it formatted itself.
    const uid_t uid = uid_t(QByteArray(argv[2]).toUInt());
    const gid_t gid = gid_t(QByteArray(argv[3]).toUInt());
    // Supplementary groups and the group id are set before the user id, since after setresuid
    // drops root the process may no longer change its groups; any failure exits with 3, which
    // saveAs reads as "cannot run as that user".
    if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        std::fprintf(stderr, "cannot become user %u: %s\n", unsigned(uid), std::strerror(errno));
        return 3;
    }
    // Built only after the identity change, so everything the application does runs as the new
    // user.
    QCoreApplication app(argc, argv);
    // Printed with no trailing newline, because saveAs compares the whole of stdout with the
    // expected failure text.
    std::printf("%s", saveOneWay(QString::fromLatin1(argv[4]), QFile::decodeName(argv[5]), QFile::decodeName(argv[6]))
                          .toUtf8()
                          .constData());
    return 0;
}

// What the system tells of a file, read without the app's own code: stat,
// getfacl and the bytes.
struct FileFacts {
    // Stays false when stat fails, and the other fields stay zero or empty, so two missing files
    // compare equal.
    bool exists = false;
    // Only the permission, setuid, setgid and sticky bits are kept; the file-type bits are masked
    // off.
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    QByteArray acl; // getfacl's entries
    // A checksum of all the file's bytes, tags included, so any rewrite changes it.
    QByteArray md5;

    // Takes a native byte path so names that are not valid UTF-8 reach stat unchanged.
    static FileFacts of(const QByteArray &path)
    {
        FileFacts facts;
        struct stat info;
        if (::stat(path.constData(), &info) != 0)
            return facts;
        // The ACL and checksum are filled in below only after stat succeeded.
        facts = FileFacts{true, info.st_mode & 07777, info.st_uid, info.st_gid, info.st_ino, info.st_nlink, {}, {}};
        // Without getfacl the ACL stays empty on both sides of a comparison; --omit-header leaves
        // out the lines naming the file, so the same ACL under another name compares equal.
        if (!QStandardPaths::findExecutable("getfacl").isEmpty())
            Mp3Fixtures::runTool("getfacl", {"--omit-header", "--absolute-names", QFile::decodeName(path)}, &facts.acl);
        QFile file(QFile::decodeName(path));
        if (file.open(QIODevice::ReadOnly))
            facts.md5 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5);
        return facts;
    }
    // Compares every field, inode and checksum included, so equality means the file was not
    // touched at all.
    bool operator==(const FileFacts &) const = default;
};

// A file-level case of keepsWhatTheFileIs.
struct FileCase {
    QString source;        // as the app is given it
    QString renamed;       // the new name of a rename, spelt the same way
    QString opened;        // the file the system opens for the source
    QString renamedOpened; // and for the new name
    // Bytes of the opened path; set directly for the cases whose names are not UTF-8, otherwise
    // encoded from `opened` after the case is built.
    QByteArray openedNative;
    QStringList otherNames; // more hard links of the file
    QString untouched;      // a file that must stay as it is
    bool link = false;      // the source is a symbolic link
    bool byRename = false;  // a rename keeps the file as it is
    // Defaults to the test's own effective ids, in which case saveAs runs the save in this process
    // rather than in a child.
    struct {
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
    } saver;
};

// Every folder under `base` with its entries, hidden ones too.
QMap<QString, QStringList> listingsUnder(const QString &base)
{
    // Keys are folder paths relative to `base` and values the entries in each; comparing two such
    // maps shows any file added, removed or renamed anywhere below.
    QMap<QString, QStringList> out;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out[QDir(base).relativeFilePath(it.fileInfo().path())].append(it.fileName());
    }
    // Sorted so that two listings compare equal whatever order the iterator returned.
    for (QStringList &names : out)
        names.sort();
    return out;
}

// A folder under `base` whose path is `length` bytes long, made of names of
// at most 200 bytes.
QString folderOfLength(const QString &base, qsizetype length)
{
    // Sizes are counted in characters, which match bytes for the ASCII names added here.
    QString path = base;
    // Appends 200-byte names while more than 201 bytes remain; for a base of 11 bytes and a length
    // of 500, two are added, reaching 413.
    while (length - path.size() > 201)
        path += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    // The rest becomes one final name: 87 bytes remain, so "/" plus 86 'e's brings the path to
    // exactly 500.
    if (length - path.size() >= 2)
        path += QLatin1Char('/') + QString(length - path.size() - 1, QLatin1Char('e'));
    // An empty result, which callers check, means the exact length was not reached or the folders
    // could not be made.
    return path.size() == length && QDir().mkpath(path) ? path : QString();
}

// The hidden files anywhere under `base`.
QStringList hiddenUnder(const QString &base)
{
    // The recursive form of hiddenFiles, giving paths relative to `base`; keepsWhatTheFileIs uses
    // it because a save may touch several folders.
    QStringList out;
    QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (it.next(), it.fileName().startsWith('.'))
            out.append(QDir(base).relativeFilePath(it.filePath()));
    return out;
}

} // namespace

// Each slot saves files through ArtworkService::commit and checks the disk afterwards;
// initTestCase must run first, and cleanup runs after every slot.
class CommitTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;      // the process's temporary folder (cover files)
    // Library copies are made and removed per slot; leftovers() searches this folder for working
    // files.
    QTemporaryDir library;  // where the MP3s live
    QString original;       // a tagged 2 s MP3 with a 600 × 576 cover, never changed
    // The "MD5=…" checksum of the original's audio stream, which every save must reproduce.
    QString originalMd5;
    QByteArray coverPng;    // an 800 × 600 PNG to embed
    QString everyKind;      // an ID3v2.4-tagged MP3 with a frame of every kind, never changed
    // The frames as readTag reports them for everyKind, the list the frame-survival cases start
    // from and edit.
    QStringList everyKindFrames;
    QString everyKindMd5;
    QByteArray audio;       // 3 s of untagged MP3 audio
    // The same tag before the audio of every encoding, and each one's MD5.
    QList<QByteArray> encodedAudios;
    // Paths to everyKind's tag over each encoding's audio, indexed like encodedAudios and
    // encodedMd5s.
    QStringList encodedKinds;
    QStringList encodedMd5s;
    // A single 300 × 300 WebP frame made by ffmpeg, embedded as a picture that the commit must
    // carry over untouched.
    QByteArray webp;
    QString largeFrame;     // a file with a 200 KB frame
    QString bigFile;        // a 2.5 MB file (a large frame), written in several pieces
    QString bigMd5;
    // Made world-writable and sticky in initTestCase so a save running as another user can put its
    // temporary and cache files here.
    QTemporaryDir helperHome; // the temporary and cache folder of a save run as another user

    // Saves `source` one of the ways of saveOneWay, as `saver` (in a helper
    // process when that is another user): the save's failure, empty when it
    // succeeded; nothing when the save could not be run as that user.
    template <typename Saver>
    std::optional<QString> saveAs(const Saver &saver, const QString &way, const QString &source, const QString &renamed)
    {
        // With the test's own ids the save runs in-process, which lets the same case run when the
        // test is not root.
        if (saver.uid == ::geteuid() && saver.gid == ::getegid())
            return saveOneWay(way, source, renamed);
        QProcess helper;
        // TMPDIR, XDG_CACHE_HOME and HOME all point at helperHome, because the other user cannot
        // write into this process's own folders.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"TMPDIR", "XDG_CACHE_HOME", "HOME"})
            environment.insert(name, helperHome.path());
        helper.setProcessEnvironment(environment);
        // The child's stderr reaches the test log, while its stdout carries only the failure text.
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Re-runs this binary with "--commit-as" and six arguments, the count main requires before
        // dispatching.
        helper.start(QCoreApplication::applicationFilePath(),
                     {"--commit-as", QString::number(saver.uid), QString::number(saver.gid), way, source, renamed});
        // this program, its guard, the cover made and the save
        if (!helper.waitForFinished(WorkCaps::toolStarts(3).savedFiles(1).ms()) || helper.exitCode() == 3)
            return std::nullopt;
        // Empty output means the save succeeded; anything else is the failure message saveOneWay
        // printed.
        return QString::fromUtf8(helper.readAllStandardOutput());
    }

    // -1 stands for the 3 s audio every other fixture shares; other values index encodedAudios and
    // must be in range.
    const QByteArray &audioOf(int encoding) const { return encoding < 0 ? audio : encodedAudios.at(encoding); }

    // A fresh copy of the original under `name` in the library folder.
    QString copy(const QString &name)
    {
        // The old file goes first because QFile::copy never overwrites; a failed copy only warns,
        // and the slot then fails on its first check of the file.
        const QString path = library.filePath(name);
        QFile::remove(path);
        if (!QFile::copy(original, path))
            qWarning() << "copy failed" << path;
        return path;
    }

    // The three ids are what renameWithCoverAndTags reads back under the MUSICBRAINZ_* keys and
    // everyFrameSurvives as TXXX frames.
    CoverMatch cover() const
    {
        CoverMatch match;
        match.data = coverPng;
        match.recordingID = "rec-1";
        match.releaseID = "rel-2";
        match.releaseGroupID = "group-3";
        return match;
    }

    // Working files of a commit that should never outlive it.
    QStringList leftovers() const
    {
        // QDir::Hidden is needed because the working files start with a dot; cover files are
        // looked for both beside the MP3s and in the process's temporary folder.
        QStringList found = QDir(library.path()).entryList({".tunelarch-*", "tunelarch-cover-*"},
                                                           QDir::Files | QDir::Hidden);
        found += QDir(tmp.path()).entryList({"tunelarch-cover-*"}, QDir::Files | QDir::Hidden);
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid() && library.isValid());
        // Set before any save so the application's cover files land in `tmp`, where leftovers()
        // looks for them.
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        // Compared with the canonical path, since the temporary folder's own path may pass through
        // a symbolic link.
        QCOMPARE(QDir::tempPath(), QDir(tmp.path()).canonicalPath());
        original = tmp.filePath("original.mp3");
        Spec spec;
        spec.seconds = 2;
        spec.picture = Picture{600, 576};
        // Six tags whose old values later cases expect to keep or replace, such as "Old Title" and
        // the date "1990".
        spec.tags = {{"artist", "Old Artist"}, {"title", "Old Title"}, {"album", "Old Album"},
                     {"album_artist", "Old AA"}, {"genre", "Old Genre"}, {"date", "1990"}};
        QVERIFY(Mp3Fixtures::writeMp3(original, spec));
        originalMd5 = Mp3Fixtures::audioStreamMd5(original);
        // The "MD5=" prefix tells a real checksum from a failed tool run's output.
        QVERIFY(originalMd5.startsWith("MD5="));
        coverPng = Mp3Fixtures::image(Picture{800, 600, PictureCodec::png});
        QVERIFY(!coverPng.isEmpty());

        // Frames of every kind a player or tagger keeps, several that ffmpeg
        // cannot express among them.
        QVERIFY(Mp3Fixtures::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "testsrc=s=300x300:d=0.04", "-frames:v", "1", "-c:v", "libwebp",
                                                "-f", "image2pipe", "pipe:1"},
                                     &webp)
                == 0);
        // A WebP file is a RIFF container, so this confirms ffmpeg wrote an image rather than
        // nothing.
        QVERIFY(webp.startsWith("RIFF"));
        audio = Id3Fixtures::untaggedAudio(3);
        QVERIFY(!audio.isEmpty());
        using namespace Id3Fixtures;
        QByteArray binary;
        // 300 bytes of a repeating pattern (i × 7, wrapped to a byte) used as the payload of the
        // GEOB and PRIV frames.
        for (int i = 0; i < 300; ++i)
            binary.append(char(i * 7));
        // 27 frames, among them chapters, a table of contents, private data and two pictures,
        // written as ID3v2.4 before the untagged audio.
        const QList<RawFrame> frames{
            text("TIT2", {"Night Drive"}),
            text("TPE1", {"Anna Lee", "Tom Ray"}),
            text("TCON", {"Rock", "Pop"}),
            text("TALB", {"Roads"}),
            text("TPE2", {"Anna Lee"}),
            text("TDRC", {"2021-05-03"}),
            text("TDOR", {"2001"}),
            text("TIPL", {"producer", "Max Roe", "mix", "Ida Sol"}),
            text("TMCL", {"guitar", "Tom Ray"}),
            text("TSOP", {"Lee, Anna"}),
            text("TCOM", {"C\u00e9line \u65e5\u672c"}),
            comment("COMM", "eng", "Liner", "Recorded in one night, \u00fcn\u00efc\u00f8d\u00e9"),
            comment("USLT", "eng", "", "La la la\nline two"),
            RawFrame{"POPM", QByteArray("user@example.com\0", 17) + char(196) + QByteArray("\0\0\0\x2a", 4)},
            RawFrame{"PCNT", QByteArray("\0\0\0\x07", 4)},
            RawFrame{"UFID", QByteArray("http://musicbrainz.org\0", 23) + "a1b2c3d4-0000-4000-8000-track"},
            url("WOAR", "https://artist.example/"),
            userUrl("homepage", "https://home.example/"),
            RawFrame{"GEOB", QByteArray("\x03" "application/octet-stream\0blob.bin\0Some object\0", 46) + binary},
            RawFrame{"PRIV", QByteArray("owner.example\0", 14) + binary.left(40)},
            RawFrame{"RVA2", QByteArray("track\0\x01\xfe\x00\x00", 10)},
            userText("MusicBrainz Album Id", {"album-uuid"}),
            chapter("ch0", 0, 1500, {text("TIT2", {"Chapter One"})}),
            chapter("ch1", 1500, 3000, {text("TIT2", {"Chapter Two"})}),
            tableOfContents("toc", {"ch0", "ch1"}),
            picture("image/webp", 3, "", webp),
            picture("image/jpeg", 4, "Back", Mp3Fixtures::image(Picture{320, 320})),
        };
        everyKind = tmp.filePath("every kind.mp3");
        QVERIFY(writeTagged(everyKind, tagV24(frames), audio));
        const std::optional<Id3Fixtures::Tag> tag = readTag(everyKind);
        QVERIFY(tag && tag->version == 4);
        // Holds 26 entries for the 27 frames written, as checked below.
        everyKindFrames = tag->frames;
        // TIPL and TMCL read as one list of involved people, as in v2.3.
        QCOMPARE(everyKindFrames.size(), frames.size() - 1);
        QVERIFY(everyKindFrames.contains("IPLS [producer|Max Roe|mix|Ida Sol|guitar|Tom Ray]"));
        QVERIFY(everyKindFrames.contains("TDOR [2001]"));
        everyKindMd5 = Mp3Fixtures::audioStreamMd5(everyKind);
        QVERIFY(everyKindMd5.startsWith("MD5="));

        // Builds a GEOB frame with `size` bytes of a pattern (i × 13, wrapped to a byte) after its
        // header, to make a tag of a chosen size.
        const auto largeObject = [](int size) {
            QByteArray big(size, '\0');
            for (int i = 0; i < big.size(); ++i)
                big[i] = char(i * 13);
            return RawFrame{"GEOB", QByteArray("\x03" "application/octet-stream\0big\0Big\0", 33) + big};
        };
        largeFrame = tmp.filePath("large frame.mp3");
        // About 200 KB of frame; otherDisks uses this file for its "growing" rows, where the frame
        // must be carried over beside ffmpeg's copy.
        QVERIFY(writeTagged(largeFrame, tagV24({text("TIT2", {"Large"}), largeObject(200000)}), audio));
        bigFile = tmp.filePath("big.mp3");
        // About 2.5 MB, so a rewrite in 1 MB pieces takes three pieces, which crashAtEveryMove's
        // step numbers count on.
        QVERIFY(writeTagged(bigFile, tagV24({text("TIT2", {"Old Title"}), largeObject(2500000)}), audio));
        bigMd5 = Mp3Fixtures::audioStreamMd5(bigFile);
        QVERIFY(bigMd5.startsWith("MD5="));
        // Saves run as other users reach their folders in here.
        QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0711) == 0);
        QVERIFY(helperHome.isValid());
        QVERIFY(::chmod(QFile::encodeName(helperHome.path()).constData(), 01777) == 0);
        // Each encoding's 1.5 s of audio gets the same 27-frame tag below, giving one file and one
        // checksum per encoding.
        encodedAudios = Mp3Fixtures::untaggedAudios(1.5, Mp3Fixtures::encodings());
        QVERIFY(!encodedAudios.isEmpty());
        for (qsizetype i = 0; i < encodedAudios.size(); ++i) {
            encodedKinds.append(tmp.filePath(QStringLiteral("every kind %1.mp3").arg(i)));
            QVERIFY(writeTagged(encodedKinds.last(), tagV24(frames), encodedAudios.at(i)));
            encodedMd5s.append(Mp3Fixtures::audioStreamMd5(encodedKinds.last()));
            QVERIFY(encodedMd5s.last().startsWith("MD5="));
        }
    }

    void cleanup()
    {
        // Removes the files a save as another user left in helperHome, so the next slot starts
        // with an empty folder; subfolders stay.
        for (const QString &name : QDir(helperHome.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!QFileInfo(helperHome.filePath(name)).isDir())
                QFile::remove(helperHome.filePath(name));
        // Both test seams are reset before the check, so a failing check does not leave a hook
        // active for the next slot.
        Shell::setToolFoldersForTesting({});
        ArtworkService::setMoveHookForTesting({});
        // Fails the slot that left a working file behind, naming the files found.
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(", ")));
    }

    // Renames and saves with a cover and new tags at once, using names and values that quoting on
    // a command line would break.
    void renameWithCoverAndTags()
    {
        // Names and values that a command interpreter would mangle.
        const QString source = copy("-lead 'single' \"double\" \u0395\u03bb\u03bb\u03ac\u03b4\u03b1\ttab.mp3");
        const QString destination =
            library.filePath("-new \u65e5\u672c\u8a9e 'q' \"dq\"\tt\u00e4b.mp3");
        // Quotes, an equals sign, a line break, non-Latin script and a leading dash, each of which
        // must reach the file unchanged.
        const TrackInfo tags{"Art \"quoted\" = x", "Title\nwith a line break", "\u30a2\u30eb\u30d0\u30e0",
                             "-album artist", "Rock", "2024-05-01"};
        QVERIFY_SAVED(cover(), QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), tags, true);

        QVERIFY(!QFile::exists(source));
        QVERIFY(QFile::exists(destination));
        // The file must now start with an ID3v2.3 header even though the cover and tags went
        // through the media tool.
        QVERIFY(contents(destination).startsWith(QByteArray("ID3\x03\x00", 5)));

        const QJsonObject probe = Mp3Fixtures::probe(destination);
        const QJsonObject written = formatTags(probe);
        QCOMPARE(written.value("artist").toString(), tags.artist);
        QCOMPARE(written.value("title").toString(), tags.title);
        QCOMPARE(written.value("album").toString(), tags.album);
        QCOMPARE(written.value("album_artist").toString(), tags.albumArtist);
        QCOMPARE(written.value("genre").toString(), tags.genre);
        QCOMPARE(written.value("date").toString(), tags.releaseDate);
        // The three ids come from cover(), written because updateTags is true.
        QCOMPARE(written.value("MUSICBRAINZ_TRACKID").toString(), QStringLiteral("rec-1"));
        QCOMPARE(written.value("MUSICBRAINZ_ALBUMID").toString(), QStringLiteral("rel-2"));
        QCOMPARE(written.value("MUSICBRAINZ_RELEASEGROUPID").toString(), QStringLiteral("group-3"));

        const QList<QJsonObject> pictures = videoStreams(probe);
        QCOMPARE(pictures.size(), 1);
        const QJsonObject picture = pictures.first();
        // The 800 × 600 PNG comes back as a 500 × 500 JPEG marked as the attached front cover with
        // the title "Album cover".
        QCOMPARE(picture.value("codec_name").toString(), QStringLiteral("mjpeg"));
        QCOMPARE(picture.value("width").toInt(), 500);
        QCOMPARE(picture.value("height").toInt(), 500);
        QCOMPARE(picture.value("pix_fmt").toString(), QStringLiteral("yuvj420p"));
        QCOMPARE(picture.value("disposition").toObject().value("attached_pic").toInt(), 1);
        QCOMPARE(picture.value("tags").toObject().value("comment").toString(), QStringLiteral("Cover (front)"));
        QCOMPARE(picture.value("tags").toObject().value("title").toString(), QStringLiteral("Album cover"));

        // The audio stream is byte for byte the original's: the save copies it rather than
        // re-encoding it.
        QCOMPARE(Mp3Fixtures::audioStreamMd5(destination), originalMd5);
        // The written cover is what the audit accepts as final.
        const QUrl url = QUrl::fromLocalFile(destination);
        // artworkHealth must report both of its flags false for the cover just written.
        QCOMPARE(ArtworkService::artworkHealth(url, ArtworkService::embeddedArtwork(url)),
                 (ArtworkHealth{false, false}));
    }

    void inPlaceKeepsTagsPicturesAndPermissions()
    {
        const QString path = copy("in place.mp3");
        // A mode other than the usual default, so the check below shows the save kept it.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        const QByteArray picture = Mp3Fixtures::attachedPicture(path);
        QVERIFY(!picture.isEmpty());
        QStringList moves;
        // Records each move as the first 11 characters of its source name, ".tunelarch-" exactly,
        // so the random rest of a working name does not reach the list.
        ArtworkService::setMoveHookForTesting([&](const QString &from, const QString &to) {
            moves.append(QFileInfo(from).fileName().left(11) + " -> " + QFileInfo(to).fileName());
            return 0;
        });
        // "./" in the destination is the same path: no backup, one replacement.
        const QUrl spelledOtherwise = QUrl::fromLocalFile(library.path() + "/./in place.mp3");
        QVERIFY_SAVED(std::nullopt, QUrl::fromLocalFile(path), spelledOtherwise,
                      TrackInfo{"Ignored", "Ignored", "", "", "", ""}, false);
        // Exactly one move, the working file onto the original; a backup or a second step would
        // add entries.
        QCOMPARE(moves, QStringList{".tunelarch- -> in place.mp3"});

        struct stat info;
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        // The replacement keeps 0640 rather than taking the mode a new file would get.
        QCOMPARE(int(info.st_mode & 07777), 0640);
        // Even without a tag update, the file is rewritten with an ID3v2.3 tag.
        QVERIFY(contents(path).startsWith(QByteArray("ID3\x03\x00", 5)));
        const QJsonObject probe = Mp3Fixtures::probe(path);
        // The "Ignored" values were not applied because updateTags is false.
        QCOMPARE(formatTags(probe).value("artist").toString(), QStringLiteral("Old Artist"));
        QCOMPARE(formatTags(probe).value("title").toString(), QStringLiteral("Old Title"));
        QCOMPARE(videoStreams(probe).size(), 1);
        // The embedded picture must come back byte for byte, since no cover was given.
        QCOMPARE(Mp3Fixtures::attachedPicture(path), picture);
        QCOMPARE(Mp3Fixtures::audioStreamMd5(path), originalMd5);
    }

    void tagsWithoutCover()
    {
        const QString path = copy("tags only.mp3");
        const QByteArray picture = Mp3Fixtures::attachedPicture(path);
        // Empty title: the tag goes; empty genre and date: the old values stay.
        QVERIFY_SAVED(std::nullopt, QUrl::fromLocalFile(path), QUrl::fromLocalFile(path),
                      TrackInfo{"New Artist", "", "New Album", "", "", ""}, true);
        const QJsonObject probe = Mp3Fixtures::probe(path);
        const QJsonObject tags = formatTags(probe);
        QCOMPARE(tags.value("artist").toString(), QStringLiteral("New Artist"));
        QVERIFY(!tags.contains("title"));
        QCOMPARE(tags.value("album").toString(), QStringLiteral("New Album"));
        // The empty album artist removes its tag as well, like the empty title.
        QVERIFY(!tags.contains("album_artist"));
        QCOMPARE(tags.value("genre").toString(), QStringLiteral("Old Genre"));
        QCOMPARE(tags.value("date").toString(), QStringLiteral("1990"));
        QCOMPARE(Mp3Fixtures::attachedPicture(path), picture);
    }

    void coverWithoutTags()
    {
        const QString path = copy("cover only.mp3");
        QVERIFY_SAVED(cover(), QUrl::fromLocalFile(path), QUrl::fromLocalFile(path),
                      TrackInfo{"Ignored", "Ignored", "Ignored", "Ignored", "Ignored", "2000"}, false);
        const QJsonObject probe = Mp3Fixtures::probe(path);
        const QJsonObject tags = formatTags(probe);
        QCOMPARE(tags.value("artist").toString(), QStringLiteral("Old Artist"));
        QCOMPARE(tags.value("date").toString(), QStringLiteral("1990"));
        // cover() carries three ids, but with updateTags false none is written under any spelling
        // of the key.
        for (const QString &key : tags.keys())
            QVERIFY2(!key.startsWith("MUSICBRAINZ", Qt::CaseInsensitive), qPrintable(key));
        const QList<QJsonObject> pictures = videoStreams(probe);
        QCOMPARE(pictures.size(), 1);
        // The new cover replaced the old 600-wide one and is scaled to 500.
        QCOMPARE(pictures.first().value("width").toInt(), 500);
        QCOMPARE(Mp3Fixtures::audioStreamMd5(path), originalMd5);
    }

    void failuresLeaveTheOriginal_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        // Every rename failure starts with these words and goes on with plain words for the cause.
        const QString renameFailed = QStringLiteral("Could not safely save the renamed file: ");
        // An empty message accepts any non-empty text except the generic tool message.
        QTest::newRow("ffmpeg fails on a garbage source") << "garbage" << "";
        QTest::newRow("the destination is taken")
            << "taken" << "A different file named taken 'x'.mp3 already exists in this folder. Choose another name.";
        QTest::newRow("the destination appears after the check")
            << "appears" << renameFailed + "another file took the new name meanwhile.";
        // The hook returns EIO for the move onto the new name, which the message calls a disk
        // failure.
        QTest::newRow("moving the new file fails") << "move new" << renameFailed + "the disk failed.";
        // The new name is made before the old one goes: when the old name
        // cannot be removed, the new name goes again, and the next try finds
        // it free.
        QTest::newRow("removing the old name fails")
            << "remove old" << renameFailed + "you are not allowed to change files in this folder.";
        // The hook returns EROFS for the move onto the source, which the message words as a
        // read-only disk.
        QTest::newRow("the in-place replacement fails")
            << "replace" << "\u201Csource -x 'y'\t\u00fc.mp3\u201D is on a disk that can only be read, so it cannot be changed.";
        QTest::newRow("the cover cannot be read") << "bad cover" << "";
        // The tool folders are pointed at a folder that does not exist, so no ffmpeg is found.
        QTest::newRow("no ffmpeg") << "no ffmpeg" << "FFmpeg is not installed.";
    }

    void failuresLeaveTheOriginal()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        // The garbage row writes its own file below; every other row starts from a fresh copy of
        // the original.
        const QString source =
            failure == "garbage" ? library.filePath("garbage \u00e9 'x'.mp3") : copy("source -x 'y'\t\u00fc.mp3");
        if (failure == "garbage")
            QVERIFY(Mp3Fixtures::writeGarbage(source));
        const QString destination =
            library.filePath(failure == "taken" ? QStringLiteral("taken 'x'.mp3") : QStringLiteral("renamed.mp3"));
        // Clears a file a failed earlier row may have left.
        QFile::remove(destination);
        QByteArray intruder = "someone else's file";
        if (failure == "taken") {
            QFile f(destination);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(intruder);
        }
        const QByteArray before = contents(source);

        // The hook picks the moves to fail by their paths and returns the errno the row stands
        // for.
        ArtworkService::setMoveHookForTesting([&](const QString &from, const QString &to) {
            const bool toDestination = to == destination;
            const bool fromSource = from == source;
            // The intruder file is written just before the move onto the new name, after the
            // application's own check found the name free.
            if (failure == "appears" && toDestination) {
                QFile f(destination);
                f.open(QIODevice::WriteOnly);
                f.write(intruder);
            }
            if (failure == "move new" && toDestination)
                return EIO;
            // A call with an empty destination is how the hook sees the old name being removed.
            if (failure == "remove old" && fromSource && to.isEmpty())
                return EACCES;
            if (failure == "replace" && to == source)
                return EROFS;
            return 0;
        });
        if (failure == "no ffmpeg")
            Shell::setToolFoldersForTesting({tmp.filePath("no-tools") + "/"});

        std::optional<CoverMatch> match = cover();
        if (failure == "bad cover")
            match->data = "not an image";
        // Only the "replace" row saves in place; every other row renames onto `destination`.
        const QUrl target = QUrl::fromLocalFile(failure == "replace" ? source : destination);
        try {
            ArtworkService::commit(match, QUrl::fromLocalFile(source), target, TrackInfo{"A", "T", "", "", "", ""},
                                   true);
            QFAIL("the commit did not fail");
        } catch (const TunelarchError &error) {
            if (message.isEmpty())
                QVERIFY2(!error.message().isEmpty() && error.message() != "The media tool failed.",
                         qPrintable(error.message()));
            else
                QCOMPARE(error.message(), message);
            // Whatever failed, the message may show no path, tool line or bare system text.
            QVERIFY2(plainWords(error.message()), qPrintable(error.message()));
        }
        // In every row, the source keeps its bytes exactly.
        QCOMPARE(contents(source), before);
        // A file that took the name is left alone; otherwise no new name may exist after a
        // failure.
        if (failure == "taken" || failure == "appears")
            QCOMPARE(contents(destination), intruder);
        else if (failure != "replace")
            QVERIFY(!QFile::exists(destination));
        QFile::remove(destination);
        QFile::remove(source);
    }


    // ---- Every ID3 frame the change does not replace survives ----------------

    void everyFrameSurvives_data()
    {
        QTest::addColumn<bool>("withCover");
        QTest::addColumn<bool>("updateTags");
        QTest::addColumn<bool>("rename");
        // Only the -1 rows use the 3 s audio; the others take each encoding's audio from
        // encodedKinds.
        QTest::addColumn<int>("encoding"); // -1: the 3 s mono audio
        QTest::newRow("rename only, existing music tags preserved") << false << false << true << -1;
        QTest::newRow("tags") << false << true << false << -1;
        QTest::newRow("cover") << true << false << false << -1;
        QTest::newRow("tags, cover and a new name") << true << true << true << -1;
        const QList<Mp3Fixtures::Encoding> encodings = Mp3Fixtures::encodings();
        // Three rows per encoding: rename only, tags only, and cover only.
        for (int i = 0; i < encodings.size(); ++i) {
            const QString name = encodings.at(i).name();
            QTest::addRow("%s, rename only", qPrintable(name)) << false << false << true << i;
            QTest::addRow("%s, tags", qPrintable(name)) << false << true << false << i;
            QTest::addRow("%s, cover", qPrintable(name)) << true << false << false << i;
        }
    }

    void everyFrameSurvives()
    {
        QFETCH(bool, withCover);
        QFETCH(bool, updateTags);
        QFETCH(bool, rename);
        QFETCH(int, encoding);
        const QString source = library.filePath("Every Kind.mp3");
        QFile::remove(source);
        // Each row copies a fixture that initTestCase wrote as ID3v2.4, so the output's version
        // shows a conversion.
        QVERIFY(QFile::copy(encoding < 0 ? everyKind : encodedKinds.at(encoding), source));
        const QString destination = rename ? library.filePath("Renamed.mp3") : source;
        QFile::remove(library.filePath("Renamed.mp3")); // a failed row's
        const TrackInfo tags{"Cleo Park", "New Song", "New Album", "Cleo Park", "Jazz", "2024"};
        QVERIFY_SAVED(withCover ? std::optional<CoverMatch>(cover()) : std::nullopt,
                      QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), tags, updateTags);

        const std::optional<Id3Fixtures::Tag> written = Id3Fixtures::readTag(destination);
        QVERIFY(written);
        // The tag comes out as ID3v2.3 whichever version went in.
        QCOMPARE(written->version, 3);
        // The six tags the commit sets replace the source's; with a new cover
        // it is the one picture. Everything else comes back as it was.
        QStringList expected = everyKindFrames;
        if (updateTags) {
            // The six frames replaced by the new tags are taken out of the expected list; TDOR,
            // TSOP and the others stay.
            expected = without(expected, {"TIT2", "TPE1", "TALB", "TPE2", "TCON", "TDRC"});
            expected += {"TIT2 [New Song]", "TPE1 [Cleo Park]", "TALB [New Album]", "TPE2 [Cleo Park]",
                         "TCON [Jazz]", "TDRC [2024]"};
        }
        QStringList got = written->frames;
        // A new cover replaces every picture, the WebP and the back cover included, with one 500 ×
        // 500 JPEG front cover.
        if (withCover) {
            expected = without(expected, {"APIC"});
            QCOMPARE(written->pictures.size(), 1);
            QCOMPARE(imageSize(written->pictures.first()), QSize(500, 500));
            QVERIFY(written->pictures.first().startsWith("\xFF\xD8"));
            const QStringList pictures = got.filter(QRegularExpression("^APIC "));
            QCOMPARE(pictures.size(), 1);
            QVERIFY2(pictures.first().startsWith("APIC image/jpeg 3 [Album cover] "), qPrintable(pictures.first()));
            got = without(got, {"APIC"});
            if (updateTags) {
                // The new ids take the place of the ones a tagger left under
                // its own names, so every reader sees the new ones.
                expected = expected.filter(QRegularExpression("^(?!TXXX \\[MusicBrainz Album Id\\] |UFID http://musicbrainz.org )"));
                // The comma operator appends the three TXXX frames holding the ids from cover().
                expected += "TXXX [MUSICBRAINZ_TRACKID] [rec-1]", expected += "TXXX [MUSICBRAINZ_ALBUMID] [rel-2]",
                    expected += "TXXX [MUSICBRAINZ_RELEASEGROUPID] [group-3]";
            }
        }
        // Compared sorted, so frame order in the written tag does not matter.
        QCOMPARE(sorted(got), sorted(expected));
        QCOMPARE(Mp3Fixtures::audioStreamMd5(destination), encoding < 0 ? everyKindMd5 : encodedMd5s.at(encoding));
        // The audio right after the tag, encoder header and all, byte for byte.
        const QByteArray bytes = contents(destination);
        // Everything after the leading tag must equal the audio the fixture was written with, byte
        // for byte.
        QVERIFY(bytes.mid(TagForms::leadingTagsSize(bytes)) == audioOf(encoding));
        QCOMPARE(QFile::exists(source), !rename);
        QFile::remove(destination);
    }

    // Four saves in a row, renaming back and forth, must keep every frame the first save kept.
    void framesSurviveManySaves()
    {
        // Saved again and again, a file keeps what ffmpeg cannot express.
        QTemporaryDir folder(library.filePath("many-XXXXXX"));
        QVERIFY(folder.isValid());
        QString path = folder.filePath("Many 0.mp3");
        QVERIFY(QFile::copy(everyKind, path));
        QStringList expected = everyKindFrames;
        for (int round = 1; round <= 4; ++round) {
            // Round 1 writes "Many 1", 2 "Many 0", 3 "Many 1", 4 "Many 0": each save is a rename
            // onto the name the previous one vacated.
            const QString next = folder.filePath(QStringLiteral("Many %1.mp3").arg(round % 2));
            // Only round 2 updates tags; with an empty date the TDRC frame keeps its old value.
            const bool tags = round == 2;
            QVERIFY_SAVED(std::nullopt, QUrl::fromLocalFile(path), QUrl::fromLocalFile(next),
                          TrackInfo{"Anna Lee", "Night Drive", "Roads", "Anna Lee", "Synthpop", ""}, tags);
            path = next;
            if (tags)
                expected = without(expected, {"TIT2", "TPE1", "TALB", "TPE2", "TCON"})
                    + QStringList{"TIT2 [Night Drive]", "TPE1 [Anna Lee]", "TALB [Roads]", "TPE2 [Anna Lee]",
                                  "TCON [Synthpop]"};
            const std::optional<Id3Fixtures::Tag> written = Id3Fixtures::readTag(path);
            QVERIFY(written);
            QCOMPARE(sorted(written->frames), sorted(expected));
            QCOMPARE(Mp3Fixtures::audioStreamMd5(path), everyKindMd5);
        }
        // After four renames only "Many 0.mp3" remains, with no hidden working file beside it.
        QCOMPARE(visibleFiles(folder.path()), QStringList{"Many 0.mp3"});
        QCOMPARE(hiddenFiles(folder.path()), QStringList{});
    }

    // ---- Faults: what the save answers, and what is on disk afterwards --------

    void faults_data()
    {
        QTest::addColumn<QString>("standIn");     // what the stand-in ffmpeg does; empty: the real one
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("updateTags");
        QTest::addColumn<QString>("message");     // a pattern
        // Escaped because the messages are matched as regular expressions.
        const QString failed = QRegularExpression::escape("The media tool failed.");
        const QString noRoom =
            QRegularExpression::escape("There is not enough free space on the disk to save \u201CSong.mp3\u201D");
        // The script runs the real tool and then prints a no-space line while still exiting 0; the
        // save must believe the line over the exit code.
        QTest::newRow("ffmpeg prints an error at the end and exits 0")
            << "\"$real\" \"$@\" || exit 1\necho \"Error writing trailer of $last: No space left on device\" >&2"
            << "Renamed.mp3" << false << noRoom;
        // A read-only error from the tool, during an in-place save with tags, becomes the
        // read-only disk message.
        QTest::newRow("ffmpeg fails on a read-only disk")
            << "echo \"$last: Read-only file system\" >&2; exit 1" << "" << true
            << QRegularExpression::escape("\u201CSong.mp3\u201D is on a disk that can only be read");
        // The path inside the tool's notation must not show; the file is named by its folder
        // entry, "Song.mp3".
        QTest::newRow("ffmpeg fails reading through its internal address")
            << "echo \"subfile,,start,0,end,1234,,:file:$6: Invalid argument\" >&2; exit 1" << "Renamed.mp3" << false
            << QRegularExpression::escape("\u201CSong.mp3\u201D could not be read as MP3 audio");
        QTest::newRow("ffmpeg cannot open the file through its internal address")
            << "echo \"subfile,,start,0,end,1234,,:file:$6: No such file or directory\" >&2; exit 1" << "" << true
            << QRegularExpression::escape("FFmpeg could not open \u201CSong.mp3\u201D; it was left as it is.");
        QTest::newRow("ffmpeg cannot decode the file")
            << "echo \"$6: Invalid argument\" >&2; exit 1" << "" << true
            << QRegularExpression::escape("\u201CSong.mp3\u201D could not be read as MP3 audio");
        // Output that is empty, missing or shortened all end in the generic tool message.
        QTest::newRow("ffmpeg exits 0 with an empty file") << ": > \"$last\"" << "Renamed.mp3" << false << failed;
        QTest::newRow("ffmpeg exits 0 writing nothing") << "exit 0" << "Renamed.mp3" << false << failed;
        QTest::newRow("ffmpeg exits 0 with the last 8 KB missing")
            << "\"$real\" \"$@\" || exit 1\ntruncate -s -8192 \"$last\"" << "Renamed.mp3" << false << failed;
        QTest::newRow("ffmpeg exits 0 with its last frame cut short, in place")
            << "\"$real\" \"$@\" || exit 1\ntruncate -s -100 \"$last\"" << "" << false << failed;
        // Every frame of the copy whole, the last one of the source missing.
        const qsizetype frames = Mp3Fixtures::audioFrames(original).size();
        QVERIFY(frames > 10);
        // The loop rebuilds the argument list, inserting "-frames:a" and the count before the last
        // argument, the output; with 77 frames the copy stops after 76.
        QTest::newRow("ffmpeg exits 0 one whole frame short")
            << QStringLiteral("n=$#; i=0\nfor a; do shift; i=$((i + 1))\n"
                              "if [ $i = $n ]; then set -- \"$@\" -frames:a %1; fi; set -- \"$@\" \"$a\"; done\n"
                              "exec \"$real\" \"$@\"")
                   .arg(frames - 1)
            << "Renamed.mp3" << false << failed;
        // The audio copied wrong at the length it should have: the bytes
        // compared with the source's tell it first, and the save says the
        // tool failed (the frames ffmpeg's demuxer reads would tell it too,
        // as audio that does not play the same).
        QTest::newRow("ffmpeg exits 0 with audio bytes changed") << flipsAudioBytes() << "Renamed.mp3" << false
                                                                << failed;
        QTest::newRow("ffmpeg exits 0 with audio bytes changed, in place, new tags")
            << flipsAudioBytes() << "" << true << failed;
        // The loop drops each "-metadata" and the value after it, so the copy lacks the tags asked
        // for and the save must notice.
        QTest::newRow("ffmpeg exits 0 without the tags asked for")
            << "skip=0\nfor a; do shift; if [ $skip = 1 ]; then skip=0; continue; fi\n"
               "if [ \"$a\" = -metadata ]; then skip=1; continue; fi; set -- \"$@\" \"$a\"; done\nexec \"$real\" \"$@\""
            << "" << true << failed;
        // The real ffmpeg runs here; the name is refused before any tool starts.
        QTest::newRow("a NUL in the new name") << "" << QStringLiteral("Band - Song") + QChar(0) + ".mp3" << true
                                              << QRegularExpression::escape("holds a character no file name may hold");
    }

    void faults()
    {
        QFETCH(QString, standIn);
        QFETCH(QString, destination);
        QFETCH(bool, updateTags);
        QFETCH(QString, message);
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        // The row's script is written into a fresh folder as the ffmpeg to use.
        if (!standIn.isEmpty()) {
            QVERIFY(writeStandInFfmpeg(tools.path(), standIn));
            // Only this folder is searched, so the script is found instead of the installed tool;
            // cleanup resets the list.
            Shell::setToolFoldersForTesting({tools.path() + "/"});
        }
        // A private folder per row, so the listing checks below can require that only "Song.mp3"
        // remains.
        QTemporaryDir folder(library.filePath("faults-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(QFile::copy(original, source));
        // An empty destination saves in place.
        const QString target = destination.isEmpty() ? source : folder.path() + "/" + destination;
        const QByteArray before = contents(source);
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(target),
                                   TrackInfo{"Band", "Song", "", "", "", ""}, updateTags);
            QFAIL("the save was reported as done");
        } catch (const TunelarchError &error) {
            // The row's message is a pattern, matched anywhere in the error.
            QVERIFY2(QRegularExpression(message).match(error.message()).hasMatch(), qPrintable(error.message()));
            QVERIFY2(plainWords(error.message()), qPrintable(error.message()));
        }
        QCOMPARE(contents(source), before);
        // No copy under the new name and no visible working file stays.
        QCOMPARE(visibleFiles(folder.path()), QStringList{"Song.mp3"});
        QCOMPARE(hiddenFiles(folder.path()), QStringList{});
    }

    void otherDisks_data()
    {
        QTest::addColumn<QString>("mode"); // of --commit-on-full-disk
        QTest::addColumn<bool>("growing");
        QTest::addColumn<qint64>("slack");
        QTest::addColumn<QString>("message"); // how the refusal starts
        const QString noRoom = "There is not enough free space on the disk to save \u201CSong.mp3\u201D";
        // Negative slack leaves less free room than a copy of the fixture needs: 8 KB, 40 KB and
        // 80 KB short.
        QTest::newRow("8 KB short of the copy") << "plain" << false << qint64(-8192) << noRoom;
        QTest::newRow("40 KB short of the copy") << "plain" << false << qint64(-40960) << noRoom;
        QTest::newRow("80 KB short of the copy") << "plain" << false << qint64(-81920) << noRoom;
        // ffmpeg drops a large frame, so its copy fits; the frame carried over
        // does not.
        QTest::newRow("room for ffmpeg's copy, not for the frames it dropped")
            << "plain" << true << qint64(-100000) << noRoom;
        // A file with a second hard link is rewritten in place, beside a
        // copy of its old bytes: the new file fits, the copy does not.
        QTest::newRow("in place, room for the new file, not for the copy of the old")
            << "hard link" << true << qint64(100000) << noRoom;
        QTest::newRow("in place, no room for the new file") << "hard link" << true << qint64(-100000) << noRoom;
        // Slack 0 makes no filler difference here, since nothing can be written on a read-only
        // volume anyway.
        QTest::newRow("a disk that can only be read")
            << "read-only" << false << qint64(0)
            << "\u201CSong.mp3\u201D is on a disk that can only be read, so it cannot be changed.";
    }

    // Runs the save in a child process inside its own mount namespace and reads back the JSON it
    // prints.
    void otherDisks()
    {
        QFETCH(QString, mode);
        QFETCH(bool, growing);
        QFETCH(qint64, slack);
        QFETCH(QString, message);
        // Mounting a tmpfs needs root.
        if (::geteuid() != 0)
            QSKIP("A full or read-only disk is made with a small tmpfs in a private mount namespace, which needs root.");
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed.");
        // Growing rows use the file with a 200 KB frame, which ffmpeg's copy leaves out and the
        // save adds back.
        const QString fixture = growing ? largeFrame : original;
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        QProcess helper;
        // Private propagation keeps the child's tmpfs from appearing in this process's mount
        // table.
        helper.start(unshare, {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                               "--commit-on-full-disk", mountPoint.path(), fixture, QString::number(slack), mode});
        // unshare, this program, its mount and guard, and the save.
        QVERIFY(helper.waitForFinished(WorkCaps::toolStarts(4).savedFiles(1).ms()));
        const QByteArray out = helper.readAllStandardOutput();
        // Only the last stdout line is JSON; any earlier output is ignored.
        const QJsonObject report = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
        // A child that could not mount reports a skip rather than a failure.
        if (report.contains("skip"))
            QSKIP(qPrintable(report.value("skip").toString()));
        QVERIFY2(helper.exitCode() == 0 && !report.isEmpty(), out.constData());
        // The refusal only has to start with the expected words.
        QVERIFY2(report.value("error").toString().startsWith(message), out.constData());
        QVERIFY2(plainWords(report.value("error").toString()), out.constData());
        QVERIFY(report.value("sourceUnchanged").toBool());
        QVERIFY(report.value("otherNameUnchanged").toBool());
        QVERIFY(!report.value("destinationExists").toBool());
        QCOMPARE(report.value("hidden").toArray().size(), 0);
        QVERIFY(visibleFiles(mountPoint.path()).isEmpty()); // the tmpfs was private to the helper
    }

    void keepsExtendedAttributesAndOwner_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::newRow("in place") << false;
        QTest::newRow("renamed") << true;
    }

    void keepsExtendedAttributesAndOwner()
    {
        QFETCH(bool, rename);
        const QString source = copy("Attributes.mp3");
        const QByteArray native = QFile::encodeName(source);
        // Three attributes in the "user." namespace, the only one an unprivileged process may set.
        const QList<QPair<const char *, QByteArray>> attributes{
            {"user.xdg.comment", "Best take"}, {"user.xdg.tags", "road,night"}, {"user.baloo.rating", "8"}};
        // Skips on file systems that refuse user attributes.
        for (const auto &[name, value] : attributes)
            if (::setxattr(native.constData(), name, value.constData(), size_t(value.size()), 0) != 0)
                QSKIP("This file system keeps no user extended attributes.");
        QVERIFY(::chmod(native.constData(), 0640) == 0);
        const bool root = ::geteuid() == 0;
        // Only root may give the file another owner; the owner check below runs only then.
        if (root)
            QVERIFY(::chown(native.constData(), 4321, 4322) == 0);
        const QString destination = rename ? library.filePath("Attributes renamed.mp3") : source;
        QVERIFY_SAVED(cover(), QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                      TrackInfo{"A", "T", "", "", "", ""}, true);
        // Each attribute comes back on the saved file, whether renamed or rewritten in place.
        for (const auto &[name, value] : attributes)
            QCOMPARE(attribute(destination, name), value);
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(destination).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0640);
        if (root) {
            QCOMPARE(int(info.st_uid), 4321);
            QCOMPARE(int(info.st_gid), 4322);
        }
        // Only the destination is removed; after a rename the source name no longer exists.
        QFile::remove(destination);
    }

    // ---- A save keeps what the file is -----------------------------------------

    void keepsWhatTheFileIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("way");     // see saveOneWay
        QTest::addColumn<QString>("refusal"); // how the save's failure reads; empty: it succeeds
        // Escaped because refusals are matched as regular expressions.
        const QString stickyRename = QRegularExpression::escape(
            "Could not safely save the renamed file: in this shared folder only the file's owner may rename it.");
        const QString mayNotChange = QRegularExpression::escape(
            "You are not allowed to change \u201CSong.mp3\u201D or its folder; it was left as it is.");
        const QString mayNotRead = QRegularExpression::escape(
            "You are not allowed to read \u201CSong.mp3\u201D, so it cannot be saved; it was left as it is.");
        const QString unreadable = QRegularExpression::escape(", or of a folder it is in, is not written in a way "
                                                              "this app can read back, so it cannot be saved.");
        // The first refusal applies to the "rename only" way, the second to "new tags" and "new
        // cover"; an empty one means the save must succeed.
        const struct {
            const char *kind;
            QString renameRefusal;
            QString refusal;
        } kinds[] = {
            {"own file, mode 604", {}, {}},
            {"second hard link", {}, {}},
            {"another member's file in a group folder", {}, {}},
            {"another user's file in a sticky folder", stickyRename, {}},
            {"another member's file in a group folder, not writable", mayNotChange, mayNotChange},
            {"own read-only file", {}, {}},
            {"own file in a read-only folder", mayNotChange, mayNotChange},
            {"own file it may not read", mayNotRead, mayNotRead},
            {"folder with a default ACL", {}, {}},
            {"file with an ACL of its own", {}, {}},
            {"link to a file with a second hard link", {}, {}},
            {".. after a symbolic link", {}, {}},
            {"name that is not UTF-8", unreadable, unreadable},
            {"folder whose name is not UTF-8", unreadable, unreadable},
        };
        // Fourteen kinds times three ways gives 42 rows.
        for (const auto &kind : kinds)
            for (const char *way : {"rename only", "new tags", "new cover"})
                QTest::addRow("%s, %s", kind.kind, way)
                    << kind.kind << way << (qstrcmp(way, "rename only") == 0 ? kind.renameRefusal : kind.refusal);
    }

    void keepsWhatTheFileIs()
    {
        // Each kind of file is saved three ways; what the system reports of
        // the file afterwards (its mode, owner, group, ACL, names and, where
        // a rename would not keep them, its inode) is what it reported before,
        // its audio is the source's, and nothing new stays behind.
        QFETCH(QString, kind);
        QFETCH(QString, way);
        QFETCH(QString, refusal);
        const bool root = ::geteuid() == 0;
        QTemporaryDir base;
        QVERIFY(base.isValid());
        // Other users must be able to pass through `base` when a save runs as them.
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        // Failures of mkpath and chmod are not checked here; each case's later checks catch them.
        const auto folder = [&](const QString &name, mode_t mode = 0755) {
            const QString path = base.filePath(name);
            QDir().mkpath(path);
            ::chmod(QFile::encodeName(path).constData(), mode);
            return path;
        };
        const auto place = [&](const QString &path) { return QFile::copy(original, path); };
        const auto hardLink = [](const QString &from, const QString &to) {
            return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        };

        FileCase c;
        // An uncommon mode that the save must copy to its new file; the inode changes because the
        // new file takes the name.
        if (kind == "own file, mode 604") {
            c.opened = folder("own") + "/Song.mp3";
            QVERIFY(place(c.opened));
            QVERIFY(::chmod(QFile::encodeName(c.opened).constData(), 0604) == 0);
            c.byRename = true;
        } else if (kind == "second hard link") {
            // The second name must keep sharing the inode, so the file is rewritten in place and
            // its inode stays.
            c.opened = folder("linked") + "/Song.mp3";
            QVERIFY(place(c.opened));
            c.otherNames = {base.filePath("linked/Other name.mp3")};
            QVERIFY(hardLink(c.opened, c.otherNames.first()));
        } else if (kind.startsWith("another")) {
            // Another user's file needs a chown to uid 5102 and a save as uid 5103, which only
            // root can arrange.
            if (!root)
                QSKIP("Files of other users are made, and saved as another user, by a test that runs as root.");
            const bool sticky = kind.contains("sticky");
            const bool writable = !kind.endsWith("not writable");
            // The sticky folder is world-writable, which lets the saver write but not rename other
            // users' files; the group folder is setgid and group-writable.
            const QString shared = folder("shared", sticky ? 01777 : 02775);
            const gid_t group = 5101;
            if (!sticky)
                QVERIFY(::chown(QFile::encodeName(shared).constData(), 0, group) == 0);
            c.opened = shared + "/Song.mp3";
            QVERIFY(place(c.opened));
            QVERIFY(::chown(QFile::encodeName(c.opened).constData(), 5102, sticky ? 5102 : group) == 0);
            // In the sticky folder the file is 0666, so in-place saves succeed while renames are
            // refused; in the group folder 0644 leaves the saver no write access.
            QVERIFY(::chmod(QFile::encodeName(c.opened).constData(), sticky ? 0666 : writable ? 0664 : 0644) == 0);
            c.saver = {5103, sticky ? gid_t(5103) : group};
        } else if (kind.startsWith("own ")) {
            // The saver's own file, kept from changes by its mode or its
            // folder's: the file may take a new version beside it, the
            // folder not.
            if (!root)
                QSKIP("The saver's permissions hold only for a test that runs as root and saves as another user.");
            // Three variants of the saver's own file: read-only (0444), locked by a 0555 folder,
            // or 0200, which the owner may write but not read.
            const bool lockedFolder = kind.endsWith("folder");
            const bool unreadable = kind.endsWith("may not read");
            const QString own = folder("own");
            c.opened = own + "/Song.mp3";
            QVERIFY(place(c.opened));
            for (const QString &path : {own, c.opened})
                QVERIFY(::chown(QFile::encodeName(path).constData(), 5103, 5103) == 0);
            QVERIFY(::chmod(QFile::encodeName(c.opened).constData(), unreadable ? 0200 : lockedFolder ? 0644 : 0444) == 0);
            QVERIFY(::chmod(QFile::encodeName(own).constData(), lockedFolder ? 0555 : 0755) == 0);
            c.saver = {5103, 5103};
            c.byRename = true;
        } else if (kind == "folder with a default ACL" || kind == "file with an ACL of its own") {
            // Both tools are needed: setfacl to make the ACL and getfacl to compare it before and
            // after.
            if (QStandardPaths::findExecutable("setfacl").isEmpty() || QStandardPaths::findExecutable("getfacl").isEmpty())
                QSKIP("setfacl and getfacl (package acl) are not installed.");
            const QString acl = folder("acl");
            // A default ACL on the folder would reach every new file made there, so the save must
            // not leave its new file with the folder's ACL.
            if (kind.startsWith("folder")
                && Mp3Fixtures::runTool("setfacl", {"-d", "-m", "u:4321:rwx,g::rwx,o::r", acl}) != 0)
                QSKIP("This file system keeps no ACLs.");
            c.opened = acl + "/Song.mp3";
            QVERIFY(place(c.opened));
            // A file of its own: none from the folder (or the one it is given).
            QCOMPARE(Mp3Fixtures::runTool("setfacl", {"-b", c.opened}), 0);
            if (kind.startsWith("file"))
                QCOMPARE(Mp3Fixtures::runTool("setfacl", {"-m", "u:4321:r--,g::r--", c.opened}), 0);
            c.byRename = true;
        } else if (kind == "link to a file with a second hard link") {
            // The link sits in "links" and points to a file in "store" that has a second hard
            // link; the file must keep its inode.
            const QString store = folder("store");
            c.opened = store + "/Real.mp3";
            QVERIFY(place(c.opened));
            c.otherNames = {store + "/Other name.mp3"};
            QVERIFY(hardLink(c.opened, c.otherNames.first()));
            c.source = folder("links") + "/Song.mp3";
            QVERIFY(::symlink("../store/Real.mp3", QFile::encodeName(c.source).constData()) == 0);
            // renamedOpened stays the real file, because the link moves and its target does not.
            c.renamedOpened = c.opened; // the link takes the new name, its file stays
            c.link = true;
        } else if (kind == ".. after a symbolic link") {
            // dir/link/../c is other/c to the system, dir/c to a text cleaner.
            folder("dir/c");
            // "dir/link" points to "other/deep", so "dir/link/.." is "other" to the system; the
            // untouched file in "dir/c" would catch a path cleaned as text.
            folder("other/deep");
            folder("other/c");
            QVERIFY(::symlink("../other/deep", QFile::encodeName(base.filePath("dir/link")).constData()) == 0);
            c.opened = base.filePath("other/c/Song.mp3");
            QVERIFY(place(c.opened));
            c.untouched = base.filePath("dir/c/Song.mp3");
            QVERIFY(QFile::copy(everyKind, c.untouched));
            c.source = base.filePath("dir/link/../c/Song.mp3");
            c.renamed = base.filePath("dir/link/../c/Renamed.mp3");
            c.renamedOpened = base.filePath("other/c/Renamed.mp3");
            c.byRename = true;
        } else if (kind == "name that is not UTF-8" || kind == "folder whose name is not UTF-8") {
            // Latin-1 bytes, as an old system or a FAT disk wrote them.
            const bool file = kind.startsWith("name");
            // Raw bytes written with open(2) below, because QFile would encode the name first.
            const QByteArray odd = file ? "Song \xe9t\xe9.mp3" : "Caf\xe9";
            QByteArray name = QFile::encodeName(base.path()) + '/' + odd;
            if (!file) {
                QVERIFY(::mkdir(name.constData(), 0755) == 0);
                name += "/Song.mp3";
            }
            const QByteArray bytes = contents(original);
            // O_EXCL makes a failure visible if the name already exists.
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
            ::close(fd);
            c.openedNative = name;
            // The app has the name as Qt reads it from the folder.
            c.source = QFile::decodeName(name);
        }
        // For every kind but the symbolic link ones, the app is given the same path the system
        // opens.
        if (c.source.isEmpty())
            c.source = c.opened;
        if (c.renamed.isEmpty())
            c.renamed = QFileInfo(c.source).path() + "/Renamed.mp3";
        // For "own file, mode 604": source and opened are "own/Song.mp3", renamed and
        // renamedOpened "own/Renamed.mp3".
        if (c.renamedOpened.isEmpty())
            c.renamedOpened = QFileInfo(c.opened.isEmpty() ? c.source : c.opened).path() + "/Renamed.mp3";
        if (c.openedNative.isEmpty())
            c.openedNative = QFile::encodeName(c.opened);

        // Taken through the native bytes, so names that are not UTF-8 reach stat intact.
        const FileFacts before = FileFacts::of(c.openedNative);
        QVERIFY(before.exists);
        const QByteArray untouched = c.untouched.isEmpty() ? QByteArray() : contents(c.untouched);
        // The whole tree's listing, compared after a refused save to prove nothing was added or
        // removed.
        const QMap<QString, QStringList> listings = listingsUnder(base.path());

        const std::optional<QString> saving = saveAs(c.saver, way, c.source, c.renamed);
        if (!saving)
            QSKIP("This machine does not let the test run a save as another user.");
        const QString failure = *saving;
        // A refused save must match its text, leave every fact of the file and every listing as
        // before, and refuse the same way when tried again.
        if (!refusal.isEmpty()) {
            QVERIFY2(QRegularExpression(refusal).match(failure).hasMatch(), qPrintable(failure));
            QVERIFY2(plainWords(failure), qPrintable(failure));
            QVERIFY(FileFacts::of(c.openedNative) == before);
            QCOMPARE(listingsUnder(base.path()), listings);
            // Nothing was left behind that would make the next try fail
            // otherwise.
            QCOMPARE(saveAs(c.saver, way, c.source, c.renamed), std::optional<QString>(failure));
            return;
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // A rename is checked at the new name's file, the other ways at the file the system
        // opened.
        const bool renamed = way == "rename only";
        const QByteArray saved = QFile::encodeName(renamed ? c.renamedOpened : c.opened);
        const FileFacts after = FileFacts::of(saved);
        QVERIFY(after.exists);
        QCOMPARE(after.mode, before.mode);
        QCOMPARE(after.owner, before.owner);
        QCOMPARE(after.group, before.group);
        QCOMPARE(after.acl, before.acl);
        // The link count must stay, so a second hard link was neither broken nor doubled.
        QCOMPARE(after.links, before.links);
        // Where a rename would change what the file is, the file itself takes
        // the new bytes; the common case still takes the rename.
        if (c.byRename)
            QVERIFY(after.inode != before.inode);
        else
            QCOMPARE(after.inode, before.inode);
        // Each other hard link still names the saved inode and reads the new bytes.
        for (const QString &other : std::as_const(c.otherNames)) {
            QCOMPARE(FileFacts::of(QFile::encodeName(other)).inode, after.inode);
            QCOMPARE(contents(other), contents(QFile::decodeName(saved)));
        }
        // After a rename the old name is gone, even as a dangling link.
        if (renamed) {
            // The name the user sees moved: the link stays a link, saying
            // what it said.
            QVERIFY(!QFileInfo::exists(c.source) && !QFileInfo(c.source).isSymLink());
            // A link renamed stays a link, and its target resolves to the same file as before.
            QCOMPARE(QFileInfo(c.renamed).isSymLink(), c.link);
            if (c.link)
                QCOMPARE(QFile::symLinkTarget(c.renamed), c.opened);
        }

        const QString path = QFile::decodeName(saved);
        QCOMPARE(Mp3Fixtures::audioStreamMd5(path), originalMd5);
        const QJsonObject probe = Mp3Fixtures::probe(path);
        // Only "new tags" sets the title; the other two ways keep the original's.
        QCOMPARE(formatTags(probe).value("title").toString(), way == "new tags" ? "Kind Title" : "Old Title");
        const QList<QJsonObject> pictures = videoStreams(probe);
        QCOMPARE(pictures.size(), 1);
        // 500 for the new 600-wide cover scaled down, 600 for the original picture kept.
        QCOMPARE(pictures.first().value("width").toInt(), way == "new cover" ? 500 : 600);
        if (!c.untouched.isEmpty())
            QCOMPARE(contents(c.untouched), untouched);
        // No working file stays anywhere in the tree, other users' folders included.
        QCOMPARE(hiddenUnder(base.path()), QStringList{});
    }

    void symlinkedFile_data()
    {
        QTest::addColumn<QString>("newName");  // in the links' folder, or a path under the library
        QTest::addColumn<QString>("linkText"); // what the link holds: its file in another folder, or beside it
        QTest::addColumn<bool>("secondName");  // the file has a second hard link (its new bytes go into it)
        QTest::addColumn<bool>("fails");       // the file the link points to cannot take the new bytes
        // A link text with a slash reaches the file in "store"; one without names a file beside
        // the link in "links".
        const QString apart = "../store/Real.mp3", beside = "Real.mp3";
        QTest::newRow("in place") << "Link.mp3" << apart << false << false;
        QTest::newRow("renamed") << "New.mp3" << apart << false << false;
        QTest::newRow("moved to another folder") << "elsewhere/New.mp3" << apart << false << false;
        QTest::newRow("in place, failing") << "Link.mp3" << apart << false << true;
        QTest::newRow("renamed, failing") << "New.mp3" << apart << false << true;
        QTest::newRow("moved to another folder, failing") << "elsewhere/New.mp3" << apart << false << true;
        QTest::newRow("beside its file, in place") << "Link.mp3" << beside << false << false;
        QTest::newRow("beside its file, renamed") << "New.mp3" << beside << false << false;
        QTest::newRow("beside its file, moved to another folder") << "elsewhere/New.mp3" << beside << false << false;
        QTest::newRow("beside its file, moved to another folder, failing")
            << "elsewhere/New.mp3" << beside << false << true;
        QTest::newRow("to a file with a second name, in place") << "Link.mp3" << apart << true << false;
        QTest::newRow("to a file with a second name, moved to another folder")
            << "elsewhere/New.mp3" << apart << true << false;
        QTest::newRow("beside its file with a second name, renamed") << "New.mp3" << beside << true << false;
        QTest::newRow("beside its file with a second name, moved to another folder")
            << "elsewhere/New.mp3" << beside << true << false;
        QTest::newRow("beside its file with a second name, moved to another folder, failing")
            << "elsewhere/New.mp3" << beside << true << true;
    }

    // Saves through a symbolic link with several link texts, new names and injected failures, and
    // checks links, files and listings afterwards.
    void symlinkedFile()
    {
        // The link stays a link, the file it points to is rewritten, and a new
        // name goes to the link the user sees: no second copy, no broken link,
        // also where the link says where its file is from its own folder.
        // A save that fails leaves the link as it was, name and all.
        QFETCH(QString, newName);
        QFETCH(QString, linkText);
        QFETCH(bool, secondName);
        QFETCH(bool, fails);
        QDir(library.path()).mkpath("links");
        QDir(library.path()).mkpath("store");
        QDir(library.path()).mkpath("elsewhere");
        const QString links = library.filePath("links");
        const QString store = library.filePath("store");
        // Also when the row fails, so that the next one starts afresh.
        const auto removeFolders = qScopeGuard([&] {
            for (const char *name : {"links", "store", "elsewhere"})
                QDir(library.filePath(name)).removeRecursively();
        });
        // A link text without a slash means the real file sits in the links folder beside the
        // link.
        const bool beside = !linkText.contains('/');
        const QString real = (beside ? links : store) + "/Real.mp3";
        QVERIFY(QFile::copy(original, real));
        const QString otherName = QFileInfo(real).path() + "/Other.mp3";
        if (secondName)
            QVERIFY(::link(QFile::encodeName(real).constData(), QFile::encodeName(otherName).constData()) == 0);
        const QString link = links + "/Link.mp3";
        QVERIFY(::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(link).constData()) == 0);
        // A new name with a folder part goes under the library; a bare one stays in the links
        // folder.
        const QString destination = newName.contains('/') ? library.filePath(newName) : links + "/" + newName;
        // The first step into the file fails (its old bytes then go back).
        bool failed = false;
        if (fails)
            ArtworkService::setMoveHookForTesting([&](const QString &, const QString &to) {
                // std::exchange sets `failed` and returns its old value, so only the first move
                // into the real file fails; the later move that puts the old bytes back succeeds.
                return to == real && !std::exchange(failed, true) ? EIO : 0;
            });
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(link), QUrl::fromLocalFile(destination),
                                   TrackInfo{"Linked Artist", "Linked Title", "", "", "", ""}, true);
            QVERIFY(!fails);
        } catch (const TunelarchError &error) {
            QVERIFY2(fails, qPrintable(error.message()));
            QVERIFY2(plainWords(error.message()), qPrintable(error.message()));
        }

        // After a failure the link must still have its old name; after success the new name.
        const QString named = fails ? link : destination;
        const bool inLinks = QFileInfo(named).path() == links;
        // For "beside its file with a second name, renamed": "New.mp3" plus "Other.mp3" and
        // "Real.mp3", sorted to New, Other, Real.
        QStringList files = inLinks ? QStringList{QFileInfo(named).fileName()} : QStringList{};
        QStringList stored = {"Real.mp3"};
        if (secondName)
            stored.prepend("Other.mp3");
        if (beside)
            files = QStringList(files + stored), files.sort();
        QCOMPARE(visibleFiles(links), files);
        // "store" holds the real file and its second name only when the link points there.
        QCOMPARE(visibleFiles(store), beside ? QStringList{} : stored);
        QVERIFY(QFileInfo(named).isSymLink());
        // Wherever the link now is, it resolves to the same real file.
        QCOMPARE(QFile::symLinkTarget(named), QFileInfo(real).absoluteFilePath());
        char text[4096] = {};
        // Reads the link's text itself; the buffer stays zero-terminated because readlink adds no
        // terminator.
        QVERIFY(::readlink(QFile::encodeName(named).constData(), text, sizeof text - 1) > 0);
        // A link still in its own folder keeps the exact text it had; a link moved elsewhere only
        // has to resolve to the same file.
        if (inLinks)
            QCOMPARE(QString::fromUtf8(text), linkText);
        QVERIFY(!QFileInfo(real).isSymLink());
        const QString title = fails ? QStringLiteral("Old Title") : QStringLiteral("Linked Title");
        // The real file holds the new title, or the old one after a failure.
        QCOMPARE(formatTags(Mp3Fixtures::probe(real)).value("title").toString(), title);
        // Read through the link: the saved file.
        QCOMPARE(formatTags(Mp3Fixtures::probe(named)).value("title").toString(), title);
        QCOMPARE(Mp3Fixtures::audioStreamMd5(real), originalMd5);
        // The second name shares the rewritten bytes, so no separate copy was made.
        if (secondName) {
            QVERIFY(contents(otherName) == contents(real));
            QCOMPARE(QFileInfo(otherName).size(), QFileInfo(real).size());
        }
        QCOMPARE(hiddenFiles(links), QStringList{});
        QCOMPARE(hiddenFiles(store), QStringList{});
        // A link is found in "elsewhere" only when the save succeeded with a new name there.
        QCOMPARE(visibleFiles(library.filePath("elsewhere")),
                 named.contains("/elsewhere/") ? QStringList{"New.mp3"} : QStringList{});
    }

    void inPlaceFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<QString>("name");      // the file's
        QTest::addColumn<QStringList>("taken"); // names beside it already
        QTest::addColumn<QString>("kept");      // the name its old bytes are kept under, when not put back
        QTest::addColumn<QString>("message");   // a pattern
        // Produces the pattern for the no-room message, naming the file as shown to the user.
        const auto noRoom = [](const QString &name) {
            return QRegularExpression::escape("There is not enough free space on the disk to save \u201C" + name
                                              + "\u201D");
        };
        // Produces the pattern for the message naming where the old bytes were kept when they
        // could not be put back.
        const auto notPutBack = [](const QString &name, const QString &kept) {
            return QRegularExpression::escape("\u201C" + name + "\u201D could not be saved (the disk failed), and its "
                                              "old version could not be put back into it; it is kept as \u201C"
                                              + kept + "\u201D in the same folder.");
        };
        const QString song = "Song.mp3";
        // The hook fails the first piece of the backup copy with ENOSPC.
        QTest::newRow("the copy of the old bytes cannot be made")
            << "copy" << false << song << QStringList() << QString() << noRoom(song);
        QTest::newRow("the disk fills while the file is written")
            << "write" << false << song << QStringList() << QString() << noRoom(song);
        QTest::newRow("renamed, the disk fills while the file is written")
            << "write" << true << song << QStringList() << QString() << noRoom(song);
        // The write fails with EIO, and so does putting the old bytes back, so they stay in a
        // visible copy.
        QTest::newRow("the disk fails while the file is written and while its old bytes go back")
            << "write and put back" << false << song << QStringList() << "Song (old copy).mp3"
            << notPutBack(song, "Song (old copy).mp3");
        // The old bytes always get a visible name of their own, within the
        // longest name the folder takes (255 bytes).
        QTest::newRow("the disk fails twice, and the \u201C(old copy)\u201D name is taken")
            << "write and put back" << false << song << QStringList{"Song (old copy).mp3"} << "Song (old copy 2).mp3"
            << notPutBack(song, "Song (old copy 2).mp3");
        // A stem of 246 bytes plus ".mp3" makes a 250-byte name.
        const QString longName = QString(246, 'L') + ".mp3";
        // " (old copy).mp3" is 15 bytes, so the stem is cut to 240 to fit 255: 240 + 15 = 255.
        QTest::newRow("the disk fails twice, a name of 250 bytes")
            << "write and put back" << false << longName << QStringList() << QString(240, 'L') + " (old copy).mp3"
            << notPutBack(longName, QString(240, 'L') + " (old copy).mp3");
        // " (old copy 2).mp3" is 17 bytes, so the stem is cut to 238: 238 + 17 = 255.
        QTest::newRow("the disk fails twice, a name of 250 bytes whose \u201C(old copy)\u201D name is taken")
            << "write and put back" << false << longName << QStringList{QString(240, 'L') + " (old copy).mp3"}
            << QString(238, 'L') + " (old copy 2).mp3" << notPutBack(longName, QString(238, 'L') + " (old copy 2).mp3");
        QTest::newRow("another program changes the file while its old bytes are copied")
            << "changed" << false << song << QStringList() << QString()
            << QRegularExpression::escape("The file changed while it was being saved; it was left as it is.");
    }

    // Fails an in-place rewrite of a file with a second hard link at chosen pieces and checks both
    // names, the listing and where the old bytes went.
    void inPlaceFailures()
    {
        // A file with a second hard link takes its new bytes itself; when that
        // fails at any piece, it holds its old bytes again (or, when even that
        // fails, its old bytes are in a copy the user can see), both names
        // still name it, and nothing hidden stays.
        QFETCH(QString, failure);
        QFETCH(bool, rename);
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, kept);
        QFETCH(QString, message);
        QTemporaryDir folder(library.filePath("in-place-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath(name);
        const QString other = folder.filePath("Other.mp3");
        // The 2.5 MB fixture is rewritten in several pieces, so a failure can strike after some
        // have gone in.
        QVERIFY(QFile::copy(bigFile, source));
        // The second name makes the save rewrite the file itself rather than rename a new one over
        // it.
        QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(other).constData()) == 0);
        // Names taken beforehand must keep their own contents, so the kept copy has to pick
        // another name.
        for (const QString &existing : taken) {
            QFile file(folder.filePath(existing));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("the user's own") == 14);
        }
        const QByteArray before = contents(source);
        QByteArray changed = before;
        int writes = 0;
        ArtworkService::setMoveHookForTesting([&](const QString &from, const QString &to) {
            // Moves into a ".tunelarch-" name build the backup copy; moves out of a
            // ".tunelarch-old-" name put it back.
            const bool toCopy = QFileInfo(to).fileName().startsWith(".tunelarch-");
            const bool fromCopy = QFileInfo(from).fileName().startsWith(".tunelarch-old-");
            const bool intoFile = QFileInfo(to).fileName() == (rename ? "Renamed.mp3" : name);
            if (failure == "copy" && toCopy)
                return ENOSPC;
            // Another program appends to the file while the backup is made, and the save must
            // notice and stop.
            if (failure == "changed" && toCopy) {
                QFile file(source);
                file.open(QIODevice::Append);
                file.write("appended by another program");
                file.close();
                changed = contents(source);
            }
            // Counts pieces written into the file from anywhere but the backup; the second fails,
            // after the first has already changed the file.
            if (failure.startsWith("write") && intoFile && !fromCopy && ++writes == 2)
                return failure == "write" ? ENOSPC : EIO;
            // Every piece coming back from the backup fails too, so the old bytes must stay in a
            // visible copy.
            if (failure == "write and put back" && intoFile && fromCopy)
                return EIO;
            return 0;
        });
        const QString destination = rename ? folder.filePath("Renamed.mp3") : source;
        try {
            ArtworkService::commit(cover(), QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                                   TrackInfo{"A", "New Title", "", "", "", ""}, true);
            QFAIL("the save was reported as done");
        } catch (const TunelarchError &error) {
            QVERIFY2(QRegularExpression(message).match(error.message()).hasMatch(), qPrintable(error.message()));
            QVERIFY2(plainWords(error.message()), qPrintable(error.message()));
        }
        QCOMPARE(hiddenFiles(folder.path()), QStringList{});
        struct stat a, b;
        QVERIFY(::stat(QFile::encodeName(source).constData(), &a) == 0);
        QVERIFY(::stat(QFile::encodeName(other).constData(), &b) == 0);
        // Both names still share one inode.
        QCOMPARE(a.st_ino, b.st_ino);
        for (const QString &existing : taken)
            QCOMPARE(contents(folder.filePath(existing)), QByteArray("the user's own"));
        // The file, its second name, any names taken beforehand and, when the old bytes could not
        // go back, the copy holding them.
        QStringList names = QStringList{"Other.mp3", name} + taken;
        if (!kept.isEmpty())
            names.append(kept);
        names.sort();
        QCOMPARE(visibleFiles(folder.path()), names);
        if (!kept.isEmpty()) {
            // The kept copy holds the old bytes; the file itself is then not checked.
            QVERIFY(contents(folder.filePath(kept)) == before);
            return;
        }
        // After a change by another program, the file keeps that change and nothing else.
        QVERIFY(contents(source) == (failure == "changed" ? changed : before));
    }

    void crashAtEveryMove_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("step");          // the move (or piece of a rewrite) the application dies before
        QTest::addColumn<bool>("dies");         // false: the save finished first
        QTest::addColumn<QStringList>("names"); // the visible names afterwards
        // A rename makes the new name first and removes the old one second, so step 3 is past both
        // moves.
        QTest::newRow("rename, before the new name") << "rename" << 1 << true << QStringList{"Old.mp3"};
        QTest::newRow("rename, before the old name goes")
            << "rename" << 2 << true << QStringList{"New.mp3", "Old.mp3"};
        QTest::newRow("rename, done") << "rename" << 3 << false << QStringList{"New.mp3"};
        QTest::newRow("in place, before the replacement") << "in place" << 1 << true << QStringList{"Old.mp3"};
        QTest::newRow("in place, done") << "in place" << 2 << false << QStringList{"Old.mp3"};
        // A renamed link moves first and its file is rewritten after, so dying at step 2 leaves
        // the new name on a file not yet rewritten.
        QTest::newRow("link renamed, before the link moves") << "link" << 1 << true << QStringList{"Old.mp3"};
        QTest::newRow("link renamed, before its file is replaced") << "link" << 2 << true << QStringList{"New.mp3"};
        QTest::newRow("link renamed, done") << "link" << 3 << false << QStringList{"New.mp3"};
        // A file with a second hard link takes its new bytes itself, in
        // pieces of 1 MB, after a copy of its old bytes (also in pieces):
        // pieces 1 to 3 make the copy, 4 to 6 write the file.
        const QStringList linked{"Old.mp3", "Other.mp3"};
        QTest::newRow("second hard link, before the copy of the old bytes") << "hard link" << 1 << true << linked;
        // Step 3 dies with two of the three copy pieces made; step 5 with one piece of the file
        // written.
        QTest::newRow("second hard link, with the copy half made") << "hard link" << 3 << true << linked;
        QTest::newRow("second hard link, before the file is touched") << "hard link" << 4 << true << linked;
        QTest::newRow("second hard link, with the file partly rewritten") << "hard link" << 5 << true << linked;
        QTest::newRow("second hard link, before the last piece") << "hard link" << 6 << true << linked;
        QTest::newRow("second hard link, done") << "hard link" << 7 << false << linked;
        // The guard is killed with the application: the next start puts the
        // old bytes back.
        QTest::newRow("second hard link, guard killed too, copy half made")
            << "hard link, guard too" << 3 << true << linked;
        QTest::newRow("second hard link, guard killed too, file partly rewritten")
            << "hard link, guard too" << 5 << true << linked;
        // In a folder so deep that the copy's path is the longest the system
        // takes: the guard, and the next start, still hold both paths.
        QTest::newRow("second hard link, longest path, copy half made") << "hard link, deep" << 3 << true << linked;
        QTest::newRow("second hard link, longest path, file partly rewritten")
            << "hard link, deep" << 5 << true << linked;
        QTest::newRow("second hard link, longest path, done") << "hard link, deep" << 7 << false << linked;
        QTest::newRow("second hard link, longest path, guard killed too, file partly rewritten")
            << "hard link, deep, guard too" << 5 << true << linked;
    }

    // Runs a save in a child process killed before a chosen move and checks that the file ends up
    // whole, old or new, under the expected names.
    void crashAtEveryMove()
    {
        // The application is killed at each move of a save: the user's file is
        // always there under a visible name, whole, old or new; the working
        // files do not outlive the application (or, when its guard died with
        // it, its next start).
        QFETCH(QString, kind);
        QFETCH(int, step);
        QFETCH(bool, dies);
        QFETCH(QStringList, names);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // ".tunelarch-old-<UUID>.mp3" beside the file takes 56 bytes more.
        const QString where = kind.contains("deep") ? folderOfLength(folder.path(), PATH_MAX - 1 - 56) : folder.path();
        QVERIFY(!where.isEmpty());
        const QString old = where + "/Old.mp3";
        const bool linked = kind.startsWith("hard link");
        const QString fixture = linked ? bigFile : original;
        QString store;
        // The real file sits in the dot folder ".store", so the listing of `where` shows only the
        // link.
        if (kind == "link") {
            store = folder.filePath(".store");
            QDir().mkpath(store);
            QVERIFY(QFile::copy(original, store + "/Real.mp3"));
            QVERIFY(::symlink(".store/Real.mp3", QFile::encodeName(old).constData()) == 0);
        } else {
            QVERIFY(QFile::copy(fixture, old));
        }
        if (linked)
            QVERIFY(::link(QFile::encodeName(old).constData(), QFile::encodeName(where + "/Other.mp3").constData()) == 0);
        const QByteArray before = contents(fixture);
        // In-place and hard link kinds save onto the same name; the others rename to "New.mp3".
        const QString destination = kind == "in place" || linked ? old : where + "/New.mp3";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The dying application and the later "--start" share this cache folder.
        environment.insert("XDG_CACHE_HOME", folder.filePath("cache"));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Matches the arguments commitAndDie reads: step, source, destination and, last, the
        // optional "--guard-too".
        QStringList arguments{"--commit-and-die-at", QString::number(step), old, destination};
        if (kind.endsWith("guard too"))
            arguments += "--guard-too";
        app.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(app.waitForFinished(WorkCaps::toolStarts(2).savedFiles(1).ms())); // this program, its guard, the save
        // A kill shows as a crash exit; a run that finished first must exit normally with 0.
        QCOMPARE(app.exitStatus() == QProcess::CrashExit, dies);
        if (!dies)
            QCOMPARE(app.exitCode(), 0);

        // The guard puts back and removes what the application left, once it
        // is gone; without a guard, the next start does.
        const int guardEndsMs = WorkCaps::toolStarts(1).ms();
        if (kind.endsWith("guard too")) {
            QProcess start;
            start.setProcessEnvironment(environment);
            start.start(QCoreApplication::applicationFilePath(), {"--start"});
            QVERIFY(start.waitForFinished(WorkCaps::toolStarts(1).ms()));
            // The next start must report at least one earlier run's leftovers handled; main prints
            // that count.
            QVERIFY2(start.readAllStandardOutput().trimmed().toInt() > 0, "the next start found nothing to do");
        }
        // Polled, because the guard works after the application is gone.
        QTRY_COMPARE_WITH_TIMEOUT(hiddenFiles(where), QStringList{}, guardEndsMs);
        if (!store.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(hiddenFiles(store), QStringList{}, guardEndsMs);
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList{}, guardEndsMs);

        QCOMPARE(visibleFiles(where), names);
        for (const QString &name : names) {
            const QString path = where + "/" + name;
            QCOMPARE(Mp3Fixtures::audioStreamMd5(path), linked ? bigMd5 : originalMd5);
            const QString title = formatTags(Mp3Fixtures::probe(path)).value("title").toString();
            // Either title is whole; a mixture would show as another value or a checksum mismatch.
            QVERIFY2(title == "Old Title" || title == "Crash Title", qPrintable(title));
            // Cut short, a file rewritten in place holds its old bytes again.
            if (linked && dies)
                QVERIFY(contents(path) == before);
        }
        // Both names still share one inode with a link count of 2.
        if (linked) {
            QCOMPARE(contents(old), contents(where + "/Other.mp3"));
            struct stat info;
            QVERIFY(::stat(QFile::encodeName(old).constData(), &info) == 0);
            QCOMPARE(int(info.st_nlink), 2);
        }
    }

    void sameFile()
    {
        const QString a = copy("same a.mp3");
        const QString b = copy("same b.mp3");
        QVERIFY(QDir(library.path()).mkdir("sub"));
        QVERIFY(::link(QFile::encodeName(a).constData(), QFile::encodeName(library.filePath("hard.mp3")).constData())
                == 0);
        const auto url = [](const QString &p) { return QUrl::fromLocalFile(p); };
        // A path through "sub/.." names the same file, as does a hard link; two copies and a
        // missing file do not.
        QVERIFY(ArtworkService::sameFile(url(a), url(library.path() + "/sub/../same a.mp3")));
        QVERIFY(ArtworkService::sameFile(url(a), url(library.filePath("hard.mp3"))));
        QVERIFY(!ArtworkService::sameFile(url(a), url(b)));
        QVERIFY(!ArtworkService::sameFile(url(a), url(library.filePath("missing.mp3"))));
        QFile::remove(library.filePath("hard.mp3"));
    }

    void renameToAnotherSpellingOfTheSameFile()
    {
        // A second hard link of the source: the check lets the rename through
        // (it is the same file), but the name is still taken when the new file
        // moves in, and a move never replaces anything.
        const QString source = copy("Spelling.mp3");
        // The new name differs only in letter case, made the same file by a hard link.
        const QString other = library.filePath("spelling.mp3");
        QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(other).constData()) == 0);
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(other),
                                   TrackInfo{}, false);
            QFAIL("a rename onto an existing name succeeded");
        } catch (const TunelarchError &error) {
            // Refused as a rename failure, and the source keeps the original's bytes.
            QVERIFY(error.message().startsWith("Could not safely save the renamed file: "));
        }
        QCOMPARE(contents(source), contents(original));
        QFile::remove(other);
        QFile::remove(source);
    }
};

int main(int argc, char **argv)
{
    // "--commit-as" needs six arguments after the program name.
    if (argc >= 7 && qstrcmp(argv[1], "--commit-as") == 0)
        return commitAs(argc, argv);
    // Handles the earlier runs' leftovers and prints how many, as crashAtEveryMove reads it.
    if (argc >= 2 && qstrcmp(argv[1], "--start") == 0) {
        QCoreApplication app(argc, argv);
        std::printf("%d\n", ProcessGuard::removeLeftoversOfEarlierRuns());
        return 0;
    }
    // commitAndDie needs at least four arguments after the program name, commitOnFullDisk five.
    if ((argc >= 5 && qstrcmp(argv[1], "--commit-and-die-at") == 0)
        || (argc >= 6 && qstrcmp(argv[1], "--commit-on-full-disk") == 0)) {
        QCoreApplication app(argc, argv);
        return qstrcmp(argv[1], "--commit-and-die-at") == 0 ? commitAndDie(argc, argv) : commitOnFullDisk(argv);
    }
    // Without a helper option this is a normal test run, and the arguments go to QtTest.
    QCoreApplication app(argc, argv);
    CommitTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_commit.moc"
