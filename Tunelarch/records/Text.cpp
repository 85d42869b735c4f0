/*
 * Provides the text tools that the name and comparison code rests on. These are regular
 * expressions with ICU-style word rules compiled once per thread, Unicode-aware trims, counts and
 * cuts that respect user-perceived characters, and folding that drops case and accents.
 * foldWithMap folds one grapheme cluster at a time, so a match in folded text can be mapped back
 * to whole clusters of the original; removeFolded uses this to cut text out. Most functions return
 * their input as it is when they have nothing to do, and take an ASCII fast path before any
 * normalisation.
 */
#include "records/Text.h"

#include <QChar>
#include <QHash>
#include <QLocale>
#include <QTextBoundaryFinder>

namespace Text {

namespace {

// Word characters as ICU counts them: combining marks belong to the word, so
// decomposed text ("e" + U+0301) has no word boundary inside a letter. PCRE2
// before 10.43 leaves marks out of \w, so \b, \B, \w and \W are spelled out.
// Patterns must not start with their own (*...) verbs.
const QString kWordClass = QStringLiteral(R"re(\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})re");

// Rewrites \b, \B, \w and \W into explicit lookarounds or classes over kWordClass and copies
// everything else as written. Example: "\bmix\b" becomes boundary, "mix", boundary.
QString withIcuWordRules(const QString &pattern)
{
    const QString word = QLatin1Char('[') + kWordClass + QLatin1Char(']');
    const QString boundary = QStringLiteral("(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))").arg(word);
    const QString notBoundary = QStringLiteral("(?:(?<=%1)(?=%1)|(?<!%1)(?!%1))").arg(word);
    // Every Unicode line terminator ends a line, as in ICU: "." does not match
    // it and "$" may match before a final one.
    QString out = QStringLiteral("(*ANY)");
    out.reserve(pattern.size() + 64);
    bool inClass = false;
    bool inQuote = false; // \Q...\E
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // Inside \Q...\E every character is literal, so nothing is rewritten until the closing \E.
        if (inQuote) {
            if (c == QLatin1Char('\\') && i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('E'))
                inQuote = false;
            out += c;
            continue;
        }
        // A backslash at the very end has no partner; the last line of the loop copies it as it
        // is.
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            const QChar n = pattern.at(i + 1);
            ++i;
            if (n == QLatin1Char('Q')) {
                inQuote = true;
                out += QLatin1String("\\Q");
            } else if (!inClass && n == QLatin1Char('b')) {
                out += boundary;
            } else if (!inClass && n == QLatin1Char('B')) {
                out += notBoundary;
            } else if (n == QLatin1Char('w')) {
                // Inside a class the word members are spliced in without brackets, so "[\w-]"
                // stays one class.
                out += inClass ? kWordClass : word;
            } else if (!inClass && n == QLatin1Char('W')) {
                out += QLatin1String("[^") + kWordClass + QLatin1Char(']');
            } else {
                // Any other escape, including \W inside a class, passes through unchanged.
                out += c;
                out += n;
            }
            continue;
        }
        if (!inClass && c == QLatin1Char('[')) {
            inClass = true;
            out += c;
            // A ']' right after '[' or '[^' is a member, not the end.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('^'))
                out += pattern.at(++i);
            if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char(']'))
                out += pattern.at(++i);
            continue;
        }
        // A ']' can close the class here because any members right after '[' or '[^' were already
        // consumed.
        if (inClass && c == QLatin1Char(']'))
            inClass = false;
        out += c;
    }
    return out;
}

} // namespace

