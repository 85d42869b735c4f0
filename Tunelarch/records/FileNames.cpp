/*
 * Turns tag and title text into names the file system accepts. Every route ends in safeFilename or
 * safeFolderName, which drop control characters, turn path separators into " - ", collapse white
 * space and trim dots. They then cut the name to a character count and after that to a byte count.
 * suggestedFilename and constructedFilename assemble a name from artist, album and title before
 * that step, and playlistFolderName does the same for folders. cleanedFilenameTitle strips
 * video-site noise from a title and keeps the song plus at most one version part; timeString
 * formats a duration.
 */
#include "records/FileNames.h"

#include "records/Text.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ArtworkService {

namespace {

constexpr qsizetype kFileNameCharacters = 180;
constexpr qsizetype kFolderNameCharacters = 120;
constexpr qsizetype kNameBytes = 255; // Linux limit of one path component
const QString kExtension = QStringLiteral(".mp3");

// Case-insensitive, so "Song.MP3" also loses its extension.
bool endsWithMp3(const QString &text)
{
    return text.endsWith(kExtension, Qt::CaseInsensitive);
}

// Control characters (U+0000 to U+001F and U+007F) never reach a name: each
// counts as a space, so a NUL cannot cut a path short and a tab or line break
// does not end up inside a file name.
QString withoutControlCharacters(const QString &text)
{
    const auto isControl = [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7F; };
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString out = text;
    for (QChar &ch : out)
        if (isControl(ch))
            ch = QLatin1Char(' ');
    return out;
}

// Slashes, colons and backslashes become " - "; white space runs one space.
QString separatorsAndSpaces(const QString &text)
{
    // Names are built on every read of a review card: skip the patterns when
    // there is nothing for them to do.
    bool separators = false;
    bool spaces = false;
    QChar previous;
    // Any non-ASCII character sets the spaces flag, since \s also matches Unicode spaces that this
    // scan does not name.
    for (QChar ch : text) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char(':') || ch == QLatin1Char('\\'))
            separators = true;
        else if (ch.unicode() >= 0x80 || (ch != QLatin1Char(' ') && ch.isSpace())
                 || (ch == QLatin1Char(' ') && previous == QLatin1Char(' ')))
            spaces = true;
        previous = ch;
    }
    QString out = text;
    // Example: "AC/DC: Live" becomes "AC - DC -  Live" here and "AC - DC - Live" after the next
    // step.
    if (separators)
        out = Text::replaceAll(out, QStringLiteral(R"re([/:\\])re"), QStringLiteral(" - "));
    // Separators always force the collapse, since an inserted " - " can sit next to an existing
    // space.
    if (separators || spaces)
        out = Text::replaceAll(out, QStringLiteral(R"re(\s+)re"), QStringLiteral(" "));
    return out;
}

} // namespace

QString safeFilename(const QString &name)
{
    // Trimming comes before the extension check, so "Song.mp3 " also loses its ".mp3".
    QString base = Text::trimmed(withoutControlCharacters(name));
    if (endsWithMp3(base))
        base.chop(4);
    base = separatorsAndSpaces(base);
    // Dots and white space are trimmed from both ends, so a name of only "..." ends as "Untitled".
    base = Text::trimmed(base, u".");
    if (base.isEmpty())
        base = QStringLiteral("Untitled");
    // The cut counts user-perceived characters, so a letter with combining marks is never split.
    base = Text::left(base, kFileNameCharacters);
    // 255 minus the four ASCII bytes of ".mp3" leaves 251 bytes for the base; the cut falls on a
    // character boundary.
    base = Text::leftUtf8Bytes(base, kNameBytes - kExtension.size());
    if (base.isEmpty()) // a single character too large for a file name
        base = QStringLiteral("Untitled");
    return base + kExtension;
}

QString safeFolderName(const QString &name)
{
    QString out = separatorsAndSpaces(withoutControlCharacters(name));
    out = Text::trimmed(out, u".");
    // A bare "NA" is replaced as well as an empty name.
    if (out.isEmpty() || out == QLatin1String("NA"))
        out = QStringLiteral("Playlist");
    out = Text::left(out, kFolderNameCharacters);
    out = Text::leftUtf8Bytes(out, kNameBytes);
    if (out.isEmpty())
        out = QStringLiteral("Playlist");
    return out;
}

