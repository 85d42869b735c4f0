#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The ID3v2 tag at the start of an MP3 file, frame by frame, in the ID3v2.3
// form the commit writes. A v2.3 tag's frames are kept byte for byte; the
// frames of a v2.4 or v2.2 tag are converted to v2.3 with TagLib, every value
// kept: text in UTF-16 where v2.3 has no UTF-8, several values of one frame
// separated as TagLib separates them, the v2.4 date split into year, day and
// time, and frames that v2.3 does not define kept under their own names.
namespace Id3 {

struct Frame {
    QByteArray bytes; // the whole ID3v2.3 frame, header included

    QByteArray id() const { return bytes.left(4); }
    QByteArray body() const { return bytes.mid(10); }
    friend bool operator==(const Frame &, const Frame &) = default;
};

struct Tag {
    int version = 0;  // 2, 3 or 4; 0 when the file starts without a tag
    qint64 size = 0;  // bytes the tag takes at the start of the file
    QList<Frame> frames;
};

// The tag at the start of the open file; nothing when it cannot be read.
std::optional<Tag> read(int fd);

// An ID3v2.3 tag holding `frames` in this order, without padding; empty when
// there are no frames.
QByteArray render(const QList<Frame> &frames);

// The values of a text frame ("T…"): for TXXX its description comes first.
// Empty for other frames and for frames stored compressed or encrypted.
QStringList textValues(const Frame &frame);

struct Picture {
    QByteArray mimeType;
    int type = 0;
    QString description;
    QByteArray data;
};

// The picture of an APIC frame.
std::optional<Picture> picture(const Frame &frame);

} // namespace Id3