QRegularExpression regex(const QString &pattern, QRegularExpression::PatternOptions extra)
{
    // Each thread keeps its own cache, so no lock is needed. The key includes the options because
    // the same pattern may be compiled with different ones.
    thread_local QHash<QPair<QString, int>, QRegularExpression> cache;
    const auto key = qMakePair(pattern, int(extra));
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QRegularExpression re(withIcuWordRules(pattern), QRegularExpression::UseUnicodePropertiesOption | extra);
    // An invalid pattern is reported, and the assert below stops the program where asserts are
    // enabled; otherwise the pattern is still cached and returned.
    if (!re.isValid())
        qWarning("Text::regex: %s in pattern %s", qPrintable(re.errorString()), qPrintable(pattern));
    Q_ASSERT_X(re.isValid(), "Text::regex", qPrintable(re.errorString() + ": " + pattern));
    if (cache.size() >= 1024) // the patterns are fixed; this only bounds misuse
        cache.clear();
    cache.insert(key, re);
    return re;
}

QString replaceAll(const QString &text, const QRegularExpression &re, const QString &with)
{
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    bool any = false;
    while (it.hasNext()) {
        const auto m = it.next();
        any = true;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += with;
        last = m.capturedEnd();
    }
    // With no match the input is returned as it is, without building a copy.
    if (!any)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

QString replaceAll(const QString &text, const QString &pattern, const QString &with)
{
    return replaceAll(text, regex(pattern), with);
}

bool contains(const QString &text, const QString &pattern)
{
    return regex(pattern).match(text).hasMatch();
}

// --- Trims -------------------------------------------------------------------

bool isWhitespaceOrNewline(char32_t c)
{
    // Tab through carriage return (0x09 to 0x0D) and NEL are tested by value, since their general
    // category is not one of the separators below.
    if (c >= 0x09 && c <= 0x0D)
        return true;
    if (c == 0x85)
        return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool isWhitespace(char32_t c)
{
    // Line and paragraph separators and the controls 0x0A to 0x0D are not matched, so
    // trimmedWhitespace leaves line breaks in place.
    return c == 0x09 || QChar::category(c) == QChar::Separator_Space;
}

namespace {

template <typename Pred> QString trimIf(const QString &text, Pred drop)
{
    const qsizetype n = text.size();
    qsizetype begin = 0;
    while (begin < n) {
        char32_t c = text.at(begin).unicode();
        qsizetype width = 1;
        // A surrogate pair is judged as one code point, so a supplementary character is dropped
        // whole or kept whole.
        if (QChar::isHighSurrogate(c) && begin + 1 < n && text.at(begin + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(begin), text.at(begin + 1));
            width = 2;
        }
        if (!drop(c))
            break;
        begin += width;
    }
    qsizetype end = n;
    while (end > begin) {
        char32_t c = text.at(end - 1).unicode();
        qsizetype width = 1;
        // The pair must lie inside [begin, end), so the backward walk never takes a unit the
        // forward walk already kept.
        if (QChar::isLowSurrogate(c) && end - 2 >= begin && text.at(end - 2).isHighSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(end - 2), text.at(end - 1));
            width = 2;
        }
        if (!drop(c))
            break;
        end -= width;
    }
    // When nothing was trimmed, the original string is returned.
    if (begin == 0 && end == n)
        return text;
    return text.mid(begin, end - begin);
}

} // namespace

QString trimmed(const QString &text)
{
    return trimIf(text, isWhitespaceOrNewline);
}

QString trimmedWhitespace(const QString &text)
{
    return trimIf(text, isWhitespace);
}

QString trimmed(const QString &text, QStringView extra)
{
    // The extra characters are decoded to code points once, not for every character tested.
    const auto extraCodePoints = extra.toUcs4();
    return trimIf(text, [&](char32_t c) {
        return isWhitespaceOrNewline(c) || extraCodePoints.contains(uint(c));
    });
}

// --- User-perceived characters -------------------------------------------------

namespace {

bool isAscii(QStringView text)
{
    for (QChar ch : text)
        if (ch.unicode() >= 0x80)
            return false;
    return true;
}

// Boundaries of the characters of `text`: 0, ..., text.size().
QList<qsizetype> clusterBoundaries(const QString &text)
{
    QList<qsizetype> out;
    out.reserve(text.size() + 1);
    out.append(0);
    if (text.isEmpty())
        return out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary())
        out.append(pos);
    if (out.last() != text.size())
        out.append(text.size());
    return out;
}

} // namespace

