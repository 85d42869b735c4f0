#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// The small file tools every stage of a save shares (see Commit.cpp): open
// descriptors, what tells one version of a file from another, whole reads
// and writes, the working files that never outlive the save, and the save's
// own failure texts.
namespace ArtworkService::Save {

inline const QString kToolFailed = QStringLiteral("The media tool failed.");
inline const QString kChanged = QStringLiteral("The file changed while it was being saved; it was left as it is.");
inline const QString kDamaged = QStringLiteral("The file's tag is damaged.");

QByteArray native(const QString &path);
QString description(int code);

// A failure of the system's (an errno value). It leaves the save put into
// words with the file's name (see CommitMessages.h).
struct SystemFailure {
    int code = 0;
    bool reading = false; // the file could not be opened to be read
};
[[noreturn]] void throwSystemError(int code);
[[noreturn]] void throwReadError(int code);

// Throws commitStoppedMessage() once the thread's cancellation is set.
void throwIfStopped();

// An open file, closed with the descriptor's owner.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd(other.fd) { other.fd = -1; }
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor();
};

// What tells one version of a file from another: the same file (device and
// inode) with the same size, modification and change time.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static Identity of(const struct stat &info);
    bool operator==(const Identity &other) const;
};

// Whether `path` still names exactly the file that was opened as `fd` and
// read, unchanged since.
bool stillTheFileRead(const QString &path, int fd, const Identity &read);

// Reads or writes `size` bytes at `offset` whole; false with errno set.
bool readAll(int fd, char *data, qint64 size, qint64 offset);
bool writeAll(int fd, const char *data, qint64 size, qint64 offset);

// The file's bytes from `from` to `to` (its end when -1); nothing when they
// cannot be read.
std::optional<QByteArray> bytesOf(int fd, qint64 from, qint64 to = -1);

QString uuidText();

// The test hook of setMoveHookForTesting, called before every file move of a
// save (and before each piece of a rewrite in place): an errno value makes
// the step fail with it, 0 lets it happen.
int testHookFailure(const QString &from, const QString &to);

// Makes a folder's entries durable (after a file was made, renamed or
// removed in it). False with errno set when they may not be.
bool syncFolder(const QString &folder);

// The save's working files: each is removed when the save ends, and by the
// tools' guard should the application die first.
struct WorkingFiles {
    QStringList paths;
    QString add(const QString &path);
    // A new one in the temporary folder: "tunelarch-<kind>-<id><suffix>".
    QString addTemporary(const QString &kind, const QString &suffix);
    // The file at `path` stays when the save ends.
    void keep(const QString &path);
    WorkingFiles() = default;
    WorkingFiles(const WorkingFiles &) = delete;
    WorkingFiles &operator=(const WorkingFiles &) = delete;
    ~WorkingFiles();
};

} // namespace ArtworkService::Save
