/*
 * Builds a one-line summary of an audio file's duration, sample rate, codec, bit depth, bitrate
 * and size from its probed details, joined by middle dots.
 */
#include "media/Probes.h"

#include "records/FileNames.h"

namespace ArtworkService {

QString technicalDetailsText(const QUrl &file)
{
    const MediaDetails details = mediaDetails(file);
    QStringList pieces{timeString(duration(file))};
    if (details.sampleRate > 0) {
        const double kilohertz = double(details.sampleRate) / 1000.0;
        // Whole kilohertz drop the decimal: 48000 gives "48 kHz", while 44100 gives "44.1 kHz".
        if (details.sampleRate % 1000 == 0)
            pieces.append(QString::number(details.sampleRate / 1000) + QStringLiteral(" kHz"));
        else
            pieces.append(QString::number(kilohertz, 'f', 1) + QStringLiteral(" kHz"));
    }
    if (!details.codec.isEmpty())
        pieces.append(details.codec.toUpper());
    // Unlike the other fields, bit depth always appears, as "bit depth n/a" when below 1.
    pieces.append(details.bitDepth < 1 ? QStringLiteral("bit depth n/a")
                                       : QString::number(details.bitDepth) + QStringLiteral("-bit"));
    if (details.bitrate > 0)
        pieces.append(QString::number(details.bitrate) + QStringLiteral(" kbps"));
    pieces.append(byteCountText(details.size));
    return pieces.join(QStringLiteral(" \u00B7 "));
}

} // namespace ArtworkService