qsizetype length(const QString &text)
{
    // Plain ASCII without CR LF pairs has one character per code unit.
    if (isAscii(text) && !text.contains(QLatin1String("\r\n")))
        return text.size();
    // Example: "e" followed by U+0301 is two code units but one character, so the length is 1.
    return clusterBoundaries(text).size() - 1;
}

QString left(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    // Every grapheme cluster spans at least one code unit, so a count at or above the size keeps
    // everything.
    if (count >= text.size())
        return text; // never more characters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    qsizetype pos = 0;
    for (qsizetype i = 0; i < count; ++i) {
        pos = finder.toNextBoundary();
        if (pos == -1)
            return text;
    }
    return text.left(pos);
}

QString leftUtf8Bytes(const QString &text, qsizetype maxBytes)
{
    if (maxBytes <= 0)
        return {};
    // Each UTF-16 code unit encodes to at most three UTF-8 bytes, so when size × 3 fits, the text
    // fits without being encoded. Example: 80 code units against 251 bytes returns at once.
    if (text.size() * 3 <= maxBytes || text.toUtf8().size() <= maxBytes)
        return text;
    const auto bounds = clusterBoundaries(text);
    qsizetype bytes = 0;
    qsizetype keep = 0;
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        // Bytes are added one whole cluster at a time, so the cut never splits a character or a
        // surrogate pair.
        bytes += QStringView(text).mid(bounds[i - 1], bounds[i] - bounds[i - 1]).toUtf8().size();
        if (bytes > maxBytes)
            break;
        keep = bounds[i];
    }
    return text.left(keep);
}

// --- Folding -------------------------------------------------------------------

namespace {

// The code points of `text` that `keep` accepts, in order; `keep` is asked
// about each code point once, first to last.
template <typename Keep> QString keptCodePoints(const QString &text, Keep keep)
{
    QString kept;
    kept.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        char32_t c = ch.unicode();
        qsizetype width = 1;
        if (ch.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ch, text.at(i + 1));
            width = 2;
        }
        if (keep(c))
            kept += QStringView(text).mid(i, width);
        // Skips the low half of a pair already taken with its high half.
        i += width - 1;
    }
    return kept;
}

} // namespace

QString fold(const QString &text)
{
    const QLocale locale;
    // ASCII has no accents, so only the case is lowered.
    if (isAscii(text))
        return locale.toLower(text);
    // NFD splits accented letters into a base letter and non-spacing marks, and the marks are then
    // dropped. Example: "Beyoncé" folds to "beyonce".
    const QString stripped = keptCodePoints(text.normalized(QString::NormalizationForm_D),
                                            [](char32_t c) { return QChar::category(c) != QChar::Mark_NonSpacing; });
    return locale.toLower(stripped.normalized(QString::NormalizationForm_C));
}

