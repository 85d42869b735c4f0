#include "media/CommitCheck.h"

#include "media/CommitMessages.h"
#include "media/Probes.h"
#include "media/TrailingTags.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QStringList>

namespace ArtworkService::Save {

namespace {

std::optional<QList<Id3::Frame>> carriedFrames(const Plan &plan)
{
    if (!plan.foreseen)
        return std::nullopt;
    QList<Id3::Frame> carried = *plan.foreseen;
    for (const Id3::Frame &frame : plan.source.tag.frames)
        if (!plan.changes.sets(frame))
            carried.append(frame);
    return carried;
}

bool carriesTheSourceTag(const Plan &plan, const std::optional<QList<Id3::Frame>> &carried)
{
    return plan.checkTags && carried && !plan.changes.updateTags
        && TagCheck::sameTagBytes(plan.source.file.fd, plan.source.tag, *carried);
}

[[noreturn]] void tagsWouldBeLost(const QStringList &names)
{
    QStringList unique;
    for (const QString &name : names)
        if (!unique.contains(name))
            unique.append(name);
    throw TunelarchError(QStringLiteral("The saved file would lose some of the tags the file holds (")
                         + unique.join(QStringLiteral(", ")) + QStringLiteral("); it was left as it is."));
}

// Whether the tag holds a recording date and a release date. ffmpeg shows
// one of them as the date: in a v2.4 tag the one stored last, in a v2.3 tag
// always the year's. The copy holds both frames, each held to its value
// frame by frame, but its one date shown may be the other.
bool holdsTwoDates(const Id3::Tag &tag)
{
    bool recorded = false;
    bool released = false;
    for (const Id3::Frame &frame : tag.frames) {
        recorded = recorded || frame.id() == "TYER";
        released = released || frame.id() == "TDRL";
    }
    return recorded && released;
}

// Fails the save when a value it wrote does not read back in the app's own
// reading `read` of the finished file's tags.
void checkStagedTags(const QHash<QString, QString> &read, const Changes &changes)
{
    QStringList wrong;
    const auto check = [&](const char *name, const QString &value, bool always) {
        if (!always && value.isEmpty())
            return;
        if (read.value(QLatin1String(name)).trimmed() != value.trimmed())
            wrong.append(QLatin1String(name));
    };
    check("title", changes.title, true);
    check("artist", changes.artist, true);
    check("album", changes.album, true);
    check("album_artist", changes.albumArtist, true);
    check("genre", changes.genre, false);
    check("date", changes.date, false);
    if (!wrong.isEmpty())
        throw TunelarchError(QStringLiteral("The saved file would not read back with the new tags (")
                             + wrong.join(QStringLiteral(", ")) + QStringLiteral("); it was left as it is."));
}

} // namespace

TagCheck::SourceReadings::Setup Check::setup(const Plan &plan, WorkingFiles &working, bool sameBytes,
                                             const std::optional<QList<Id3::Frame>> &carried)
{
    TagCheck::SourceReadings::Setup setup;
    setup.source = plan.source.file.fd;
    setup.sourceTag = &plan.source.tag;
    if ((plan.checkTags && !sameBytes) || plan.changes.updateTags) {
        setup.readTags = true;
        if (plan.checkTags)
            setup.sourceProbe = working.addTemporary(QStringLiteral("probe"), QStringLiteral(".mp3"));
        if (carried) {
            setup.carried = carried;
            setup.carriedProbe = working.addTemporary(QStringLiteral("probe"), QStringLiteral(".mp3"));
        }
    }
    return setup;
}

Check::Check(const Plan &plan, WorkingFiles &working)
    : m_plan(plan)
    , m_working(working)
    , m_carried(carriedFrames(plan))
    , m_sameBytes(carriesTheSourceTag(plan, m_carried))
    , m_readings(setup(plan, working, m_sameBytes, m_carried))
{
}

void Check::verify(Written &written)
{
    checkAudio(written);
    throwIfStopped();
    checkTags(written);
    throwIfStopped();
}

// The new file starts with the tag meant, then holds the source's encoder
// header and audio byte for byte, and after them what followed the source's
// audio, the tags there reading as meant; and ffmpeg's own demuxer reads the
// same audio frames in both files, every one of them to the end of each file,
// not only as far as the save took the audio to reach.
void Check::checkAudio(Written &written)
{
    const bool tagAsMeant = Id3::startsWith(written.file.fd, written.frames);
    if (!written.audio.get() || !tagAsMeant)
        throw TunelarchError(kToolFailed);
    if (!written.end.bytes.isEmpty() && TrailingTags::values(written.path) != written.end.values)
        throw TunelarchError(kToolFailed);
    if (!AudioFrames::canDemux())
        throw TunelarchError(QStringLiteral("FFmpeg's libraries are missing or incomplete, so the saved file could "
                                            "not be checked; it was left as it is."));
    const Source &source = m_plan.source;
    const std::optional<bool> same = source.audio.demuxed
        ? AudioFrames::sameDemuxedFrames(source.file.fd, source.audioStart, written.file.fd,
                                         AudioFrames::audioStart(written.file.fd))
        : std::nullopt;
    if (!same)
        throw TunelarchError(undecodableMessage(QFileInfo(m_plan.paths.source).fileName()));
    if (!*same)
        throw TunelarchError(QStringLiteral("The saved file would not play the same audio as the original; it was "
                                            "left as it is."));
}

// Every frame TagLib reads in the source and every tag ffmpeg reads for it,
// unless the save replaces it, is in the new file as it was; the new values
// read back the way the app reads them.
void Check::checkTags(const Written &written)
{
    const Plan &plan = m_plan;
    const Id3::Tag &sourceTag = plan.source.tag;
    const int sourceFd = plan.source.file.fd;
    const int writtenFd = written.file.fd;
    const TagCheck::SourceReadings::Results &taken = m_readings.results();
    throwIfStopped();
    const QStringList lostFrames = TagCheck::lostFrames(*taken.frames, written.path, plan.replaced);
    if (!lostFrames.isEmpty())
        tagsWouldBeLost(lostFrames);

    // ffmpeg's answer for the new file: the one read beside the copy when the
    // new file leads with the very tag read then and ends as the source does
    // (ffmpeg reads an ID3v1 tag where the leading one gives it nothing),
    // otherwise read now through a probe file of the new file.
    const bool asForeseen = m_carried && taken.carriedAnswer
        && withoutPictures(written.frames) == withoutPictures(*m_carried) && TagCheck::sameEnd(sourceFd, writtenFd);
    std::optional<QString> answer = asForeseen ? taken.carriedAnswer : std::nullopt;
    bool privateLeftOut = taken.privateLeftOut;
    // ffmpeg's reading of a file's tags through a probe file of it.
    const auto probed = [&](int fd, const std::optional<Id3::Tag> &tag) -> std::optional<QString> {
        const QString probe = m_working.addTemporary(QStringLiteral("probe"), QStringLiteral(".mp3"));
        const TagCheck::Probe made = tag ? TagCheck::writeProbeFile(probe, fd, *tag) : TagCheck::Probe{};
        privateLeftOut = privateLeftOut || made.privateLeftOut;
        return made.written ? TagCheck::probedAnswer(probe) : std::nullopt;
    };
    const bool readable = plan.checkTags || plan.changes.updateTags;
    const auto writtenAnswer = [&]() -> const std::optional<QString> & {
        if (!answer && readable)
            answer = probed(writtenFd, Id3::read(writtenFd));
        return answer;
    };

    // A source without a tag of its own gave ffmpeg its values from elsewhere
    // (an ID3v1 tag): the new file's tag is read back as it is.
    if (plan.checkTags && (!m_sameBytes || !TagCheck::sameEnd(sourceFd, writtenFd))) {
        std::optional<QMap<QString, QString>> before = taken.sourceTags;
        if (m_sameBytes) {
            const std::optional<QString> sourceAnswer = probed(sourceFd, sourceTag);
            before = sourceAnswer ? TagCheck::tagsOfAnswer(*sourceAnswer) : std::nullopt;
        }
        if (!before)
            throw TunelarchError(kToolFailed);
        if (holdsTwoDates(sourceTag))
            before->remove(QStringLiteral("date"));
        std::optional<QMap<QString, QString>> after;
        if (asForeseen)
            after = taken.carriedTags;
        else if (TagCheck::lostTags(*before, {}, plan.replaced, 0, {}, privateLeftOut).isEmpty())
            after = QMap<QString, QString>();
        else if (writtenAnswer())
            after = TagCheck::tagsOfAnswer(*answer);
        if (!after)
            throw TunelarchError(kToolFailed);
        const QStringList lostTags =
            TagCheck::lostTags(*before, *after, plan.replaced, sourceTag.version, sourceTag.leftOut, privateLeftOut);
        if (!lostTags.isEmpty())
            tagsWouldBeLost(lostTags);
    }
    if (plan.changes.updateTags) {
        if (!writtenAnswer())
            throw TunelarchError(kToolFailed);
        QHash<QString, QString> read;
        try {
            read = ArtworkService::tagTableOf(*answer);
        } catch (const TunelarchError &) {
            throw TunelarchError(kToolFailed);
        }
        checkStagedTags(read, plan.changes);
    }
}

} // namespace ArtworkService::Save
