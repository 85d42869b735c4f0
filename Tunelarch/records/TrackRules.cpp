/*
 * Small rules over tag fields, genre keywords and YouTube links. Each function works only on its
 * arguments, the host constants and read-only tables.
 */
#include "records/TrackRules.h"

#include "records/Text.h"
#include "records/TitleMatching.h"

#include <QUrl>

namespace ArtworkService {

QStringList youtubeHosts()
{
    return {QString::fromLatin1(youtubeDomain), QString::fromLatin1(youtubeWebHost),
            QString::fromLatin1(youtubeMobileHost), QString::fromLatin1(youtubeMusicHost),
            QString::fromLatin1(youtubeShortLinkHost)};
}

bool isGenericGenre(const QString &genre)
{
    const QString g = Text::trimmed(genre).toLower();
    return g == QLatin1String("music") || g == QLatin1String("unknown") || g == QLatin1String("other");
}

QString inferredGenre(const QStringList &texts)
{
    // The table is checked top to bottom and the first keyword found wins, so longer phrases stand
    // before their parts: "Deep House Mix" gives "Deep House", not "House". Keywords are found as
    // substrings of the lower-cased, space-joined texts.
    static const std::pair<const char *, const char *> table[] = {
        {"uplifting trance", "Uplifting Trance"},
        {"progressive house", "Progressive House"},
        {"deep house", "Deep House"},
        {"drum and bass", "Drum & Bass"},
        {"drum & bass", "Drum & Bass"},
        {"hip hop", "Hip-Hop"},
        {"trance", "Trance"},
        {"techno", "Techno"},
        {"house", "House"},
        {"dubstep", "Dubstep"},
        {"ambient", "Ambient"},
        {"electronic", "Electronic"},
        {"dance", "Dance"},
        {"rock", "Rock"},
        {"pop", "Pop"},
        {"jazz", "Jazz"},
        {"classical", "Classical"},
    };
    const QString joined = texts.join(QLatin1Char(' ')).toLower();
    for (const auto &[keyword, genre] : table)
        if (joined.contains(QLatin1String(keyword)))
            return QString::fromLatin1(genre);
    return {};
}

QStringList metadataIssues(const TrackInfo &info)
{
    // Labels follow this order, and a placeholder genre is added last. For example, a blank album
    // and date with the genre "Other" give Album, Date, Genre.
    const std::pair<const char *, const QString *> fields[] = {
        {"Artist", &info.artist}, {"Title", &info.title}, {"Album", &info.album},
        {"Album Artist", &info.albumArtist}, {"Genre", &info.genre}, {"Date", &info.releaseDate}};
    QStringList labels;
    for (const auto &[label, value] : fields)
        if (Text::trimmed(*value).isEmpty())
            labels.append(QString::fromLatin1(label));
    if (isGenericGenre(info.genre) && !labels.contains(QLatin1String("Genre")))
        labels.append(QStringLiteral("Genre"));
    return labels;
}

bool needsMetadataEnrichment(const TrackInfo &info)
{
    // These checks use isEmpty without trimming, so a field of only white space counts as filled
    // here, though metadataIssues() lists it.
    if (info.artist.isEmpty() || info.title.isEmpty() || info.album.isEmpty() || info.albumArtist.isEmpty()
        || info.genre.isEmpty())
        return true;
    if (isGenericGenre(info.genre))
        return true;
    if (info.releaseDate.isEmpty())
        return true;
    return looksLikeNoise(info.artist) || looksLikeNoise(info.title);
}

bool isYouTubeMusicURL(const QString &link)
{
    // Only the exact music host counts, compared in lower case. Plain YouTube hosts and invalid or
    // host-less links give false.
    const QUrl url(Text::trimmed(link), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.host().toLower() == QLatin1String(youtubeMusicHost);
}

std::optional<QString> youtubeErrorVideoID(const QString &line)
{
    // Example: "ERROR: [youtube] abc_DEF-12: Video unavailable" gives "abc_DEF-12". An id shorter
    // than six characters gives nothing.
    const auto m = Text::regex(QStringLiteral(R"re(ERROR:\s*\[youtube\]\s+([A-Za-z0-9_-]{6,})\s*:)re")).match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

} // namespace ArtworkService
