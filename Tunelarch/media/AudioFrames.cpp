#include "media/AudioFrames.h"

#include "media/TrailingTags.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace AudioFrames {

namespace {

struct Header {
    quint32 raw = 0;
    int version = 0;     // 1 (MPEG-1), 2 (MPEG-2), 25 (MPEG-2.5)
    int layer = 0;       // 1, 2, 3
    int sampleRate = 0;
    int length = 0;      // bytes of the whole frame
    bool mono = false;

    bool sameStream(const Header &other) const
    {
        return version == other.version && layer == other.layer && sampleRate == other.sampleRate;
    }
    // Where a Xing or Info header starts in the frame: after the side
    // information, whose size depends on the version and the channels.
    int xingOffset() const
    {
        if (layer != 3)
            return 4;
        return 4 + (version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    }
};

// The longest frame there is (MPEG-2 layer II at 8 kHz and 160 kbit/s).
constexpr qint64 largestFrame = 2881;

// ffmpeg takes two frames in a row for the start of the audio when these
// bits of their headers agree: the sync, version and layer, the sample rate,
// the channel mode, and the copyright, original and emphasis bits.
constexpr quint32 firstFramesMask = 0xFFFE0CCF;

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
// index 0) carry no length of their own and are not recognised, by ffmpeg
// either.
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
    h.raw = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    h.sampleRate = rates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    const int bitrate = bitrates[h.version == 1 ? 1 : 0][h.layer - 1][bitrateIndex] * 1000;
    const int padding = (p[2] >> 1) & 1;
    h.mono = (p[3] >> 6) == 3;
    if (h.layer == 1)
        h.length = (12 * bitrate / h.sampleRate + padding) * 4;
    else if (h.layer == 2 || h.version == 1)
        h.length = 144 * bitrate / h.sampleRate + padding;
    else
        h.length = 72 * bitrate / h.sampleRate + padding;
    return h.length >= 4;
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

quint32 bigEndian(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// A window over the file that moves with the scan, read a megabyte at a
// time.
class Window {
public:
    Window(int fd, qint64 size) : m_fd(fd), m_size(size), m_buffer(1 << 20, Qt::Uninitialized) {}

    // The bytes at `position`, `bytes` of them or as many as the file still
    // has; null when there are fewer than `bytes` left or the file cannot be
    // read (then failed() says so).
    const uchar *at(qint64 position, qint64 bytes)
    {
        if (position < 0 || position + bytes > m_size)
            return nullptr;
        if (position < m_start || position + bytes > m_start + m_filled) {
            qint64 got = 0;
            if (!readAt(m_fd, position, m_buffer.data(), m_buffer.size(), &got)) {
                m_failed = true;
                return nullptr;
            }
            m_start = position;
            m_filled = got;
            if (position + bytes > m_start + m_filled)
                return nullptr;
        }
        return reinterpret_cast<const uchar *>(m_buffer.constData()) + (position - m_start);
    }

    bool header(qint64 position, Header &h)
    {
        const uchar *p = at(position, 4);
        return p && parse(p, h);
    }

    bool holds(qint64 position, const char *text)
    {
        const qint64 length = qint64(std::strlen(text));
        const uchar *p = at(position, length);
        return p && std::memcmp(p, text, size_t(length)) == 0;
    }

    bool failed() const { return m_failed; }

private:
    int m_fd;
    qint64 m_size;
    QByteArray m_buffer;
    qint64 m_start = 0;
    qint64 m_filled = 0;
    bool m_failed = false;
};

// Whether the frame at `position` carries an encoder's header: "Xing" or
// "Info" after its side information, or "VBRI" 32 bytes after its header.
bool hasEncoderHeader(Window &file, qint64 position, const Header &h)
{
    const int xing = h.xingOffset();
    return (xing + 4 <= h.length && (file.holds(position + xing, "Xing") || file.holds(position + xing, "Info")))
        || (36 + 4 <= h.length && file.holds(position + 36, "VBRI"));
}

// What an encoder's Xing, Info or VBRI header says of its stream: how many
// audio frames follow it and how many bytes the stream takes, the header
// frame included (0 where it does not say).
struct Counts {
    quint32 frames = 0;
    quint32 bytes = 0;
};

Counts countsOf(Window &file, qint64 position, const Header &h)
{
    Counts out;
    const qint64 xing = position + h.xingOffset();
    if (file.holds(xing, "Xing") || file.holds(xing, "Info")) {
        const uchar *p = file.at(xing + 4, 4);
        const quint32 flags = p ? bigEndian(p) : 0;
        qint64 field = xing + 8;
        if (flags & 1) {
            p = file.at(field, 4);
            out.frames = p ? bigEndian(p) : 0;
            field += 4;
        }
        if (flags & 2) {
            p = file.at(field, 4);
            out.bytes = p ? bigEndian(p) : 0;
        }
    }
    if (const uchar *v = file.holds(position + 36, "VBRI") ? file.at(position + 40, 14) : nullptr;
        v && v[0] == 0 && v[1] == 1) {
        out.bytes = bigEndian(v + 6);
        out.frames = bigEndian(v + 10);
    }
    return out;
}

// Whether ffmpeg reads the frame right after the leading tags as the
// encoder's header and skips it: a layer III frame with a Xing, Info or
// VBRI header that counts the stream's frames or bytes.
bool isEncoderHeaderFfmpegSkips(Window &file, qint64 position, const Header &h)
{
    const Counts counts = countsOf(file, position, h);
    return h.layer == 3 && (counts.frames != 0 || counts.bytes != 0);
}

// Whether `length` bytes of `a` from `aFrom` equal those of `b` from `bFrom`.
bool sameBytes(int a, qint64 aFrom, int b, qint64 bFrom, qint64 length)
{
    constexpr qint64 piece = 1 << 20;
    QByteArray first(std::min(std::max<qint64>(length, 0), piece), Qt::Uninitialized);
    QByteArray second(first.size(), Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        const qint64 n = std::min<qint64>(piece, length - done);
        qint64 gotA = 0, gotB = 0;
        if (!readAt(a, aFrom + done, first.data(), n, &gotA) || !readAt(b, bFrom + done, second.data(), n, &gotB)
            || gotA != n || gotB != n || std::memcmp(first.constData(), second.constData(), size_t(n)) != 0)
            return false;
        done += n;
    }
    return true;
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
    Window file(fd, size);
    // Out of step with the frames, a scan looks for them only before the
    // tags at the end: bytes there that read as frames are no audio.
    const QList<TrailingTags::Block> tags = TrailingTags::locate(fd, from);
    const qint64 tagsStart = tags.isEmpty() ? size : tags.first().start;

    // ffmpeg reads a header frame right after the leading tags as the
    // encoder's and skips it, then skips bytes up to the first frame that the
    // next one follows with the same stream, looking 64 KB far; from there it
    // copies everything up to where it is cut off.
    qint64 position = from;
    Header h;
    if (file.header(from, h) && isEncoderHeaderFfmpegSkips(file, from, h)) {
        out.headerAt = from;
        position = from + h.length;
    }
    qint64 start = position;
    Header first;
    bool firstFound = false;
    for (qint64 i = 0; i < 65536 && position + i + 4 <= size && !firstFound; ++i) {
        Header next;
        if (!file.header(position + i, first))
            continue;
        const qint64 after = position + i + first.length;
        if (after + 4 > size)
            break;
        firstFound = file.header(after, next) && (first.raw & firstFramesMask) == (next.raw & firstFramesMask);
        if (firstFound)
            start = position + i;
    }
    // An encoder's header frame that ffmpeg skips with the bytes before the
    // first frame (it follows padding, or its channel mode is not the
    // audio's) is the file's header all the same.
    for (qint64 at = from; out.headerAt < 0 && at + 4 <= start; ++at) {
        Header frame;
        if (file.header(at, frame) && at + frame.length == start && hasEncoderHeader(file, at, frame))
            out.headerAt = at;
    }
    // The bytes ffmpeg skips after the header go back with it: a file whose
    // header is followed by padding keeps it.
    if (out.headerAt >= 0)
        out.headerLength = int(start - out.headerAt);

    qint64 layers[4] = {};
    // From the first frame ffmpeg takes the scan is in step with the
    // frames, whatever the bytes after them look like.
    bool inSync = firstFound;
    Header current = first;
    // Of the stream of the first frame or of the last one so far.
    const auto ofTheAudio = [&](const Header &frame) {
        return (firstFound && frame.sameStream(first)) || (out.frames > 0 && frame.sameStream(current));
    };
    position = start;
    while (position + 4 <= size) {
        if (!inSync && position >= tagsStart)
            break;
        if (!file.header(position, h)) {
            if (file.failed())
                return out;
            inSync = false;
            ++position;
            continue;
        }
        const qint64 end = position + h.length;
        // A frame that begins before what reads as the tags at the end and
        // runs into it holds their first bytes: they are the frame's (a tag
        // lies after the audio), right after the frame before or after stray
        // bytes, as long as it is of the audio's stream.
        const bool intoTheTags = position < tagsStart && end > tagsStart && end <= size;
        if (inSync) {
            if (!h.sameStream(current) && !intoTheTags) {
                inSync = false;
                continue;
            }
            if (end > size)
                break; // a frame cut short by the end of the file
        } else {
            // Out of step (after stray bytes): the header counts only when the
            // next frame follows where it says, or it ends where the tags at
            // the end begin.
            Header next;
            const bool confirmed = end <= tagsStart
                ? end == tagsStart || (file.header(end, next) && next.sameStream(h))
                : intoTheTags && out.frames > 0 && ofTheAudio(h);
            if (!confirmed) {
                ++position;
                continue;
            }
        }
        if (!inSync || out.frames == 0)
            out.lastRunAt = position;
        ++out.frames;
        ++layers[h.layer];
        out.lastAt = position;
        out.end = end;
        inSync = true;
        current = h;
        position = end;
    }
    if (file.failed())
        return out;
    // The last frames may be stray bytes themselves when they follow stray
    // bytes (the last run of frames began after some), when stray bytes
    // follow them before the tags at the end, or when the last runs into the
    // tags: a frame of the stream that begins inside them and runs into the
    // tags, further than they do (the one that runs furthest), is the last
    // one (and the bytes of the tags there its own) rather than a tag to
    // write over. (Where the frames were
    // the audio's, that takes bytes that only look like a tag for audio, and
    // leaves them as they are.)
    const auto strayBefore = [&](qint64 end) {
        for (qint64 at = out.end; at < end; at += 4096) {
            const uchar *p = file.at(at, std::min<qint64>(4096, end - at));
            if (!p || std::any_of(p, p + std::min<qint64>(4096, end - at), [](uchar c) { return c != 0; }))
                return true;
        }
        return false;
    };
    if (out.frames > 0 && (out.lastRunAt > start || out.end > tagsStart || strayBefore(tagsStart))) {
        for (qint64 at = std::max(out.lastRunAt + 1, tagsStart - largestFrame); at < tagsStart; ++at) {
            Header frame;
            if (file.header(at, frame) && ofTheAudio(frame) && at + frame.length > std::max(tagsStart, out.end)
                && at + frame.length <= size) {
                ++out.frames;
                out.lastAt = out.lastRunAt = at;
                out.end = at + frame.length;
            }
        }
    }
    // ffmpeg's demuxer has the last word: no tag after the audio is written
    // over a frame it reads (one after stray bytes, or inside bytes that read
    // as a tag), and a frame that runs into what reads as a tag is whole to it
    // (an encoder's header counting one frame less does not make it one cut
    // short).
    const Demuxed decoder = demuxed(fd, from);
    out.demuxed = decoder.read;
    if (out.frames > 0 && decoder.read && decoder.end > out.end) {
        out.end = decoder.end;
        out.lastAt = out.lastRunAt = decoder.lastAt;
    }
    out.readable = true;
    if (out.frames == 0) {
        out.end = -1;
        return out;
    }
    out.start = start;
    out.layer = int(std::max_element(std::begin(layers), std::end(layers)) - std::begin(layers));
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

bool holdsAudioOf(int copy, int source, const Count &audio, QByteArrayView after)
{
    const qint64 at = audioStart(copy);
    const qint64 size = fileSize(copy);
    if (at < 0 || audio.frames == 0 || audio.start < 0 || audio.end < audio.start)
        return false;
    const qint64 header = audio.headerAt >= 0 ? audio.headerLength : 0;
    const qint64 length = audio.end - audio.start;
    if (size != at + header + length + after.size())
        return false;
    if (header > 0 && !sameBytes(copy, at, source, audio.headerAt, header))
        return false;
    if (!sameBytes(copy, at + header, source, audio.start, length))
        return false;
    QByteArray end(after.size(), Qt::Uninitialized);
    qint64 got = 0;
    return readAt(copy, at + header + length, end.data(), end.size(), &got) && got == end.size() && end == after;
}

qsizetype wholeFrameIn(QByteArrayView packet)
{
    const auto *p = reinterpret_cast<const uchar *>(packet.data());
    for (qsizetype at = 0; at + 4 <= packet.size(); ++at) {
        Header h;
        if (parse(p + at, h))
            return at + h.length == packet.size() ? at : -1;
    }
    return -1;
}

bool isEncoderHeaderFrame(QByteArrayView frame)
{
    const auto *p = reinterpret_cast<const uchar *>(frame.data());
    Header h;
    if (frame.size() < 4 || !parse(p, h) || h.length > frame.size())
        return false;
    const auto holds = [&](int at, const char *text) {
        return at + 4 <= h.length && std::memcmp(p + at, text, 4) == 0;
    };
    return holds(h.xingOffset(), "Xing") || holds(h.xingOffset(), "Info") || holds(36, "VBRI");
}

} // namespace AudioFrames
