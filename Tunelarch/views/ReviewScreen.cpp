/*
 * Serves the album-art screen from QML. It accepts a drag only if at least one URL is a local
 * file. It keeps just the local files of a drop, sorts them naturally by file name and passes them
 * to the model's findArtwork() after the event loop turns. It also formats a card's stored facts
 * into one line.
 */
#include "views/ReviewScreen.h"

#include "media/Probes.h"
#include "model/TunelarchModel.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

bool ReviewScreen::acceptsDrop(const QList<QUrl> &urls)
{
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
}

QList<QUrl> ReviewScreen::sortedByFileName(QList<QUrl> urls)
{
    // Numeric collation does nothing under the C locale, so fall back to a
    // real one there.
    QLocale locale;
    // A C locale, as under LANG=C, would make "Track 10" sort before "Track 2".
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(urls.begin(), urls.end(), [&](const QUrl &a, const QUrl &b) {
        // Only the last path component counts, so equal names in different folders keep their drop
        // order.
        return collator.compare(QFileInfo(a.toLocalFile()).fileName(), QFileInfo(b.toLocalFile()).fileName()) < 0;
    });
    return urls;
}

bool ReviewScreen::receiveDroppedFiles(QObject *model, const QList<QUrl> &urls)
{
    QList<QUrl> files;
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            files << url;
    // Returns false before the model is even examined, so a drop of web links is refused.
    if (files.isEmpty())
        return false;
    auto *tunelarch = qobject_cast<TunelarchModel *>(model);
    if (!tunelarch)
        return false;
    QPointer<TunelarchModel> target(tunelarch);
    const QList<QUrl> sorted = sortedByFileName(files);
    // Deferred so that the drop handler gets its answer at once. Using the model as context, plus
    // the QPointer check, skips the call if the model is gone.
    QTimer::singleShot(0, tunelarch, [target, sorted] {
        if (target)
            target->findArtwork(sorted);
    });
    return true;
}

QString ReviewScreen::technicalDetails(double duration, qint64 sampleRate, const QString &codec, qint64 bitDepth,
                                       qint64 bitrate, qint64 fileSize)
{
    QStringList parts;
    parts << TunelarchModel::timeString(duration);
    if (sampleRate > 0) {
        const double k = double(sampleRate) / 1000.0;
        // For example, 48000 Hz gives "48 kHz" and 44100 Hz gives "44.1 kHz".
        parts << (k == std::floor(k) ? QString::number(qint64(k)) + QStringLiteral(" kHz")
                                     : QString::asprintf("%.1f kHz", k));
    }
    if (!codec.isEmpty())
        parts << codec.toUpper();
    // A zero or negative depth is shown as "bit depth n/a" rather than being dropped. Duration and
    // size are likewise always present.
    parts << (bitDepth < 1 ? QStringLiteral("bit depth n/a") : QString::number(bitDepth) + QStringLiteral("-bit"));
    if (bitrate > 0)
        parts << QString::number(bitrate) + QStringLiteral(" kbps");
    parts << ArtworkService::byteCountText(fileSize);
    return parts.join(QStringLiteral(" · "));
}