QString foldAnyScript(const QString &text)
{
    const QLocale locale;
    if (isAscii(text))
        return locale.toLower(text);
    // The script of the letter the marks that follow belong to.
    QChar::Script base = QChar::Script_Common;
    // Compatibility decomposition (NFKD) also maps forms such as ligatures and full-width letters
    // to plain ones.
    const QString kept = keptCodePoints(text.normalized(QString::NormalizationForm_KD), [&base](char32_t c) {
        if (QChar::category(c) != QChar::Mark_NonSpacing) {
            base = QChar::script(c);
            return true;
        }
        const bool variationSelector = (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
        // Variation selectors are always dropped. Other marks are dropped only after a Latin
        // letter, so marks that other scripts need stay.
        return !variationSelector && base != QChar::Script_Latin;
    });
    return locale.toLower(kept.normalized(QString::NormalizationForm_KC));
}

namespace {

struct FoldedMap {
    QString folded;
    QList<qsizetype> owner;        // folded code unit -> cluster index
    QList<qsizetype> bounds;       // cluster boundaries in the original
    QList<qsizetype> foldedStart;  // cluster index -> first folded code unit
};

FoldedMap foldWithMap(const QString &text)
{
    FoldedMap map;
    map.bounds = clusterBoundaries(text);
    const qsizetype clusters = map.bounds.size() - 1;
    map.foldedStart.reserve(clusters + 1);
    for (qsizetype c = 0; c < clusters; ++c) {
        map.foldedStart.append(map.folded.size());
        // Each cluster is folded alone, so every folded code unit belongs to exactly one original
        // cluster, even when folding changes its length.
        const QString piece = fold(text.mid(map.bounds[c], map.bounds[c + 1] - map.bounds[c]));
        map.folded += piece;
        for (qsizetype k = 0; k < piece.size(); ++k)
            map.owner.append(c);
    }
    // The trailing entry lets foldedStart be read one past the final cluster.
    map.foldedStart.append(map.folded.size());
    return map;
}

} // namespace

QList<std::pair<qsizetype, qsizetype>> foldedMatches(const QString &text, const QString &needle)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    const QString foldedNeedle = fold(needle);
    // An empty folded needle would match everywhere, so no matches are returned; this also covers
    // a non-ASCII needle made only of non-spacing marks.
    if (foldedNeedle.isEmpty() || text.isEmpty())
        return out;
    const FoldedMap map = foldWithMap(text);
    qsizetype from = 0;
    while (from <= map.folded.size()) {
        const qsizetype at = map.folded.indexOf(foldedNeedle, from);
        if (at < 0)
            break;
        const qsizetype firstCluster = map.owner[at];
        const qsizetype lastCluster = map.owner[at + foldedNeedle.size() - 1];
        // Example: "Café Tacuba" with é written as e plus U+0301 folds to "cafe tacuba". The
        // needle "cafe" maps back to clusters 0 to 3, which is the original range [0, 5).
        out.append({map.bounds[firstCluster], map.bounds[lastCluster + 1]});
        // The search resumes at the start of the next cluster, so matches never overlap.
        from = map.foldedStart[lastCluster + 1];
    }
    return out;
}

QString removeFolded(const QString &text, const QString &needle)
{
    const auto matches = foldedMatches(text, needle);
    if (matches.isEmpty())
        return text;
    QString out;
    qsizetype last = 0;
    for (const auto &[start, end] : matches) {
        // The text between matches is copied, and each matched range is left out.
        out += QStringView(text).mid(last, start - last);
        last = end;
    }
    out += QStringView(text).mid(last);
    return out;
}

bool containsFolded(const QString &text, const QString &needle)
{
    // Folds the whole strings, so no positions are tracked, unlike foldedMatches.
    return fold(text).contains(fold(needle));
}

// --- Comparing -------------------------------------------------------------------

bool sameText(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // NFC leaves ASCII unchanged, so two different ASCII strings can never become equal.
    if (isAscii(a) && isAscii(b))
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// --- File names --------------------------------------------------------------------

QString fileStem(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name with no dot, or with only a leading one such as ".hidden", is its own stem. Example:
    // "a.b.mp3" gives "a.b".
    if (dot <= 0)
        return fileName;
    return fileName.left(dot);
}

QString fileExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return fileName.mid(dot + 1);
}

QString lastPathComponent(const QUrl &url)
{
    // A local file uses its local path; other URLs use the fully decoded path.
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    // Trailing slashes are dropped, but a lone "/" is kept.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A path with no slash, or the root "/", is returned whole. Example: a URL for "/music/a.mp3/"
    // gives "a.mp3".
    if (slash < 0 || path.size() == 1)
        return path;
    return path.mid(slash + 1);
}

} // namespace Text
