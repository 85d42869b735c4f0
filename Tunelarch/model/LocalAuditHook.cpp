// The hand-over point between intake and the local audit.
//
// findArtwork() calls beginLocalAudit() with the cards it has just put at the
// top of the review list. This minimal body leaves them as intake made them
// ("Auditing locally…"); the review workflow replaces it with the audit on
// localAuditQueue (and then removes this file).

#include "model/TunelarchModel.h"

void TunelarchModel::beginLocalAudit(const QList<ArtworkCandidate> &cards)
{
    Q_UNUSED(cards);
}
