// The local audit's probes: every one runs a tool or reads the whole file,
// so this runs on the audit queue, never on the main thread.

#include "model/ReviewAudit.h"

#include "media/ChildProcess.h"
#include "media/Media.h"
#include "records/Text.h"
#include "records/TrackIdentity.h"

namespace ReviewAudit {

LocalAuditResult auditFile(const QUrl &file, const QUuid &id, qint64 revision)
{
    LocalAuditResult r;
    r.id = id;
    r.revision = revision;
    r.file = file;
    const QString fileName = Text::lastPathComponent(file);
    try {
        r.info = ArtworkService::readInfo(file);
    } catch (...) {
        r.info = TrackInfo{};
        r.info.title = Text::fileStem(fileName);
    }
    // Once the audit is ended (quitting) every tool start fails at once; the
    // rest, the whole-file digest among it, is not worth doing.
    const ChildProcess::Cancellation *tools = ChildProcess::Cancellation::current();
    const auto ended = [tools] { return tools && tools->isCancelled(); };
    if (ended())
        return r;
    r.artwork = ArtworkService::embeddedArtwork(file);
    const ArtworkHealth health = ArtworkService::artworkHealth(file, r.artwork);
    r.requiresRewrite = health.requiresRewrite;
    r.needsReplacement = health.needsReplacement;
    r.duration = ArtworkService::duration(file);
    const MediaDetails details = ArtworkService::mediaDetails(file);
    r.size = details.size;
    r.bitrate = details.bitrate;
    r.sampleRate = details.sampleRate;
    r.codec = details.codec;
    r.bitDepth = details.bitDepth;
    if (ended())
        return r;
    r.digest = ArtworkService::fileDigest(file);
    r.cleaned = ArtworkService::cleanedTrackInfo(r.info, fileName);
    applyFullSetRule(r.cleaned, r.duration);
    return r;
}

} // namespace ReviewAudit
