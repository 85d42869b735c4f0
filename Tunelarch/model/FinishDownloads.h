#pragma once

#include "records/Records.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace ArtworkService {

// Called before each stage of each file: position from 1, number of files,
// the downloaded file and the stage text.
using FinishingProgress = std::function<void(qint64 position, qint64 count, const QUrl &file, const QString &stage)>;

// Turns each downloaded MP3 into a finished file: tags read and cleaned,
// completed from the catalogues, a verified cover found, the file rewritten as
// "Artist - Title.mp3" and read back. One result per file, in order; never
// throws. Runs on the caller's (background) thread, one file after another.
// `stopRequested`, when given, is asked before every step of every file; once
// it answers true no further step starts: the file being finished and the
// remaining files are left as they are and get no result.
QList<DownloadFinishingResult> finishDownloadedFiles(const QList<QUrl> &files, bool preferCatalogueMetadata = false,
                                                     const FinishingProgress &progress = {},
                                                     const std::function<bool()> &stopRequested = {});

} // namespace ArtworkService
