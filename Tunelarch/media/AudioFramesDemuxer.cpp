// The audio of an MP3 file as ffmpeg's own demuxer reads it (AudioFrames.h).

#include "media/AudioFrames.h"

extern "C" {
#include <libavutil/error.h>
}

#include "media/Libav.h"

#include <QByteArray>

namespace AudioFrames {

namespace {

// The packets of the open file from `from` on, one at a time, as ffmpeg
// reads the file as MP3 from there (through its own file protocol on the
// same open file, cut at `from`).
class Demuxer {
public:
    Demuxer(int fd, qint64 from) : m_av(libav())
    {
        if (!m_av.ready)
            return;
        const QByteArray url = "subfile,,start," + QByteArray::number(from) + ",end,0,,:file:/proc/self/fd/"
            + QByteArray::number(fd);
        const AVInputFormat *mp3 = m_av.findInputFormat("mp3");
        m_packet = m_av.packetAlloc();
        if (!mp3 || !m_packet || m_av.openInput(&m_context, url.constData(), mp3, nullptr) < 0) {
            m_context = nullptr;
            return;
        }
        m_from = from;
        m_next = from;
    }
    ~Demuxer()
    {
        if (m_context)
            m_av.closeInput(&m_context);
        if (m_packet)
            m_av.packetFree(&m_packet);
    }
    Demuxer(const Demuxer &) = delete;
    Demuxer &operator=(const Demuxer &) = delete;

    bool opened() const { return m_context != nullptr; }

    // Moves to the next packet; false at the end of the file and when the
    // file cannot be read further (then failed() says so).
    bool next()
    {
        if (!m_context || m_failed)
            return false;
        m_av.packetUnref(m_packet);
        const int read = m_av.readFrame(m_context, m_packet);
        if (read == AVERROR_EOF)
            return false;
        if (read < 0 || m_packet->stream_index != 0 || m_packet->size <= 0) {
            m_failed = true;
            return false;
        }
        // Each packet begins where the one before it ended, the first where
        // the demuxer began to read.
        m_at = m_packet->pos >= 0 ? m_from + m_packet->pos : m_next;
        m_next = m_at + m_packet->size;
        return true;
    }

    bool failed() const { return m_failed || !m_context; }
    QByteArrayView data() const { return QByteArrayView(m_packet->data, m_packet->size); }
    // Where the packet begins in the file.
    qint64 at() const { return m_at; }

private:
    const Libav &m_av;
    AVFormatContext *m_context = nullptr;
    AVPacket *m_packet = nullptr;
    qint64 m_from = 0;
    qint64 m_at = 0;
    qint64 m_next = 0;
    bool m_failed = false;
};

// Moves `demuxer` to its next packet that ends with a whole frame, past
// an encoder's header frame first when `leading` is set (and clears it);
// false at the end.
bool nextFrame(Demuxer &demuxer, bool &leading)
{
    while (demuxer.next()) {
        const qsizetype at = wholeFrameIn(demuxer.data());
        if (at < 0)
            continue;
        const bool first = leading;
        leading = false;
        if (first && isEncoderHeaderFrame(demuxer.data().sliced(at)))
            continue;
        return true;
    }
    return false;
}

} // namespace

bool canDemux()
{
    return libav().ready;
}

Demuxed demuxed(int fd, qint64 from)
{
    Demuxed out;
    Demuxer demuxer(fd, from);
    while (demuxer.next()) {
        const qsizetype at = wholeFrameIn(demuxer.data());
        if (at < 0)
            continue;
        ++out.frames;
        out.lastAt = demuxer.at() + at;
        out.end = demuxer.at() + demuxer.data().size();
    }
    out.read = !demuxer.failed();
    return out;
}

std::optional<bool> sameDemuxedFrames(int first, qint64 firstFrom, int second, qint64 secondFrom)
{
    Demuxer one(first, firstFrom);
    Demuxer other(second, secondFrom);
    if (!one.opened() || !other.opened())
        return std::nullopt;
    bool oneLeading = true;
    bool otherLeading = true;
    for (;;) {
        const bool more = nextFrame(one, oneLeading);
        const bool moreInOther = nextFrame(other, otherLeading);
        if (one.failed() || other.failed())
            return std::nullopt;
        if (more != moreInOther)
            return false;
        if (!more)
            return true;
        if (one.data() != other.data())
            return false;
    }
}

} // namespace AudioFrames
