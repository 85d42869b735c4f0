/*
 * Reads a track as candidate artist-and-title pairs and builds keys on them. possibleIdentities()
 * gathers readings, in a fixed order, from the file name's stem and from the tags joined as one
 * text. addCandidate() cleans each pair and drops any pair whose identity parts equal an earlier
 * pair's, so the first reading wins. cleanedTrackInfo() and searchIdentity() take the first
 * candidate, and duplicateIdentity() builds an order-free key from the identity parts.
 */
#include "records/TrackIdentity.h"

#include "records/Text.h"
#include "records/TitleMatching.h"

#include <QStringList>

#include <algorithm>

namespace ArtworkService {

namespace {

// One part of a track's identity. A name in a script that normalise() keeps
// nothing of (Arabic, Hebrew, Japanese, emoji, ...) would leave the part
// empty, so that the name counted for nothing and two different songs shared
// a key; it keeps its own letters and symbols instead. A part that
// normalise() keeps anything of is exactly its key.
QString identityPart(const QString &text)
{
    const QString key = normalise(text);
    return key.isEmpty() ? normaliseAnyScript(text) : key;
}

void addCandidate(QList<PossibleIdentity> &list, const QString &artistText, const QString &titleText)
{
    // Strips a leading "by", "official by", "video by" or "official video by". It also strips a
    // trailing "channel", optionally preceded by "official" and "artist", so uploader wording
    // stays out of the artist.
    QString artist = Text::replaceAll(artistText, QStringLiteral(R"re((?i)^\s*(?:official\s+)?(?:video\s+)?by\s+)re"),
                                      QString());
    artist = Text::replaceAll(artist, QStringLiteral(R"re((?i)\s+(?:official\s+)?(?:artist\s+)?channel\s*$)re"),
                              QString());
    artist = Text::trimmed(artist, u"-–—.,");
    const QString title = coreTitle(titleText);
    // coreTitle() returns its input when nothing is left, so only an empty title text is dropped
    // here.
    if (title.isEmpty())
        return;
    // Two names in another script are not one name because normalise()
    // keeps nothing of either.
    const QString artistKey = identityPart(artist);
    const QString titleKey = identityPart(title);
    for (const PossibleIdentity &existing : list)
        if (identityPart(existing.artist) == artistKey && identityPart(existing.title) == titleKey)
            return;
    list.append({artist, title});
}

} // namespace

QList<PossibleIdentity> possibleIdentities(const TrackInfo &info, const QString &filename)
{
    QList<PossibleIdentity> list;
    const QString stem = Text::fileStem(filename);

    QStringList tagParts;
    if (!info.artist.isEmpty())
        tagParts.append(info.artist);
    if (!info.title.isEmpty())
        tagParts.append(info.title);
    QStringList sources;
    // The stem comes first, then the tags joined as "artist - title". An empty one is left out, so
    // two blank tags add no source.
    for (const QString &s : {stem, tagParts.join(QStringLiteral(" - "))})
        if (!s.isEmpty())
            sources.append(s);

    // Both patterns run on each source and split lazily at the first " by ". Group 1 is the title
    // and group 2 the artist, as in "Night Drive by Anna Lee".
    const QRegularExpression byPatterns[] = {
        Text::regex(QStringLiteral(R"re(^(.+?)\s*[-–—]\s*(?:official\s+(?:music\s+)?video\s+)?by\s+(.+)$)re"),
                    QRegularExpression::CaseInsensitiveOption),
        Text::regex(QStringLiteral(R"re(^(.+?)\s+by\s+(.+)$)re"), QRegularExpression::CaseInsensitiveOption)};
    for (const QString &source : sources) {
        for (const QRegularExpression &re : byPatterns) {
            const auto m = re.match(source);
            if (m.hasMatch())
                addCandidate(list, m.captured(2), m.captured(1));
        }
    }

    if (!info.title.isEmpty())
        addCandidate(list, info.artist, info.title);

    static const QString separators[] = {QStringLiteral(" - "), QStringLiteral(" – "), QStringLiteral(" — ")};
    for (const QString &source : sources) {
        for (const QString &separator : separators) {
            const QStringList pieces = source.split(separator);
            if (pieces.size() < 2)
                continue;
            const QString first = pieces.first();
            const QString rest = pieces.mid(1).join(QStringLiteral(" - "));
            // Both orders are added, artist first: "Anna Lee - Night Drive" adds (Anna Lee, Night
            // Drive) and then (Night Drive, Anna Lee). Any later pieces are rejoined with " - ".
            addCandidate(list, first, rest);
            addCandidate(list, rest, first);
        }
    }

    if (list.isEmpty())
        addCandidate(list, info.artist, info.title.isEmpty() ? stem : info.title);
    return list;
}

TrackInfo cleanedTrackInfo(const TrackInfo &info, const QString &filename)
{
    const QList<PossibleIdentity> candidates = possibleIdentities(info, filename);
    if (candidates.isEmpty())
        return info;
    // Both fields are replaced together from the first candidate, which may come from the file
    // name. All other fields keep their tag values.
    if (looksLikeNoise(info.title) || looksLikeNoise(info.artist) || info.artist.isEmpty() || info.title.isEmpty()) {
        TrackInfo out = info;
        out.artist = candidates.first().artist;
        out.title = candidates.first().title;
        return out;
    }
    return info;
}

QString searchIdentity(const TrackInfo &info, const QString &filename)
{
    const TrackInfo cleaned = cleanedTrackInfo(info, filename);
    QStringList parts;
    if (!cleaned.artist.isEmpty())
        parts.append(cleaned.artist);
    if (!cleaned.title.isEmpty())
        parts.append(cleaned.title);
    return parts.join(QStringLiteral(" - "));
}

QString duplicateIdentity(const QString &artist, const QString &title)
{
    QStringList parts;
    for (const QString &p : {identityPart(artist), identityPart(coreTitle(title))})
        if (!p.isEmpty())
            parts.append(p);
    // Sorting makes the key order-free: (Anna Lee, Night Drive) and (Night Drive, Anna Lee) both
    // give "anna lee|night drive". An empty part is left out rather than joined.
    std::sort(parts.begin(), parts.end());
    return parts.join(QLatin1Char('|'));
}

} // namespace ArtworkService
