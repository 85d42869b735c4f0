#include "media/Artwork.h"

#include "media/ChildProcess.h"
#include "media/Shell.h"
#include "records/Records.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <limits>
#include <unistd.h>

namespace ArtworkService {

namespace {

// Pixels of a decoded RGB32 image that fit the decoder's allocation limit.
qint64 decodablePixels()
{
    const qint64 limitMiB = QImageReader::allocationLimit();
    return limitMiB > 0 ? limitMiB * 1024 * 1024 / 4 : std::numeric_limits<qint64>::max();
}

// The picture's pixel size, or nothing when the bytes are not a picture. The
// size comes from the image's header; a picture that decodes within the
// decoder's memory limit is decoded to prove it is whole, a larger JPEG is
// decoded at an eighth of its size (the decoder scales while it reads), and
// a larger picture of another kind is taken on its header. So a large but
// valid cover within the 15 MiB cap is a picture, not "no artwork".
std::optional<QSize> pictureSize(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    const QByteArray format = reader.format();
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > decodablePixels()) {
        if (format != "jpeg")
            return size;
        reader.setScaledSize(QSize((size.width() + 7) / 8, (size.height() + 7) / 8));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return size;
}

bool streamIsFine(const QUrl &file)
{
    const std::optional<QString> ffprobe = Shell::executable(QStringLiteral("ffprobe"));
    if (!ffprobe)
        return false;
    try {
        const QString output =
            Shell::run(*ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                  QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                  QStringLiteral("stream=codec_name,pix_fmt"), QStringLiteral("-of"),
                                  QStringLiteral("csv=p=0"), file.toLocalFile()})
                .toLower();
        return output.contains(QLatin1String("mjpeg"))
            && (output.contains(QLatin1String("yuvj420p")) || output.contains(QLatin1String("yuv420p")));
    } catch (const TunelarchError &) {
        return false;
    }
}

} // namespace

std::optional<QByteArray> embeddedArtwork(const QUrl &file)
{
    const std::optional<QString> ffmpeg = Shell::executable(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        return std::nullopt;
    ChildProcess::Started child;
    try {
        child = ChildProcess::start(
            *ffmpeg,
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
             file.toLocalFile(), QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-c"),
             QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("pipe:1")},
            ChildProcess::currentEnvironment(), ChildProcess::ErrorOutput::discarded);
    } catch (const TunelarchError &) {
        return std::nullopt;
    }

    // Read to the end so the child never blocks on a full pipe, but hold no
    // more than the limit: past it the picture is refused anyway.
    QByteArray bytes;
    qint64 total = 0;
    char buffer[65536];
    for (;;) {
        const qint64 n = ChildProcess::readSome(child.outputFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        total += n;
        if (total <= largestArtworkBytes)
            bytes.append(buffer, n);
        else if (!bytes.isEmpty())
            bytes = QByteArray();
    }
    ::close(child.outputFd);
    const int status = ChildProcess::waitForExit(child.pid);

    if (status != 0 || total == 0 || total > largestArtworkBytes)
        return std::nullopt;
    if (!pictureSize(bytes))
        return std::nullopt;
    return bytes;
}

ArtworkHealth artworkHealth(const QUrl &file, const std::optional<QByteArray> &artwork)
{
    const std::optional<QSize> size = artwork ? pictureSize(*artwork) : std::nullopt;
    if (!size)
        return ArtworkHealth{false, true};

    const qint64 width = size->width();
    const qint64 height = size->height();
    const qint64 shorter = std::min(width, height);
    const qint64 longer = std::max(width, height);
    const bool square =
        width > 0 && height > 0 && double(std::llabs(width - height)) / double(longer) <= 0.04;
    const bool bigEnough = shorter >= 400;
    const bool jpeg = artwork->size() > 3 && quint8(artwork->at(0)) == 0xFF && quint8(artwork->at(1)) == 0xD8;
    const bool streamFine = streamIsFine(file);

    const bool compatible = jpeg && square && bigEnough && longer <= 1200 && streamFine;
    return ArtworkHealth{!compatible, shorter < 400 || !square};
}

} // namespace ArtworkService
