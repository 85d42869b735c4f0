#pragma once

#include "media/Shell.h"

#include <QFile>
#include <QString>

// Puts the real `tool` ("ffmpeg", "ffprobe") into `folder` (a tool folder of
// the test's own) as a link, unless the folder has one of that name already.
inline bool linkRealTool(const QString &folder, const QString &tool)
{
    const QString path = folder + QLatin1Char('/') + tool;
    if (QFile::exists(path))
        return true;
    const std::optional<QString> real = Shell::executable(tool);
    return real && QFile::link(*real, path);
}

// Writes a stand-in for `tool` into `folder` (see Shell::setToolFoldersForTesting):
// a shell script that runs `what` with $real set to the real tool and $last
// to the commit's output file (the last argument naming a hidden
// ".tunelarch-" file; else the last argument). Returns false when the script
// cannot be written.
inline bool writeStandInTool(const QString &folder, const QString &tool, const QString &what)
{
    const std::optional<QString> real = Shell::executable(tool);
    QFile script(folder + QLatin1Char('/') + tool);
    if (!real || !script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    script.write(QStringLiteral("#!/bin/sh\nreal='%1'\nfor last; do :; done\n"
                                 "for a; do case \"$a\" in */.tunelarch-*) last=$a;; esac; done\n%2\n").arg(*real, what).toUtf8());
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A stand-in for ffmpeg (writeStandInTool), e.g.
//
//     "\"$real\" \"$@\" || exit 1\ntruncate -s -8192 \"$last\""   (a copy that lost its end)
//
// with the real ffprobe beside it, which the commit's checks use.
inline bool writeStandInFfmpeg(const QString &folder, const QString &what)
{
    return writeStandInTool(folder, QStringLiteral("ffmpeg"), what) && linkRealTool(folder, QStringLiteral("ffprobe"));
}

// What a stand-in ffmpeg does (writeStandInFfmpeg) to copy the audio wrong at
// the length it should have: the real ffmpeg runs, then `count` bytes half
// way into its output, well inside the audio after the small tag it writes,
// are turned into their opposites (each bit flipped).
inline QString flipsAudioBytes(int count = 16)
{
    return QStringLiteral("\"$real\" \"$@\" || exit 1\n"
                          "at=$(($(stat -c %s \"$last\") / 2))\n"
                          "flipped=$(od -An -v -tu1 -j \"$at\" -N %1 \"$last\" | "
                          "awk '{ for (i = 1; i <= NF; i++) printf \"\\\\%03o\", 255 - $i }')\n"
                          "printf \"$flipped\" | dd of=\"$last\" bs=1 seek=\"$at\" conv=notrunc status=none || exit 1")
        .arg(count);
}
