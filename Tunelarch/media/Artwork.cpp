#include "media/Artwork.h"

#include "media/ChildProcess.h"
#include "media/Shell.h"
#include "records/Records.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <unistd.h>

#include <jpeglib.h>

namespace ArtworkService {

namespace {

// Pixels of a decoded RGB32 image that fit the decoder's allocation limit.
qint64 decodablePixels()
{
    const qint64 limitMiB = QImageReader::allocationLimit();
    return limitMiB > 0 ? limitMiB * 1024 * 1024 / 4 : std::numeric_limits<qint64>::max();
}

// No common image format stores more pixels than this in one byte of its
// data (GIF's LZW codes reach about 11,000, deflate about 8,300 one-bit
// pixels); a header that claims more belongs to a picture cut short.
constexpr qint64 mostPixelsPerByte = 16384;

struct StrictJpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
    bool damaged = false;
};

void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<StrictJpegErrors *>(info->err)->failed, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    // Level -1 is a warning: corrupt or missing data that the decoder made up.
    if (level < 0)
        reinterpret_cast<StrictJpegErrors *>(info->err)->damaged = true;
}

void jpegQuiet(j_common_ptr) {}

// Whether the JPEG decodes whole: every scan line of every component without
// a warning of corrupt or missing data. Decoded at an eighth of its size (the
// decoder scales while it reads), one line at a time, so the cost follows the
// file's data, not the size its header claims.
bool wholeJpeg(const QByteArray &bytes)
{
    jpeg_decompress_struct info;
    StrictJpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegQuiet;
    jpeg_create_decompress(&info);
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()), (unsigned long)bytes.size());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    JSAMPARRAY line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                 info.output_width * JDIMENSION(info.output_components), 1);
    while (info.output_scanline < info.output_height && !errors.damaged)
        jpeg_read_scanlines(&info, line, 1);
    // What follows the last scan (stray bytes before the end marker) does not
    // make the picture less whole.
    const bool whole = !errors.damaged;
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return whole;
}

// The picture's pixel size, or nothing when the bytes are not a whole
// picture: the size comes from the image's header, and the picture counts
// only when its data decodes whole. A JPEG is decoded strictly and scaled
// down; a picture of another kind whose header claims more pixels than its
// bytes can hold is cut short, one that decodes within the decoder's memory
// limit is decoded, and a larger one is taken on its header. So a large but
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
    if (format == "jpeg")
        return wholeJpeg(bytes) ? std::optional<QSize>(size) : std::nullopt;
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels / mostPixelsPerByte > bytes.size())
        return std::nullopt;
    if (pixels > decodablePixels())
        return size;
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
