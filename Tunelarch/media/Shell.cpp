/*
 * Finds the media tools in a fixed list of folders, which tests can replace, and runs them through
 * ChildProcess with their own PATH. Output is read from one merged pipe in 4096-byte chunks, split
 * into lines for the caller's handler, and also kept whole to be returned or turned into an error
 * message. The child is always reaped, even when the line handler throws.
 */
#include "media/Shell.h"

#include "media/ChildProcess.h"
#include "records/Records.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringDecoder>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 readSize = 4096;

// Guarded by the mutex because tests may set the list while other threads read it through
// toolFolders().
QMutex folderOverrideLock;
QStringList folderOverride;

QString localBin()
{
    return QDir::homePath() + QStringLiteral("/.local/bin");
}

bool isExecutableFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    // stat rules out directories, which access(X_OK) alone would accept because of their search
    // permission.
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return ::access(native.constData(), X_OK) == 0;
}

// Strict UTF-8: a line with any invalid sequence is not text at all.
std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Lines such as "{", "}" or "]," that a JSON writer prints after a tool's
// error message carry nothing worth showing.
bool isJsonPunctuation(const QString &piece)
{
    const QString trimmed = piece.trimmed();
    if (trimmed.isEmpty())
        return false;
    // For example, "]," passes, while "}x" fails on the 'x'.
    for (QChar c : trimmed)
        if (!QStringLiteral("{}[],").contains(c))
            return false;
    return true;
}

} // namespace

QString Shell::failureMessage(const QString &output)
{
    const QStringList pieces = output.split(QLatin1Char('\n'));
    // Scans from the end, so "ERROR: x\n{\n}\n" yields "ERROR: x" after skipping "", "}" and "{".
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it)
        if (!it->isEmpty() && !isJsonPunctuation(*it))
            return *it;
    return QStringLiteral("The media tool failed.");
}

QStringList Shell::toolFolders()
{
    {
        QMutexLocker locker(&folderOverrideLock);
        if (!folderOverride.isEmpty())
            return folderOverride;
    }
    return {localBin() + QLatin1Char('/'), QStringLiteral("/usr/local/bin/"), QStringLiteral("/usr/bin/")};
}

void Shell::setToolFoldersForTesting(const QStringList &folders)
{
    QMutexLocker locker(&folderOverrideLock);
    folderOverride = folders;
}

QString Shell::childSearchPath()
{
    const QByteArray own = qgetenv("PATH");
    // isNull tells an unset PATH from one set to empty, and only the unset case gets the default
    // list.
    const QString rest = own.isNull() ? QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin") : QFile::decodeName(own);
    return localBin() + QStringLiteral(":/usr/local/bin:") + rest;
}

std::optional<QString> Shell::executable(const QString &name)
{
    for (const QString &folder : toolFolders()) {
        const QString candidate = folder + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString Shell::runStreaming(const QString &executable, const QStringList &arguments, bool allowFailure,
                            const std::function<void(const QString &)> &onLine,
                            const QString &workingDirectory)
{
    // Error output shares the pipe so that a tool's error lines reach both onLine and
    // failureMessage.
    const ChildProcess::Started child = ChildProcess::start(
        executable, arguments, ChildProcess::environmentWithPath(childSearchPath()),
        ChildProcess::ErrorOutput::sameAsOutput, workingDirectory);

    // output keeps every byte for the result, while pending holds only what follows the last LF
    // already delivered.
    QByteArray output;
    QByteArray pending;
    char buffer[readSize];
    auto deliver = [&](QByteArrayView line) {
        const std::optional<QString> text = decodeUtf8(line);
        if (text && onLine)
            onLine(text->trimmed());
    };

    // Closes the read end on every way out of the function, including a rethrow.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{child.outputFd};

    try {
        for (;;) {
            const qint64 n = ChildProcess::readSome(child.outputFd, buffer, readSize);
            if (n <= 0)
                break;
            output.append(buffer, n);
            pending.append(buffer, n);
            // With pending "a\nb\nc", "a" and "b" are delivered, start ends at 4, and "c" waits
            // for more bytes.
            qsizetype start = 0;
            for (qsizetype lf = pending.indexOf('\n'); lf >= 0; lf = pending.indexOf('\n', start)) {
                deliver(QByteArrayView(pending).sliced(start, lf - start));
                start = lf + 1;
            }
            pending.remove(0, start);
        }
        // A last line without an LF is delivered only once the pipe reaches its end.
        if (!pending.isEmpty())
            deliver(pending);
    } catch (...) {
        // A throwing handler still leaves no zombie behind: drain and reap.
        while (ChildProcess::readSome(child.outputFd, buffer, readSize) > 0) {
        }
        ChildProcess::waitForExit(child.pid);
        throw;
    }

    const int status = ChildProcess::waitForExit(child.pid);
    // The whole output is decoded again, so one invalid byte anywhere empties the result, even
    // though the valid lines already reached onLine.
    const QString text = decodeUtf8(output).value_or(QString());
    if (allowFailure || status == 0)
        return text.trimmed();
    throw TunelarchError(failureMessage(text));
}

QString Shell::run(const QString &executable, const QStringList &arguments)
{
    return runStreaming(executable, arguments, false, {});
}