QString suggestedFilename(const QString &artist, const QString &title)
{
    QString a = Text::trimmed(artist);
    QString t = Text::trimmed(title);
    // Every marker begins with the letter f.
    const bool mayHaveMarker = a.contains(QLatin1Char('f'), Qt::CaseInsensitive);
    const auto m = mayHaveMarker
        ? Text::regex(QStringLiteral(R"re((?i)\s+(?:feat\.?|ft\.?|featuring)\s+)re")).match(a)
        : QRegularExpressionMatch();
    // Example: artist "Artist feat. Guest" with title "Song" gives artist "Artist" and title "Song
    // (feat. Guest)". The marker needs white space on both sides, so "Artist Ft.Guest" stays
    // whole.
    if (m.hasMatch()) {
        const QString featured = Text::trimmed(a.mid(m.capturedEnd()));
        a = Text::trimmed(a.left(m.capturedStart()));
        // The featured artist is not added when the title already carries a feat, ft or featuring
        // word.
        if (!featured.isEmpty()
            && !Text::contains(t, QStringLiteral(R"re((?i)\b(?:feat\.?|ft\.?|featuring)\b)re")))
            t += QStringLiteral(" (feat. ") + featured + QStringLiteral(")");
    }
    // safeFilename strips the extension added here and then adds it back once. With no artist,
    // only the title is used, without " - ".
    const QString name = a.isEmpty() ? t : a + QStringLiteral(" - ") + t + kExtension;
    return safeFilename(name);
}

QString constructedFilename(const QString &artist, const QString &title, const QString &album,
                            bool includeArtist, bool includeAlbum, bool includeTitle, bool cleanTitle)
{
    const QString titlePart = cleanTitle ? cleanedFilenameTitle(title, artist, album) : Text::trimmed(title);
    const QString parts[] = {includeArtist ? artist : QString(), includeAlbum ? album : QString(),
                             includeTitle ? titlePart : QString()};
    QSet<QString> seen;
    QStringList kept;
    for (const QString &part : parts) {
        const QString trimmedPart = Text::trimmed(part);
        if (trimmedPart.isEmpty())
            continue;
        // The key folds case and accents and keeps only ASCII letters and digits, so "Beyoncé" and
        // "beyonce!" count as one part. A part whose key comes out empty is left out.
        const QString key = Text::replaceAll(Text::fold(trimmedPart), QStringLiteral("[^a-zA-Z0-9]+"), QString());
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(trimmedPart);
    }
    // With every part dropped, the join is empty and safeFilename yields "Untitled.mp3".
    return safeFilename(kept.join(QStringLiteral(" - ")));
}

QString playlistFolderName(const QString &title, const QString &artist, bool isYouTubeMusic)
{
    const QString t = Text::trimmed(title);
    if (isYouTubeMusic) {
        // Example: "Album - Night Drive" with artist "Band" becomes the folder "Band - Night
        // Drive"; "Album: X" and "Album X" match too.
        const auto m = Text::regex(QStringLiteral(R"re((?i)^album(?:\s*[-–—:]\s*|\s+))re")).match(t);
        if (m.hasMatch()) {
            const QString albumName = Text::trimmed(t.mid(m.capturedEnd()));
            const QString a = Text::trimmed(artist);
            // A placeholder artist, "Unknown Artist" in any case or a bare "NA", leaves only the
            // album name.
            const bool useArtist = !a.isEmpty()
                && a.compare(QLatin1String("Unknown Artist"), Qt::CaseInsensitive) != 0
                && a != QLatin1String("NA");
            return safeFolderName(useArtist ? a + QStringLiteral(" - ") + albumName : albumName);
        }
    }
    return safeFolderName(t);
}

QString timeString(double seconds)
{
    // Negative, infinite and NaN durations all show as "0:00".
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");
    const double whole = std::floor(seconds);
    // 9.0e18 lies below the largest 64-bit integer, so the cast cannot overflow. Example: 3725.9
    // floors to 3725, shown as "62:05".
    if (whole < 9.0e18) {
        const qint64 total = qint64(whole);
        return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
    }
    // Beyond 64-bit whole seconds: still a text of minutes and seconds.
    const double minutes = std::floor(whole / 60.0);
    const int rest = int(std::fmod(whole, 60.0));
    return QStringLiteral("%1:%2").arg(QString::number(minutes, 'f', 0)).arg(rest, 2, 10, QLatin1Char('0'));
}

