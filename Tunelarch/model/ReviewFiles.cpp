/*
 * Works out which MP3 files a set of chosen files and folders stands for, and sorts them in
 * natural order. Folders are walked to any depth by collectFolder; other URLs are kept when their
 * name ends in ".mp3". Each path gets a collator sort key once, and the entries are stably sorted
 * by those keys. naturalLess gives the same ordering for single comparisons through a collator
 * built once per thread.
 */
#include "model/ReviewFiles.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace ReviewFiles {

namespace {

QCollator naturalCollator()
{
    // With the C locale the fallback is US English, so numeric mode works.
    QLocale locale;
    // Numeric collation needs a real locale; the C locale compares digit by digit.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    // Numeric and case-insensitive, so "Track 2" sorts before "track 10".
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void collectFolder(const QString &folder, QList<QUrl> &out)
{
    // No QDir::Hidden: hidden files are not listed and hidden folders are not entered.
    // Symbolic links to folders are not followed.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Directories are only walked, never listed, and only ".mp3" files in any letter case are
        // kept.
        if (info.isFile() && info.fileName().endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
            out.append(QUrl::fromLocalFile(info.filePath()));
    }
}

} // namespace

bool hasMP3Extension(const QUrl &url)
{
    return url.fileName().endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive);
}

QString standardizedPath(const QUrl &url)
{
    // Non-local URLs use their path component; an empty path comes back unchanged.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

bool naturalLess(const QString &a, const QString &b)
{
    // Each thread builds its collator on first use and keeps it, with the locale as it was then.
    static thread_local const QCollator collator = naturalCollator();
    return collator.compare(a, b) < 0;
}

QList<QUrl> expandedMP3Files(const QList<QUrl> &urls)
{
    QList<QUrl> collected;
    for (const QUrl &url : urls) {
        // Only local URLs can be folders; any other URL is kept or dropped by its extension alone.
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        const QFileInfo info(path);
        if (!path.isEmpty() && info.isDir())
            collectFolder(path, collected);
        else if (hasMP3Extension(url))
            collected.append(url);
    }

    // Sort keys once per entry rather than collating on every comparison.
    const QCollator collator = naturalCollator();
    struct Entry {
        QCollatorSortKey key;
        QUrl url;
    };
    QList<Entry> entries;
    entries.reserve(collected.size());
    for (const QUrl &url : collected)
        entries.append({collator.sortKey(url.isLocalFile() ? url.toLocalFile() : url.path()), url});
    // A stable sort keeps equal keys, such as a file chosen twice, in their input order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.key.compare(b.key) < 0; });

    QList<QUrl> sorted;
    sorted.reserve(entries.size());
    for (const Entry &e : entries)
        sorted.append(e.url);
    return sorted;
}

} // namespace ReviewFiles
