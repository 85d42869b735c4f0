#pragma once

#include "media/AudioFrames.h"
#include "media/CommitFiles.h"
#include "media/CommitPlan.h"
#include "media/Id3Tag.h"
#include "media/TrailingTags.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <future>
#include <optional>

// The second stage of a save: the new file, written beside the one it
// replaces under a hidden working name. ffmpeg copies the source's audio
// with the new values and cover; the working file then takes the tag the
// save means (the frames it sets, then every frame of the source it does not
// replace), the source's encoder header frame, the bytes after the source's
// audio with the end tags taking the new values, and the source's
// attributes, and reaches the disk.
namespace ArtworkService::Save {

struct Written {
    QString path;
    Descriptor file; // open for reading and writing
    // The frames of the new tag, in order.
    QList<Id3::Frame> frames;
    // What follows the audio: the source's bytes after it, with the new
    // values in the end tags that lie wholly after it, and what TagLib reads
    // in those tags now.
    TrailingTags::End end;
    // Whether it holds the source's owner, group, permissions and extended
    // attributes (ACL included), and nothing more.
    bool attributesKept = false;
    // Whether the new file holds the source's encoder header and audio byte
    // for byte, and `end` after them: compared while it reached the disk.
    std::future<bool> audio;
};

// Throws TunelarchError when ffmpeg fails, writes other than asked, or the
// source changes meanwhile; the working file goes with `working` then.
Written write(const Plan &plan, WorkingFiles &working);

// The frames but the pictures, in order.
QList<Id3::Frame> withoutPictures(const QList<Id3::Frame> &frames);

} // namespace ArtworkService::Save
