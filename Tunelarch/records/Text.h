#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <utility>

// The text layer the naming rules share: patterns, trims, lengths in
// user-perceived characters, case and diacritic folding, and name helpers.
namespace Text {

// Every pattern goes through here: ICU-like semantics, so \s, \b and \w know
// Unicode (U+00A0 and U+3000 are white space). A leading "(?i)" is honoured by
// PCRE2 itself. Compiled patterns are cached per thread.
QRegularExpression regex(const QString &pattern,
                         QRegularExpression::PatternOptions extra = QRegularExpression::NoPatternOption);

// Replaces every non-overlapping match, left to right, by `with` taken as
// plain text (no back-references).
QString replaceAll(const QString &text, const QRegularExpression &re, const QString &with);
QString replaceAll(const QString &text, const QString &pattern, const QString &with);
// Whether `pattern` matches anywhere in `text`.
bool contains(const QString &text, const QString &pattern);

// --- Trims -------------------------------------------------------------------
// White space and line breaks (Unicode Z*, U+0009..U+000D, U+0085).
bool isWhitespaceOrNewline(char32_t c);
// White space only (Unicode Zs and the tab).
bool isWhitespace(char32_t c);

// Removes white space and line breaks at both ends.
QString trimmed(const QString &text);
// Removes white space (not line breaks) at both ends.
QString trimmedWhitespace(const QString &text);
// Removes white space, line breaks and every character of `extra` at both ends.
QString trimmed(const QString &text, QStringView extra);

// --- User-perceived characters (extended grapheme clusters) ------------------
qsizetype length(const QString &text);
// The first `count` characters; never splits a character.
QString left(const QString &text, qsizetype count);
// The longest start of `text`, cut between characters, whose UTF-8 form fits
// in `maxBytes` bytes.
QString leftUtf8Bytes(const QString &text, qsizetype maxBytes);

// --- Folding -----------------------------------------------------------------
// Case and diacritic folding with the current locale: decompose, drop the
// combining marks, recompose, lower-case.
QString fold(const QString &text);
// Folding for keys of texts in any script: compatibility forms made one
// (full-width and half-width letters, ligatures), the diacritics of Latin
// letters dropped as fold() drops them, variation selectors dropped, while
// the marks that tell apart the words of other scripts (Japanese voicing
// marks, Indic vowel signs, Hebrew and Arabic points) are kept; lower case
// with the current locale.
QString foldAnyScript(const QString &text);

// Ranges [start, end) in `text` of the non-overlapping matches of `needle`,
// left to right, compared after folding both. Ranges cover whole characters of
// the original text.
QList<std::pair<qsizetype, qsizetype>> foldedMatches(const QString &text, const QString &needle);
// `text` with every folded match of `needle` removed.
QString removeFolded(const QString &text, const QString &needle);
// Whether `text` contains `needle`, ignoring case and diacritics.
bool containsFolded(const QString &text, const QString &needle);

// --- Comparing names that may arrive decomposed ------------------------------
// Exact, case-sensitive comparison of the composed (NFC) forms. Only copies are
// normalised; never use the result as a path.
bool sameText(const QString &a, const QString &b);

// --- File names ----------------------------------------------------------------
// Everything before the last dot ("a.b.mp3" -> "a.b"); a name whose only dot
// is its first character is returned whole.
QString fileStem(const QString &fileName);
// The extension after the last dot, or the empty text.
QString fileExtension(const QString &fileName);
// The last path component of a (file) URL, as stored; trailing slashes ignored.
QString lastPathComponent(const QUrl &url);

} // namespace Text
