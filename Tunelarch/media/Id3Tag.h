#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The ID3v2 tag at the start of an MP3 file, frame by frame, in the ID3v2.3
// form the commit writes. Read as leniently as other players and taggers read
// tags: v2.4 frame sizes written as plain numbers, a frame with an invalid id
// or no content skipped (not taken as the end of the tag), padding, extended
// headers (and the flag of one that is not there), unsynchronisation and
// footers.
//
// A v2.3 tag's frames are kept byte for byte. The frames of a v2.4 tag are
// converted to v2.3 with TagLib, every value kept: text in UTF-16 where v2.3
// has no UTF-8, several values of one frame separated as TagLib separates
// them, the date split into year, day and time, the original release date
// into its year, the involved people and musicians (and an IPLS of v2.3
// beside them) into one IPLS, frames only v2.3 defines as they are, and
// frames that v2.3 does not define kept under their own names. A v2.2 frame takes
// its v2.3 name (its content has the same form, the picture and link frames
// converted); one without a v2.3 form is left out, alone.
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
    // The tag's size runs past the end of the file: nothing of it is read.
    bool damaged = false;
    // The whole tag is unsynchronised (v2.2, v2.3).
    bool unsynchronised = false;
    // The ids of frames that could not be carried into v2.3 (as the tag
    // names them), in order.
    QByteArrayList leftOut;

    // Where each tag read lies in the file, and the frames read in it as
    // they are stored there (header included). An unsynchronised tag lists
    // no frames: they are stored changed.
    struct StoredFrame {
        QByteArray id;
        qint64 offset = 0;
        qint64 size = 0;
    };
    struct Stored {
        qint64 offset = 0;
        qint64 size = 0; // header, extended header, frames, padding and footer
        QList<StoredFrame> frames;
    };
    QList<Stored> stored;
};

// The tag at the start of the open file; nothing when the file cannot be
// read (errno tells why). Never holds more than the file in memory.
std::optional<Tag> read(int fd);

// The v2.3 name of a v2.2 frame whose content has the same form in both
// ("TT2" -> "TIT2"); empty when there is none.
QByteArray v23Name(const QByteArray &v22Id);

// The text of a v2.4 timestamp ("yyyy-MM-ddTHH:mm:ss" or a leading part of
// it) as far as the v2.3 year, day and time frames keep it; the text itself
// when it is no timestamp.
QString v23Timestamp(const QString &text);

// An ID3v2.3 tag holding `frames` in this order, without padding; empty when
// there are no frames.
QByteArray render(const QList<Frame> &frames);

// The 10-byte header of an ID3v2.3 tag of `size` bytes after it.
QByteArray v23Header(quint32 size);

// Whether the open file starts with that tag, byte for byte, or with it and
// padding after the frames (the size in its header taking the padding in),
// and no other tag after it; with no frames, whether it starts without a
// tag. Reads the file piece by
// piece, never the whole tag at once.
bool startsWith(int fd, const QList<Frame> &frames);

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
