#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Finds the command-line tools (yt-dlp, ffmpeg, ffprobe) in a fixed list of
// folders and runs them as child processes. No command interpreter is ever
// involved: the executable path and every argument reach the child exactly as
// given. Runs block the calling thread; call them from background threads only.
// Runs started from different threads at the same time are independent.
class Shell {
public:
    // Full path of the first "<folder><name>" in toolFolders() order that is a
    // regular file executable by the current user; nothing when none is.
    static std::optional<QString> executable(const QString &name);

    // Runs the tool with standard output and standard error on one pipe and
    // standard input on /dev/null. Every complete output line (split at LF,
    // decoded as UTF-8, trimmed) goes to `onLine` on the calling thread while
    // the tool runs; lines that are not valid UTF-8 are skipped. Returns the
    // whole output trimmed (empty when it is not valid UTF-8). Throws
    // TunelarchError when the child cannot be started, and when it exits with a
    // status other than 0 unless `allowFailure` is set; the message is then the
    // tool's own last error line, or "The media tool failed.". The tool runs
    // in `workingDirectory` when one is given.
    static QString runStreaming(const QString &executable, const QStringList &arguments,
                                bool allowFailure = false,
                                const std::function<void(const QString &)> &onLine = {},
                                const QString &workingDirectory = {});

    // runStreaming without failure allowance and without a line handler.
    static QString run(const QString &executable, const QStringList &arguments);

    // The message a failed run throws for this output: its last line that is
    // not empty and not only JSON punctuation, or "The media tool failed.".
    static QString failureMessage(const QString &output);

    // The folders searched by executable(), in order, each ending in "/":
    // "~/.local/bin/", "/usr/local/bin/", "/usr/bin/".
    static QStringList toolFolders();

    // The PATH given to every child: "~/.local/bin", "/usr/local/bin" and the
    // application's own PATH (or "/usr/bin:/bin:/usr/sbin:/sbin" without one).
    static QString childSearchPath();

    // Test seam: replaces the folder list for the whole process; an empty list
    // restores the fixed one. Not meant for application code.
    static void setToolFoldersForTesting(const QStringList &folders);
};
