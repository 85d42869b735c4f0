#include "records/Text.h"

#include <QHash>

namespace Text {

QRegularExpression regex(const QString &pattern, QRegularExpression::PatternOptions extra)
{
    thread_local QHash<QPair<QString, int>, QRegularExpression> cache;
    const auto key = qMakePair(pattern, int(extra));
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption | extra);
    Q_ASSERT_X(re.isValid(), "Text::regex", qPrintable(re.errorString() + ": " + pattern));
    cache.insert(key, re);
    return re;
}

} // namespace Text