// --- Filename title cleaning ---------------------------------------------------

namespace {

// trimPart strips these dash, bar and bullet characters, along with white space, from both ends of
// a title part.
const QString kPartTrim = QStringLiteral("-_–—|•");

QString trimPart(const QString &text)
{
    return Text::trimmed(text, kPartTrim);
}

bool hasVersionWord(const QString &part)
{
    return Text::contains(
        part, QStringLiteral(R"re((?i)\b(?:remix|mix|edit|version|remaster(?:ed)?|extended|radio|instrumental|live|acoustic)\b)re"));
}

} // namespace

QString cleanedFilenameTitle(const QString &title, const QString &artist, const QString &album)
{
    QString t = Text::trimmed(title);
    if (endsWithMp3(t))
        t.chop(4);
    // Bracketed tags such as "(Official Music Video)" or "[Lyrics]" become a space; the next
    // replacement removes the same words without brackets.
    t = Text::replaceAll(
        t, QStringLiteral(R"re((?i)[\(\[]\s*(?:official\s+)?(?:music\s+)?(?:video|audio|lyrics?|visuali[sz]er)\s*[\)\]])re"),
        QStringLiteral(" "));
    t = Text::replaceAll(
        t, QStringLiteral(R"re((?i)\b(?:official\s+)?(?:music\s+)?(?:video|audio|lyrics?|visuali[sz]er)\b)re"),
        QStringLiteral(" "));
    t = Text::replaceAll(t, QStringLiteral(R"re((?i)\b(?:hd|hq|4k)\b)re"), QStringLiteral(" "));
    const QString collapsed = Text::trimmed(Text::replaceAll(t, QStringLiteral(R"re(\s+)re"), QStringLiteral(" ")));

    // A bar, a bullet, or a dash with white space on both sides splits the title into parts; a
    // hyphen inside a word, as in "Jay-Z", stays.
    const QString marked = Text::replaceAll(collapsed, QStringLiteral(R"re(\s*(?:\||•)\s*|\s+[–—-]\s+)re"),
                                            QStringLiteral("|"));
    const QStringList parts = marked.split(QLatin1Char('|'));

    QStringList removals;
    for (const QString &r : {Text::trimmed(artist), Text::trimmed(album)})
        if (!r.isEmpty())
            removals.append(r);

    QStringList kept;
    for (const QString &raw : parts) {
        QString part = trimPart(raw);
        for (const QString &r : removals)
            part = Text::removeFolded(part, r);
        part = Text::replaceAll(part, QStringLiteral(R"re((?i)\b(?:official\s+)?soundtrack\b)re"), QStringLiteral(" "));
        part = trimPart(Text::replaceAll(part, QStringLiteral(R"re(\s+)re"), QStringLiteral(" ")));
        if (part.isEmpty())
            continue;
        // Parts that are only a channel or label name, ending in vevo, topic, records, recordings,
        // entertainment or watertower music, are dropped.
        if (Text::contains(part, QStringLiteral(
                R"re((?i)^(?:the\s+)?(?:.*\s)?(?:vevo|topic|records?|recordings?|entertainment|watertower(?:\s+music)?)$)re")))
            continue;
        kept.append(part);
    }

    // When every part was removed, the collapsed title is returned rather than nothing, or the
    // trimmed original if that is empty too.
    if (kept.isEmpty())
        return collapsed.isEmpty() ? Text::trimmed(title) : collapsed;

    // The base is the first part without a version word; if every part has one, the first part is
    // the base.
    qsizetype baseIndex = 0;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (!hasVersionWord(kept[i])) {
            baseIndex = i;
            break;
        }
    }
    QString base = kept[baseIndex];
    // Example: "Artist - Song (Official Video) - Extended Mix" with artist "Artist" leaves the
    // parts "Song" and "Extended Mix" and yields "Song (Extended Mix)".
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i == baseIndex || !hasVersionWord(kept[i]))
            continue;
        if (!Text::containsFolded(base, kept[i]))
            base += QStringLiteral(" (") + kept[i] + QStringLiteral(")");
        // Only the first other version part is looked at, and it is not added when the base
        // already contains it.
        break;
    }
    return Text::trimmed(Text::replaceAll(base, QStringLiteral(R"re(\s+)re"), QStringLiteral(" ")));
}

} // namespace ArtworkService
