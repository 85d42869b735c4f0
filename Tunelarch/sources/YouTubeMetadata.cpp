/*
 * Asks yt-dlp for a video's metadata, either for a given web link or through a five-result search
 * built from the file's name, and turns the best-scoring answer into a MetadataMatch. Each
 * candidate is scored on how close its title is to the file stem and how near its duration is to
 * the track's. A best score under the bar gives no match. Fields that yt-dlp leaves out are filled
 * from the track's existing tags.
 */
#include "sources/Catalogue.h"

#include "media/Shell.h"
#include "records/Text.h"
#include "records/TitleMatching.h"
#include "records/TrackRules.h"
#include "sources/CatalogueAnswers.h"
#include "sources/Seams.h"

#include <QUrl>

#include <cmath>

namespace ArtworkService {

namespace {

using namespace CatalogueAnswers;

// yt-dlp reads anything that is not a web address as something else (an
// option, a file, another extractor's query), so only http and https links
// are handed to it as a target.
bool isWebLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

QString fileStemOf(const QString &filename)
{
    QString last = filename;
    const qsizetype slash = last.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        last = last.mid(slash + 1);
    return Text::fileStem(last);
}

// Any failure of the tool, including a thrown error, comes back as empty output, which the caller
// treats the same as no answer.
QString runQuery(const QString &tool, const QStringList &arguments)
{
    try {
        return Shell::run(tool, arguments);
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

std::optional<MetadataMatch> youtubeMetadata(const TrackInfo &track, const QString &filename, double duration,
                                             const QString &sourceURL)
{
    const auto tool = Shell::executable(QStringLiteral("yt-dlp"));
    if (!tool)
        return std::nullopt;

    // The file stem, normalised as a catalogue title, is both the search text and the yardstick
    // for every candidate's title, even when a link is given.
    const QString stemTitle = catalogueTitle(fileStemOf(filename));
    QString target;
    if (!sourceURL.isEmpty()) {
        // A source link that is not an http or https address gives no match; it does not fall back
        // to a search.
        if (!isWebLink(sourceURL))
            return std::nullopt;
        target = sourceURL;
    } else {
        target = QStringLiteral("ytsearch5:") + stemTitle;
    }
    const QStringList arguments{QStringLiteral("--skip-download"), QStringLiteral("--dump-single-json"),
                                QStringLiteral("--no-warnings"), target};

    QString output = runQuery(*tool, arguments);
    // One retry after a short pause; the pause ends early when the thread's requests are stopped.
    if (output.isEmpty()) {
        Seams::pause(0.8);
        output = runQuery(*tool, arguments);
    }
    if (output.isEmpty())
        return std::nullopt;

    QJsonValue document;
    try {
        document = parse(output.toUtf8());
    } catch (const JsonError &) {
        return std::nullopt;
    }
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject top = document.toObject();
    // A search answer lists its videos under "entries"; a single video's answer is the object
    // itself, taken as the only candidate.
    const QList<QJsonObject> candidates = objectArray(top, QStringLiteral("entries")).value_or(QList<QJsonObject>{top});

    const QJsonObject *best = nullptr;
    double bestScore = 0;
    for (const QJsonObject &entry : candidates) {
        double score = similarity(stemTitle, catalogueTitle(text(entry, QStringLiteral("title"))));
        const auto length = number(entry, QStringLiteral("duration"));
        // Within 5 s adds 0.35, within 20 s adds 0.12, and further off subtracts the relative gap,
        // capped at 0.35. For example, a 200 s track against a 230 s video gives d = 30, so the
        // score drops by min(0.35, 30/200) = 0.15. With no positive duration on either side, only
        // title similarity counts.
        if (duration > 0 && length && *length > 0) {
            const double d = std::fabs(duration - *length);
            if (d <= 5)
                score += 0.35;
            else if (d <= 20)
                score += 0.12;
            else
                score -= std::min(0.35, d / std::max(duration, 1.0));
        }
        // A link given by the user adds 1 to its candidate, so a linked video needs far less title
        // similarity to pass the 0.78 bar below.
        if (!sourceURL.isEmpty())
            score += 1;
        // Ties keep the earlier candidate, so yt-dlp's own order decides between equal scores.
        if (!best || score > bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    if (!best || bestScore < 0.78)
        return std::nullopt;

    const QJsonObject &entry = *best;
    // Tracks of 1200 s or more without an artist are credited to "Various Artists", and their
    // album artist comes from the channel or the uploader.
    const bool longTrack = duration >= 1200;
    const QString videoTitle = optionalText(entry, QStringLiteral("title")).value_or(track.title);

    MetadataMatch m;
    const QString entryArtist = text(entry, QStringLiteral("artist"));
    m.artist = !entryArtist.isEmpty() ? entryArtist : longTrack ? QStringLiteral("Various Artists") : track.artist;

    // Title order: yt-dlp's "track" field, then the cleaned video title, then the track's existing
    // title.
    m.title = text(entry, QStringLiteral("track"));
    if (m.title.isEmpty())
        m.title = catalogueTitle(videoTitle);
    if (m.title.isEmpty())
        m.title = track.title;

    m.album = optionalText(entry, QStringLiteral("album")).value_or(track.album);

    if (const auto albumArtist = optionalText(entry, QStringLiteral("album_artist"))) {
        m.albumArtist = *albumArtist;
    } else if (longTrack) {
        const auto channel = optionalText(entry, QStringLiteral("channel"));
        m.albumArtist = Text::trimmed(channel ? *channel : text(entry, QStringLiteral("uploader")));
    } else {
        m.albumArtist = !m.artist.isEmpty() ? m.artist : track.albumArtist;
    }

    const QString uploaded = text(entry, QStringLiteral("upload_date"));
    if (Text::length(uploaded) == 8) {
        // Splits a YYYYMMDD upload date into YYYY-MM-DD. Any other length keeps the track's own
        // release date.
        m.releaseDate = Text::left(uploaded, 4) + QLatin1Char('-') + Text::left(uploaded, 6).mid(Text::left(uploaded, 4).size())
                        + QLatin1Char('-') + uploaded.mid(Text::left(uploaded, 6).size());
    } else {
        m.releaseDate = track.releaseDate;
    }

    // Tags, categories, the video title and the existing genre all feed the inference. The
    // existing genre is kept when nothing is inferred.
    QStringList keywords = texts(entry, QStringLiteral("tags"));
    keywords += texts(entry, QStringLiteral("categories"));
    keywords << videoTitle << track.genre;
    m.genre = inferredGenre(keywords);
    if (m.genre.isEmpty())
        m.genre = track.genre;
    return m;
}

} // namespace ArtworkService
