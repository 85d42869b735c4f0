/*
 * A fake yt-dlp, as a shell script in a temporary folder that tests steer and inspect through
 * plain files. write() and setOutput() lay down the files the script reads (output, status, sleep,
 * playlist-output, playlist-status), and calls(), arguments(), workingFolder() and pid() read back
 * what each run left. Runs are numbered from 1, matching the suffixes of the args and cwd files.
 * The folder and all in it go with the object.
 */
#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/types.h>

// A yt-dlp stand-in in a folder of its own. Each call records its arguments
// (NUL-separated, in argsN), its working folder (cwdN) and its pid, then
// prints `output` (or, for the playlist-name query, `playlist-output`),
// optionally sleeps, and exits with `status`.
class YtDlpStandIn
{
public:
    YtDlpStandIn()
    {
        // The call count is read (0 without a calls file), raised and stored before anything else,
        // so the nth run writes argsN and cwdN. The pid file is overwritten on each run. A missing
        // status file means exit 0, and the sleep happens only outside the playlist query.
        const QString script = QStringLiteral(R"sh(#!/bin/sh
dir=$(dirname "$0")
n=$(cat "$dir/calls" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "$dir/calls"
: > "$dir/args$n"
for a in "$@"; do printf '%s\0' "$a" >> "$dir/args$n"; done
pwd -P > "$dir/cwd$n"
echo $$ > "$dir/pid"
if [ "$1" = "--flat-playlist" ]; then
  cat "$dir/playlist-output" 2>/dev/null
  exit $(cat "$dir/playlist-status" 2>/dev/null || echo 0)
fi
cat "$dir/output" 2>/dev/null
if [ -f "$dir/sleep" ]; then sleep "$(cat "$dir/sleep")"; fi
exit $(cat "$dir/status" 2>/dev/null || echo 0)
)sh");
        write("yt-dlp", script.toUtf8());
        // Without the execute bits the script could not be started as a program.
        QFile::setPermissions(path(), QFile::permissions(path()) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    QString path() const { return m_dir.filePath("yt-dlp"); }
    QString folder() const { return m_dir.path(); }
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(m_dir.filePath(name));
        // QVERIFY returns from this void method on failure and marks the running test failed.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // {"a", "b"} is written as "a\nb\n".
    void setOutput(const QStringList &lines) const { write("output", lines.join('\n').toUtf8() + '\n'); }
    int calls() const
    {
        QFile f(m_dir.filePath("calls"));
        // 0 until the first run has made the calls file.
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
    }
    QStringList arguments(int call) const
    {
        QFile f(m_dir.filePath(QStringLiteral("args%1").arg(call)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QByteArray all = f.readAll();
        // The script ends every argument with a NUL, so one trailing NUL is dropped to avoid an
        // extra empty entry: "x\0y\0" gives {"x", "y"}.
        if (all.endsWith('\0'))
            all.chop(1);
        QStringList out;
        for (const QByteArray &a : all.split('\0'))
            out.append(QString::fromUtf8(a));
        return out;
    }
    QString workingFolder(int call) const
    {
        QFile f(m_dir.filePath(QStringLiteral("cwd%1").arg(call)));
        // pwd -P gives the folder with symbolic links resolved; trimming drops its newline.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().trimmed()) : QString();
    }
    pid_t pid() const
    {
        QFile f(m_dir.filePath("pid"));
        // 0 before any run; otherwise the pid of the latest run.
        return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
    }

private:
    QTemporaryDir m_dir;
};
