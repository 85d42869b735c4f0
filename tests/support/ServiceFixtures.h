#pragma once

#include "LoopbackServer.h"
#include "sources/Seams.h"
#include "sources/WebRequest.h"

#include <QMutexLocker>

// Points every catalogue at one LoopbackServer, each under a host name that
// keeps the real service's name (so MusicBrainz requests are still paced),
// and forgets the process-wide lookup state of earlier tests.
inline void pointServicesAt(const LoopbackServer &server)
{
    ArtworkService::Seams::setEndpoints({server.base(QStringLiteral("musicbrainz.org.localhost")),
                                         server.base(QStringLiteral("coverartarchive.org.localhost")),
                                         server.base(QStringLiteral("itunes.apple.com.localhost"))});
}

inline void forgetLookupState()
{
    {
        QMutexLocker lock(&ArtworkService::musicBrainzRequestLock());
        ArtworkService::lastMusicBrainzRequest() = std::chrono::steady_clock::time_point::min();
    }
    QMutexLocker lock(&ArtworkService::metadataCacheLock());
    ArtworkService::metadataCache().clear();
    ArtworkService::metadataMisses().clear();
}
