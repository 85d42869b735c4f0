#pragma once

#include "media/Shell.h"

#include <QFile>
#include <QString>

// Writes a stand-in for ffmpeg into `folder` (a tool folder of the test's own,
// see Shell::setToolFoldersForTesting): a shell script that runs `what` with
// $real set to the real ffmpeg and $last to the commit's output file (the
// last argument naming a hidden ".tunelarch-" file; else the last argument),
// e.g.
//
//     "\"$real\" \"$@\" || exit 1\ntruncate -s -8192 \"$last\""   (a copy that lost its end)
//
// Returns false when the script cannot be written.
inline bool writeStandInFfmpeg(const QString &folder, const QString &what)
{
    const std::optional<QString> real = Shell::executable(QStringLiteral("ffmpeg"));
    QFile script(folder + QStringLiteral("/ffmpeg"));
    if (!real || !script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    script.write(QStringLiteral("#!/bin/sh\nreal='%1'\nfor last; do :; done\n"
                                 "for a; do case \"$a\" in */.tunelarch-*) last=$a;; esac; done\n%2\n").arg(*real, what).toUtf8());
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
