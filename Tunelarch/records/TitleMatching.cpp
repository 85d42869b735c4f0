/*
 * Turns titles into comparison keys and scores how well two texts agree. The two key functions
 * fold the text, strip featuring clauses and label words through the shared helper, and keep only
 * their own character classes, separated by single spaces. The scoring functions compare the words
 * of those keys. The title cleaners instead cut the original text, keeping its case, and fall back
 * to their input when nothing is left.
 */
#include "records/TitleMatching.h"

#include "records/Text.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace ArtworkService {

namespace {

const QString kTitleTrim = QStringLiteral("-–—.,");

QStringList tokens(const QString &key)
{
    return key.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A folded text without its featuring clauses and its video and version words.
QString withoutFeaturesAndLabels(const QString &folded)
{
    // The clause runs from the marker to the first closing bracket, or to the end of the text when
    // there is none. It becomes a space so that the words on either side stay apart. The input is
    // already folded, so lower-case words are enough here.
    const QString s = Text::replaceAll(
        folded, QStringLiteral(R"re(\s*[\(\[]?\b(?:feat\.?|ft\.?|featuring)\s*[^\)\]]+[\)\]]?)re"), QStringLiteral(" "));
    return Text::replaceAll(
        s, QStringLiteral(R"re(\b(official|video|audio|lyrics?|lyric|hd|hq|remaster(ed)?|remix|mix|radio|edit|version)\b)re"),
        QStringLiteral(" "));
}

} // namespace

QString normalise(const QString &text)
{
    // Example: "Café Del Mar (feat. X) [Official Video]" folds, then loses " (feat. x)" and both
    // label words. Its leftover brackets collapse into spaces, giving "cafe del mar"; letters
    // outside a to z vanish.
    const QString s = Text::replaceAll(withoutFeaturesAndLabels(Text::fold(text)), QStringLiteral(R"re([^a-z0-9]+)re"),
                                       QStringLiteral(" "));
    return Text::trimmedWhitespace(s);
}

QString normaliseAnyScript(const QString &text)
{
    // "|" is a symbol too, but it joins the parts of an identity key.
    const QString s = Text::replaceAll(withoutFeaturesAndLabels(Text::foldAnyScript(text)),
                                       QStringLiteral(R"re((?:[^\p{L}\p{M}\p{N}\p{S}]|\|)+)re"), QStringLiteral(" "));
    return Text::trimmedWhitespace(s);
}

// Example: "Night Drive - Official Video (HD)" is cut before "(". It is then cut at " - ", because
// the rest names a label, giving "Night Drive". A title that starts with a bracket is not cut at
// it.
QString coreTitle(const QString &title)
{
    QString working = Text::trimmed(title);
    qsizetype bracket = -1;
    for (qsizetype i = 0; i < working.size(); ++i) {
        if (working.at(i) == QLatin1Char('(') || working.at(i) == QLatin1Char('[')) {
            bracket = i;
            break;
        }
    }
    if (bracket > 0)
        working = working.left(bracket);

    static const QString separators[] = {QStringLiteral(" - "), QStringLiteral(" – "), QStringLiteral(" — ")};
    for (const QString &separator : separators) {
        const QStringList pieces = working.split(separator);
        if (pieces.size() < 2)
            continue;
        const QString rest = pieces.mid(1).join(QLatin1Char(' '));
        if (Text::regex(QStringLiteral(
                            R"re(\b(extended|official|music|video|audio|lyrics?|lyric|hd|hq|remaster(ed)?|remix|mix|edit|version|visuali[sz]er)\b)re"),
                        QRegularExpression::CaseInsensitiveOption)
                .match(rest)
                .hasMatch()) {
            working = pieces.first();
            break;
        }
    }

    working = Text::replaceAll(
        working,
        Text::regex(QStringLiteral(
                        R"re(\s+\b(extended|official|music video|video|audio|lyrics?|lyric|hd|hq|remaster(ed)?|remix|mix|edit|version|visuali[sz]er)\b.*$)re"),
                    QRegularExpression::CaseInsensitiveOption),
        QString());
    working = Text::trimmed(working, kTitleTrim);
    // The fallback is the untrimmed input, so a non-empty title never gives an empty result.
    return working.isEmpty() ? title : working;
}

QString catalogueTitle(const QString &title)
{
    // Unlike coreTitle(), this keeps remix, edit and version words. "Night Drive (Official Music
    // Video) ♫" gives "Night Drive", while "Night Drive (Remix)" stays whole.
    QString s = Text::replaceAll(
        title, QStringLiteral(R"re((?i)\s*[\(\[]?\s*\b(?:feat\.?|ft\.?|featuring)\s*[^\)\]]+[\)\]]?)re"), QString());
    s = Text::replaceAll(
        s, QStringLiteral(R"re((?i)\s*[\(\[]?\s*(?:official\s+)?(?:music\s+)?video(?:\s+hd)?\s*[\)\]]?)re"), QString());
    s = Text::replaceAll(s, QStringLiteral(R"re((?i)\s*[\(\[]?\s*(?:official\s+)?audio\s*[\)\]]?)re"), QString());
    s = Text::replaceAll(s, QStringLiteral(R"re([♫♪]+)re"), QString());
    s = Text::replaceAll(s, QStringLiteral(R"re(\s+)re"), QStringLiteral(" "));
    s = Text::trimmed(s, kTitleTrim);
    return s.isEmpty() ? coreTitle(title) : s;
}

double similarity(const QString &a, const QString &b)
{
    const QString ka = normalise(a);
    const QString kb = normalise(b);
    if (ka.isEmpty() || kb.isEmpty())
        return 0.0;
    if (ka == kb)
        return 1.0;
    const QStringList ta = tokens(ka);
    const QStringList tb = tokens(kb);
    const double smaller = double(std::min(ta.size(), tb.size()));
    const double larger = double(std::max(ta.size(), tb.size()));
    const double ratio = larger > 0 ? smaller / larger : 0.0;
    // Containment here is of characters, not words. Three words of four score 0.88 × 0.75 = 0.66.
    // Two of three (0.667) stays below 0.67, so it falls through to the overlap below.
    if ((ka.contains(kb) || kb.contains(ka)) && ratio >= 0.67)
        return 0.88 * ratio;

    // Repeated words weigh: "a b b" against "b c" gives summed minimum counts of 1 over summed
    // maximum counts of 4, so 0.25.
    QHash<QString, qsizetype> ca, cb;
    for (const QString &t : ta)
        ++ca[t];
    for (const QString &t : tb)
        ++cb[t];
    QSet<QString> all;
    for (const QString &t : ta)
        all.insert(t);
    for (const QString &t : tb)
        all.insert(t);
    double common = 0, total = 0;
    for (const QString &t : all) {
        const qsizetype x = ca.value(t), y = cb.value(t);
        common += double(std::min(x, y));
        total += double(std::max(x, y));
    }
    return total > 0 ? common / total : 0.0;
}

// Without containment, the score is the share of the text's distinct words found in the context.
// "anna lee" against a context holding only "lee" scores 0.5.
double contextAffinity(const QString &text, const QString &context)
{
    const QString kt = normalise(text);
    const QString kc = normalise(context);
    if (kt.isEmpty() || kc.isEmpty())
        return 0.0;
    if (kc.contains(kt))
        return 1.0;
    QSet<QString> textTokens, contextTokens;
    for (const QString &t : tokens(kt))
        textTokens.insert(t);
    for (const QString &t : tokens(kc))
        contextTokens.insert(t);
    if (textTokens.isEmpty())
        return 0.0;
    qsizetype found = 0;
    for (const QString &t : textTokens)
        if (contextTokens.contains(t))
            ++found;
    return double(found) / double(textTokens.size());
}

// Whole words in the raw text, in any case: "HD" counts, "HDR" does not.
bool looksLikeNoise(const QString &text)
{
    return Text::contains(
        text, QStringLiteral(R"re((?i)\b(official\s+(music\s+)?video|lyrics?|visuali[sz]er|uploaded\s+by|video\s+by|audio\s+by|hd|hq)\b)re"));
}

// Example: "Night Drive (feat. Anna Lee) - Live" matches "feat. Anna Lee", stopping at the
// bracket. Stripping the marker then gives "Anna Lee".
QString featuredArtist(const QString &text)
{
    const auto m = Text::regex(QStringLiteral(R"re((?i)\b(?:feat\.?|ft\.?|featuring)\s*([^\)\]\-–—]+))re")).match(text);
    if (!m.hasMatch())
        return {};
    QString whole = m.captured(0);
    static const QString markers[] = {QStringLiteral("featuring"), QStringLiteral("feat."), QStringLiteral("feat"),
                                      QStringLiteral("ft."), QStringLiteral("ft")};
    // "featuring" must be tried before "feat", which it begins with, or "uring" would remain.
    for (const QString &marker : markers) { // longest first
        if (whole.startsWith(marker, Qt::CaseInsensitive)) {
            whole = whole.mid(marker.size());
            qsizetype i = 0;
            while (i < whole.size() && Text::isWhitespaceOrNewline(whole.at(i).unicode()))
                ++i;
            whole = whole.mid(i);
            break;
        }
    }
    return Text::trimmed(whole, u".,");
}

} // namespace ArtworkService
