#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// File-system side of the review intake: which MP3 files a set of chosen
// files and folders stands for, in the order the file manager lists them.
namespace ReviewFiles {

// Every MP3 file named by or contained in `urls` (folders to any depth,
// hidden files and folders skipped), sorted by path in natural order.
// Files named directly are taken when their extension is "mp3" in any case;
// their existence is not tested. Duplicates are not removed.
QList<QUrl> expandedMP3Files(const QList<QUrl> &urls);

// The path of a local file URL with "." and ".." components removed.
QString standardizedPath(const QUrl &url);

// True when the last path component ends in ".mp3" in any letter case.
bool hasMP3Extension(const QUrl &url);

// Natural ordering of paths: runs of digits compare by value, case ignored.
// Uses the current locale, or US English when the current one is "C".
bool naturalLess(const QString &a, const QString &b);

} // namespace ReviewFiles
