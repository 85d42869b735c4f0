#pragma once

#include "media/CommitFiles.h"
#include "media/CommitPlan.h"
#include "media/CommitWrite.h"
#include "media/TagCheck.h"

#include <QList>
#include <QString>

#include <optional>

// The third stage of a save: the new file is held against the source before
// it may take the source's place. It must hold the source's audio frames
// after the same encoder header, and after them what followed the source's
// audio; ffmpeg's own demuxer must read the same frames in both, every one;
// every frame TagLib reads in the source and every tag ffmpeg reads for it,
// unless the save replaces it, must be there with the same value; and the
// new values must read back the way the app reads them.
namespace ArtworkService::Save {

class Check {
public:
    // Starts the readings of the source (and of the tag the new file will
    // lead with, when the plan knows it) that the new file is held against:
    // they are taken while ffmpeg copies it.
    Check(const Plan &plan, WorkingFiles &working);
    Check(const Check &) = delete;
    Check &operator=(const Check &) = delete;

    // Throws TunelarchError when the new file is not what the save means.
    void verify(Written &written);

private:
    static TagCheck::SourceReadings::Setup setup(const Plan &plan, WorkingFiles &working, bool sameBytes,
                                                 const std::optional<QList<Id3::Frame>> &carried);
    void checkAudio(Written &written);
    void checkTags(const Written &written);

    const Plan &m_plan;
    WorkingFiles &m_working;
    // The frames the new file is foreseen to lead with: the new values'
    // frames, then the source's that the save does not replace.
    std::optional<QList<Id3::Frame>> m_carried;
    // The new file carries the source's tag byte for byte: neither is read
    // then (unless the two end otherwise).
    bool m_sameBytes = false;
    TagCheck::SourceReadings m_readings;
};

} // namespace ArtworkService::Save
