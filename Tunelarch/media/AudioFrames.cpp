#include "media/AudioFrames.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace AudioFrames {

namespace {

struct Header {
    int version = 0;     // 1 (MPEG-1), 2 (MPEG-2), 25 (MPEG-2.5)
    int layer = 0;       // 1, 2, 3
    int sampleRate = 0;
    int length = 0;      // bytes of the whole frame
    int samples = 0;     // per channel
    bool mono = false;

    bool sameStream(const Header &other) const
    {
        return version == other.version && layer == other.layer && sampleRate == other.sampleRate;
    }
};

// kbit/s by [MPEG-1?][layer - 1][index]
constexpr int bitrates[2][3][16] = {
    {// MPEG-2 and 2.5
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {// MPEG-1
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};

// A frame header at `p` (4 bytes), or nothing. Free-format frames (bitrate
// index 0) carry no length of their own and are not recognised.
bool parse(const uchar *p, Header &h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    static constexpr int rates[3] = {44100, 48000, 32000};
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    h.sampleRate = rates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    const int bitrate = bitrates[h.version == 1 ? 1 : 0][h.layer - 1][bitrateIndex] * 1000;
    const int padding = (p[2] >> 1) & 1;
    h.mono = (p[3] >> 6) == 3;
    if (h.layer == 1) {
        h.samples = 384;
        h.length = (12 * bitrate / h.sampleRate + padding) * 4;
    } else if (h.layer == 2 || h.version == 1) {
        h.samples = 1152;
        h.length = 144 * bitrate / h.sampleRate + padding;
    } else {
        h.samples = 576;
        h.length = 72 * bitrate / h.sampleRate + padding;
    }
    return h.length >= 4;
}

// Whether the frame is an encoder's header frame rather than audio.
bool isInfoFrame(const uchar *frame, const Header &h)
{
    int side = 0;
    if (h.layer == 3)
        side = h.version == 1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    const int xing = 4 + side;
    if (xing + 4 <= h.length
        && (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0))
        return true;
    return 36 + 4 <= h.length && std::memcmp(frame + 36, "VBRI", 4) == 0;
}

bool readAt(int fd, qint64 offset, char *buffer, qint64 size, qint64 *got)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    *got = done;
    return true;
}

qint64 fileSize(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : -1;
}

} // namespace

qint64 audioStart(int fd)
{
    qint64 offset = 0;
    for (;;) {
        char header[10];
        qint64 got = 0;
        if (!readAt(fd, offset, header, 10, &got))
            return -1;
        const auto *h = reinterpret_cast<const uchar *>(header);
        if (got < 10 || std::memcmp(header, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF
            || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
            return offset;
        const qint64 size = (qint64(h[6]) << 21) | (qint64(h[7]) << 14) | (qint64(h[8]) << 7) | h[9];
        const bool footer = h[3] == 4 && (h[5] & 0x10);
        offset += 10 + size + (footer ? 10 : 0);
    }
}

Count count(int fd, qint64 from)
{
    Count out;
    const qint64 size = fileSize(fd);
    if (size < 0 || from < 0)
        return out;

    // A window over the file that always holds the current frame and the
    // header after it.
    constexpr qint64 window = 1 << 20;
    constexpr qint64 largestFrame = 8192;
    QByteArray buffer(window, Qt::Uninitialized);
    qint64 bufferStart = from;
    qint64 bufferSize = 0;
    auto ensure = [&](qint64 position, qint64 bytes) -> bool {
        if (position >= bufferStart && position + bytes <= bufferStart + bufferSize)
            return true;
        qint64 got = 0;
        if (!readAt(fd, position, buffer.data(), window, &got))
            return false;
        bufferStart = position;
        bufferSize = got;
        return true;
    };
    auto at = [&](qint64 position) {
        return reinterpret_cast<const uchar *>(buffer.constData()) + (position - bufferStart);
    };

    qint64 position = from;
    bool inSync = false;
    bool first = true;
    Header current;
    while (position + 4 <= size) {
        if (!ensure(position, std::min(size - position, largestFrame + 4)))
            return out;
        Header h;
        if (!parse(at(position), h)) {
            inSync = false;
            ++position;
            continue;
        }
        const qint64 end = position + h.length;
        if (end > size)
            break; // a frame cut short by the end of the file
        if (!inSync) {
            // Out of step (at the start or after stray bytes): take the header
            // only when the next frame follows where it says, or it ends the file.
            bool confirmed = end == size;
            if (!confirmed && end + 4 <= size) {
                Header next;
                confirmed = parse(at(end), next) && next.sameStream(h);
            }
            if (!confirmed) {
                ++position;
                continue;
            }
        } else if (!h.sameStream(current)) {
            inSync = false;
            continue;
        }
        if (first)
            out.start = position;
        if (first && isInfoFrame(at(position), h)) {
            out.headerAt = position;
            out.headerLength = h.length;
        } else {
            if (out.frames == 0) {
                out.sampleRate = h.sampleRate;
                out.samplesPerFrame = h.samples;
                out.layer = h.layer;
            }
            ++out.frames;
            out.samples += h.samples;
            out.frameBytes += h.length;
        }
        out.end = end;
        first = false;
        inSync = true;
        current = h;
        position = end;
    }
    out.readable = true;
    return out;
}

bool holdsOnlyZeros(int fd, qint64 from)
{
    const qint64 size = fileSize(fd);
    if (size < 0)
        return false;
    qint64 last = size;
    char tail[3];
    qint64 got = 0;
    if (size - 128 >= from && readAt(fd, size - 128, tail, 3, &got) && got == 3 && std::memcmp(tail, "TAG", 3) == 0)
        last = size - 128;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (qint64 position = std::max<qint64>(from, 0); position < last; position += got) {
        if (!readAt(fd, position, buffer.data(), std::min<qint64>(buffer.size(), last - position), &got) || got <= 0)
            return false;
        for (qint64 i = 0; i < got; ++i)
            if (buffer.at(i) != '\0')
                return false;
    }
    return true;
}

bool sameAudio(const Count &source, const Count &copy)
{
    if (!source.readable || !copy.readable || source.frames == 0 || copy.frames == 0)
        return false;
    if (source.frames == copy.frames)
        return true;
    if (source.sampleRate == 0 || source.sampleRate != copy.sampleRate)
        return false;
    return std::llabs(source.samples - copy.samples) < qint64(std::max(source.samplesPerFrame, 1));
}

} // namespace AudioFrames
