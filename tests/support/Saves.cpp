/*
 * Runs ArtworkService::commit and turns a thrown TunelarchError into its message, or "(no
 * message)" when that is empty; a save that returns gives an empty string.
 */
#include "Saves.h"

#include "media/Commit.h"

namespace Saves {

QString failure(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination,
                const TrackInfo &tags, bool updateTags)
{
    try {
        ArtworkService::commit(cover, source, destination, tags, updateTags);
    } catch (const TunelarchError &error) {
        return error.message().isEmpty() ? QStringLiteral("(no message)") : error.message();
    }
    return QString();
}

} // namespace Saves
