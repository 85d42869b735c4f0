#pragma once

#include <QRegularExpression>
#include <QString>

// The text layer the naming rules share.
namespace Text {

// Every pattern goes through here: ICU-like semantics, so \s, \b and \w know
// Unicode (U+00A0 and U+3000 are white space). A leading "(?i)" is honoured by
// PCRE2 itself. Compiled patterns are cached per thread.
QRegularExpression regex(const QString &pattern,
                         QRegularExpression::PatternOptions extra = QRegularExpression::NoPatternOption);

} // namespace Text
