#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// ID3v2 tags written and read byte by byte, without any ID3 library, so that
// a test can put exactly the frames it wants into a file and check every
// frame that comes back:
//
//     QList<Id3Fixtures::RawFrame> frames{Id3Fixtures::text("TPE1", {"Anna Lee", "Tom Ray"})};
//     QVERIFY(Id3Fixtures::writeTagged(path, Id3Fixtures::tagV24(frames), audio));
//     const auto tag = Id3Fixtures::readTag(path);   // tag->frames: one text per frame
namespace Id3Fixtures {

// A size as ID3v2 writes it in a tag header (and a v2.4 frame header): four
// bytes of seven bits each.
QByteArray syncsafe(quint32 value);

struct RawFrame {
    QByteArray id;
    QByteArray body;
};

// ID3v2.4 frames (text in UTF-8; several values separated by NUL).
RawFrame text(const char *id, const QStringList &values);
RawFrame userText(const QString &description, const QStringList &values);
RawFrame comment(const char *id, const QByteArray &language, const QString &description, const QString &text);
RawFrame url(const char *id, const QByteArray &address);
RawFrame userUrl(const QString &description, const QByteArray &address);
RawFrame picture(const QByteArray &mimeType, int type, const QString &description, const QByteArray &data);
RawFrame chapter(const QByteArray &element, quint32 startMs, quint32 endMs, const QList<RawFrame> &inner);
RawFrame tableOfContents(const QByteArray &element, const QByteArrayList &children);

// A whole ID3v2.4 tag of these frames.
QByteArray tagV24(const QList<RawFrame> &frames);

// An MP3 without any tag (a 440 Hz tone, 44.1 kHz mono, 64 kbps), made with ffmpeg.
QByteArray untaggedAudio(double seconds);

// Writes `tag` followed by `audio` to `path`.
bool writeTagged(const QString &path, const QByteArray &tag, const QByteArray &audio);

struct Tag {
    int version = 0;
    // One line per frame that says what it holds, the same for a frame of a
    // v2.4 tag and its v2.3 form: "TPE1 [Anna Lee|Tom Ray]",
    // "COMM eng [description] [text]", "APIC image/webp 3 [] <md5 of the data>",
    // "CHAP ch0 0-1500 {TIT2 [One]}"; a v2.3 date (TYER, TDAT, TIME) reads
    // as one "TDRC [yyyy-MM-ddTHH:mm]", a v2.3 TORY as "TDOR [yyyy]", the
    // v2.4 TIPL and TMCL together as one "IPLS [role|name|…]" like the v2.3
    // IPLS; a v2.4-only frame in a v2.3 tag reads "v2.4 frame in v2.3: …".
    // Frames of unknown kinds show their bytes in hex.
    QStringList frames;
    QList<QByteArray> pictures; // the data of every APIC, in order
};

// The ID3v2 tag at the start of the file, or nothing when there is none or
// it cannot be read.
std::optional<Tag> readTag(const QString &path);

// Frame lines compared regardless of order, and without the frames of the
// given kinds ("APIC", "TIT2"): those a save replaces.
QStringList sorted(QStringList frames);
QStringList without(const QStringList &frames, const QStringList &kinds);

} // namespace Id3Fixtures
