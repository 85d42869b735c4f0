#include "sources/ImageContext.h"

#include "media/LazyLibrary.h"
#include "records/Text.h"
#include "sources/ImageSearchHost.h"
#include "sources/PageRequest.h"

#include <QImage>
#include <QSet>
#include <QStringConverter>

#include <tesseract/capi.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr qsizetype pageByteLimit = 2'000'000;
// Only the head of a page is read, but a longer page is still fetched (up to
// this much) so that its head can be read; beyond it the page is dropped.
constexpr qint64 pageDownloadLimit = 4 * pageByteLimit;
constexpr int paragraphLimit = 4;
constexpr int pageTextLimit = 8;

// Tesseract, loaded when a cover is first read (through its C interface,
// which names its functions plainly).
struct TesseractLibrary {
    decltype(TessBaseAPICreate) *create = nullptr;
    decltype(TessBaseAPIDelete) *destroy = nullptr;
    decltype(TessBaseAPISetVariable) *setVariable = nullptr;
    decltype(TessBaseAPIInit2) *init = nullptr;
    decltype(TessBaseAPISetPageSegMode) *setPageSegMode = nullptr;
    decltype(TessBaseAPISetImage) *setImage = nullptr;
    decltype(TessBaseAPISetSourceResolution) *setSourceResolution = nullptr;
    decltype(TessBaseAPIRecognize) *recognize = nullptr;
    decltype(TessBaseAPIGetIterator) *getIterator = nullptr;
    decltype(TessResultIteratorGetUTF8Text) *lineText = nullptr;
    decltype(TessResultIteratorNext) *next = nullptr;
    decltype(TessResultIteratorDelete) *deleteIterator = nullptr;
    decltype(TessDeleteText) *deleteText = nullptr;
    decltype(TessBaseAPIClear) *clear = nullptr;
    decltype(TessBaseAPIEnd) *end = nullptr;
    // OpenMP's, where libtesseract is built with it.
    void (*setMaxActiveLevels)(int) = nullptr;
    bool ready = false;
};

const TesseractLibrary &tesseractLibrary()
{
    static const TesseractLibrary loaded = [] {
        static LazyLibrary library(TUNELARCH_TESSERACT_SONAME);
        TesseractLibrary t;
        library.bind(t.create, "TessBaseAPICreate");
        library.bind(t.destroy, "TessBaseAPIDelete");
        library.bind(t.setVariable, "TessBaseAPISetVariable");
        library.bind(t.init, "TessBaseAPIInit2");
        library.bind(t.setPageSegMode, "TessBaseAPISetPageSegMode");
        library.bind(t.setImage, "TessBaseAPISetImage");
        library.bind(t.setSourceResolution, "TessBaseAPISetSourceResolution");
        library.bind(t.recognize, "TessBaseAPIRecognize");
        library.bind(t.getIterator, "TessBaseAPIGetIterator");
        library.bind(t.lineText, "TessResultIteratorGetUTF8Text");
        library.bind(t.next, "TessResultIteratorNext");
        library.bind(t.deleteIterator, "TessResultIteratorDelete");
        library.bind(t.deleteText, "TessDeleteText");
        library.bind(t.clear, "TessBaseAPIClear");
        library.bind(t.end, "TessBaseAPIEnd");
        t.setMaxActiveLevels = library.function<void(int)>("omp_set_max_active_levels");
        t.ready = library.complete();
        return t;
    }();
    return loaded;
}

// libtesseract runs parts of its recognition as OpenMP parallel regions,
// each asking for several threads of its own. Several searches recognise at
// once and the machine is shared, so every recognising thread keeps its
// regions inactive (one thread each). The setting belongs to the calling
// thread: it is made on each recognising thread before its engine starts.
// A library built without OpenMP needs nothing.
void keepRecognitionSingleThreaded()
{
    if (tesseractLibrary().setMaxActiveLevels)
        tesseractLibrary().setMaxActiveLevels(0);
}

// One recogniser per thread: an engine is not safe to share, and starting
// one costs a few hundred milliseconds.
TessBaseAPI *threadRecogniser()
{
    const TesseractLibrary &t = tesseractLibrary();
    if (!t.ready)
        return nullptr;
    struct Engine {
        TessBaseAPI *api = nullptr;
        bool ready = false;
        ~Engine()
        {
            if (api) {
                tesseractLibrary().end(api);
                tesseractLibrary().destroy(api);
            }
        }
    };
    thread_local Engine engine;
    if (!engine.api) {
        keepRecognitionSingleThreaded();
        engine.api = t.create();
        t.setVariable(engine.api, "debug_file", "/dev/null");
        engine.ready = t.init(engine.api, nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
        if (engine.ready)
            t.setPageSegMode(engine.api, tesseract::PSM_AUTO);
    }
    return engine.ready ? engine.api : nullptr;
}

// Strict percent decoding: an invalid escape or bytes that are not UTF-8
// leave nothing.
std::optional<QString> removingPercentEncoding(const QString &text)
{
    const QByteArray raw = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            decoded.append(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size() || !isxdigit(uchar(raw[i + 1])) || !isxdigit(uchar(raw[i + 2])))
            return std::nullopt;
        decoded.append(char(QByteArray(raw.constData() + i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless
                                                       | QStringConverter::Flag::ConvertInitialBom);
    QString result = decoder.decode(decoded);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless
                                                       | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString sourcePageText(const QString &context)
{
    const std::optional<QUrl> target = ArtworkService::googleResultTarget(context);
    if (!target)
        return {};
    const std::optional<QByteArray> body = PageRequest::fetchPublicPage(*target, pageDownloadLimit);
    if (!body)
        return {};
    const std::optional<QString> html = strictUtf8(body->left(pageByteLimit));
    if (!html)
        return {};
    return ArtworkService::pageMetadata(*html);
}


// --- Reading a page's tags in one pass ----------------------------------------
// The page texts are read with the rules of a few simple patterns (title,
// meta tags, paragraphs, markup, quoted attributes), scanned by hand so that
// a page with thousands of unclosed tags takes time in proportion to its
// length. White space and word characters are those of the pattern helper:
// \s as the pattern engine knows it with Unicode properties, and ICU's word
// characters (letters, combining marks, decimal digits, letter numbers,
// connector punctuation, ZWNJ and ZWJ).

char32_t codePointAt(QStringView text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    return c.unicode();
}

char32_t codePointBefore(QStringView text, qsizetype i)
{
    const QChar c = text.at(i - 1);
    if (c.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(i - 2), c);
    return c.unicode();
}

bool isWordCharacter(char32_t c)
{
    if (c == 0x200C || c == 0x200D)
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_Letter:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

// \s of the pattern engine with Unicode properties: the white space and line
// breaks of the trims, and U+180E, which the engine still counts.
bool isPatternWhiteSpace(char32_t c)
{
    return Text::isWhitespaceOrNewline(c) || c == 0x180E;
}

// A word boundary before position i (ICU's rule: a word character on exactly
// one side).
bool wordBoundaryAt(QStringView text, qsizetype i)
{
    const bool before = i > 0 && isWordCharacter(codePointBefore(text, i));
    const bool after = i < text.size() && isWordCharacter(codePointAt(text, i));
    return before != after;
}

qsizetype skipWhiteSpace(QStringView text, qsizetype i)
{
    while (i < text.size()) {
        const char32_t c = codePointAt(text, i);
        if (!isPatternWhiteSpace(c))
            break;
        i += QChar::requiresSurrogates(c) ? 2 : 1;
    }
    return i;
}

bool sameIgnoringCase(QChar a, QChar b)
{
    if (a == b)
        return true;
    if (a.unicode() < 0x80 && b.unicode() < 0x80)
        return QChar::toLower(a.unicode()) == QChar::toLower(b.unicode());
    return a.toCaseFolded() == b.toCaseFolded();
}

bool matchesCaselessAt(QStringView text, qsizetype i, QStringView needle)
{
    if (i + needle.size() > text.size())
        return false;
    for (qsizetype k = 0; k < needle.size(); ++k)
        if (!sameIgnoringCase(text.at(i + k), needle.at(k)))
            return false;
    return true;
}

// Where `needle` (lower-case ASCII) next occurs from `from`, ignoring case.
qsizetype indexOfCaseless(QStringView text, QLatin1StringView needle, qsizetype from)
{
    const qsizetype last = text.size() - needle.size();
    for (qsizetype i = std::max<qsizetype>(from, 0); i <= last; ++i) {
        qsizetype k = 0;
        while (k < needle.size() && QChar::toLower(text.at(i + k).unicode()) == char16_t(needle.at(k).unicode())
               && text.at(i + k).unicode() < 0x80)
            ++k;
        if (k == needle.size())
            return i;
    }
    return -1;
}

// The next "<" + name + a word boundary + anything but ">" + ">" from `from`:
// where the tag starts and where its ">" is. Nothing when no such tag
// follows; a start whose ">" never comes means none follows at all.
std::optional<std::pair<qsizetype, qsizetype>> nextTag(QStringView html, QLatin1StringView open, qsizetype from)
{
    for (qsizetype i = indexOfCaseless(html, open, from); i >= 0; i = indexOfCaseless(html, open, i + 1)) {
        if (!wordBoundaryAt(html, i + open.size()))
            continue;
        const qsizetype close = html.indexOf(u'>', i + open.size());
        if (close < 0)
            return std::nullopt;
        return std::make_pair(i, close);
    }
    return std::nullopt;
}

// The text of the first <title ...>...</title>.
std::optional<QStringView> firstTitle(QStringView html)
{
    // "<title" need not end a word here, and only the first one can match:
    // every later start finds its ">" no earlier and its "</title>" no later.
    const qsizetype start = indexOfCaseless(html, QLatin1StringView("<title"), 0);
    if (start < 0)
        return std::nullopt;
    const qsizetype open = html.indexOf(u'>', start + 6);
    if (open < 0)
        return std::nullopt;
    const qsizetype close = indexOfCaseless(html, QLatin1StringView("</title>"), open + 1);
    if (close < 0)
        return std::nullopt;
    return html.mid(open + 1, close - open - 1);
}

// Every <meta ...> tag in document order, the whole tag.
void forEachMetaTag(QStringView html, const std::function<void(QStringView)> &visit)
{
    qsizetype from = 0;
    while (const auto tag = nextTag(html, QLatin1StringView("<meta"), from)) {
        visit(html.mid(tag->first, tag->second - tag->first + 1));
        from = tag->second + 1;
    }
}

// The texts of the first `limit` <p ...>...</p> paragraphs.
QList<QStringView> firstParagraphs(QStringView html, int limit)
{
    QList<QStringView> paragraphs;
    qsizetype from = 0;
    while (paragraphs.size() < limit) {
        const auto tag = nextTag(html, QLatin1StringView("<p"), from);
        if (!tag)
            break;
        const qsizetype close = indexOfCaseless(html, QLatin1StringView("</p>"), tag->second + 1);
        if (close < 0)
            break;  // no later paragraph can close either
        paragraphs.append(html.mid(tag->second + 1, close - tag->second - 1));
        from = close + 4;
    }
    return paragraphs;
}

// Every "<", at least one character other than ">", then ">" replaced by one
// space, left to right.
QString withoutMarkup(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype open = text.indexOf(u'<', from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(u'>', open + 1);
        if (close < 0)
            break;  // no later "<" is closed either
        if (close == open + 1) {
            out.append(text.mid(from, open + 1 - from));
            from = open + 1;
            continue;
        }
        out.append(text.mid(from, open - from));
        out.append(u' ');
        from = close + 1;
    }
    out.append(text.mid(from));
    return out;
}

// Every run of white space (\s) replaced by one space, then white space and
// line breaks trimmed from both ends. Those trimmed are all white space, so
// after the runs are collapsed only a single space can be left at each end.
QString collapsedAndTrimmed(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    qsizetype kept = 0;  // start of the text not yet copied
    while (i < text.size()) {
        const char32_t c = codePointAt(text, i);
        if (isPatternWhiteSpace(c)) {
            out.append(text.mid(kept, i - kept));
            out.append(u' ');
            i = skipWhiteSpace(text, i);
            kept = i;
            continue;
        }
        i += QChar::requiresSurrogates(c) ? 2 : 1;
    }
    out.append(text.mid(kept));
    if (out.startsWith(u' '))
        out.remove(0, 1);
    if (out.endsWith(u' '))
        out.chop(1);
    return out;
}

} // namespace

namespace ArtworkService {

QStringList recognisedText(const QByteArray &imageData)
{
    QImage image = QImage::fromData(imageData);
    if (image.isNull())
        return {};
    TessBaseAPI *api = threadRecogniser();
    if (!api)
        return {};
    const TesseractLibrary &t = tesseractLibrary();
    image = image.convertToFormat(QImage::Format_Grayscale8);
    t.setImage(api, image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
    t.setSourceResolution(api, 300);
    QStringList lines;
    if (t.recognize(api, nullptr) == 0) {
        if (TessResultIterator *it = t.getIterator(api)) {
            do {
                char *text = t.lineText(it, tesseract::RIL_TEXTLINE);
                if (!text)
                    continue;
                const QString line = Text::trimmed(QString::fromUtf8(text));
                t.deleteText(text);
                if (!line.isEmpty())
                    lines.append(line);
            } while (t.next(it, tesseract::RIL_TEXTLINE));
            t.deleteIterator(it);
        }
    }
    t.clear(api);
    return lines;
}

QString enrichedMetadataContext(const QString &context, const QByteArray &artwork)
{
    QStringList pieces{context};

    const QString coverText = recognisedText(artwork).join(QStringLiteral(" | "));
    if (!coverText.isEmpty())
        pieces.append(QStringLiteral("Cover text: ") + coverText);

    const QString pageText = sourcePageText(context);
    if (!pageText.isEmpty())
        pieces.append(QStringLiteral("Source page: ") + pageText);

    pieces.removeAll(QString());
    return pieces.join(QStringLiteral(" | "));
}

std::optional<QUrl> googleResultTarget(const QString &text)
{
    const QString pattern = QStringLiteral("https://")
                            + QRegularExpression::escape(ImageSearchHost::redirectHostPrefix())
                            + QStringLiteral(R"([^/\s|]+/url\?q=([^&\s|]+))");
    const QRegularExpressionMatch match =
        Text::regex(pattern, QRegularExpression::CaseInsensitiveOption).match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString captured = match.captured(1);
    const QString decoded = removingPercentEncoding(captured).value_or(captured);
    const QUrl url(decoded, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return url;
}

QString pageMetadata(const QString &html)
{
    QStringList pieces;

    if (const std::optional<QStringView> title = firstTitle(html))
        pieces.append(title->toString());

    static const QSet<QString> describingKeys{
        QStringLiteral("og:title"), QStringLiteral("og:description"), QStringLiteral("twitter:title"),
        QStringLiteral("twitter:description"), QStringLiteral("description")};
    forEachMetaTag(html, [&](QStringView tagView) {
        const QString tag = tagView.toString();
        const QString key = htmlAttribute(QStringLiteral("property"), tag)
                                .value_or(htmlAttribute(QStringLiteral("name"), tag).value_or(QString()));
        if (!describingKeys.contains(key.toLower()))
            return;
        const std::optional<QString> content = htmlAttribute(QStringLiteral("content"), tag);
        if (content && !content->isEmpty())
            pieces.append(*content);
    });

    for (QStringView paragraph : firstParagraphs(html, paragraphLimit)) {
        const QString text = withoutMarkup(paragraph);
        if (Text::length(text) > 29)
            pieces.append(text);
    }

    QStringList kept;
    QSet<QString> seenLower;
    for (const QString &piece : std::as_const(pieces)) {
        const QString cleaned = collapsedAndTrimmed(decodeHTMLEntities(piece));
        if (cleaned.isEmpty())
            continue;
        const QString lower = cleaned.toLower();
        if (seenLower.contains(lower))
            continue;
        seenLower.insert(lower);
        kept.append(cleaned);
        if (kept.size() == pageTextLimit)
            break;
    }
    return kept.join(QStringLiteral(" | "));
}

std::optional<QString> htmlAttribute(const QString &name, const QString &tag)
{
    // The value of the first place where, at a word boundary, the name
    // (ignoring case) is followed by optional white space, "=", optional
    // white space and a quote character, and that quote character comes
    // again later: the text between the two quotes.
    const qsizetype lastDouble = tag.lastIndexOf(u'"');
    const qsizetype lastSingle = tag.lastIndexOf(u'\'');
    const qsizetype end = tag.size();
    for (qsizetype i = 0; i + name.size() <= end; ++i) {
        if (!matchesCaselessAt(tag, i, name) || !wordBoundaryAt(tag, i))
            continue;
        qsizetype k = skipWhiteSpace(tag, i + name.size());
        if (k >= end || tag.at(k) != u'=')
            continue;
        k = skipWhiteSpace(tag, k + 1);
        if (k >= end)
            continue;
        const QChar quote = tag.at(k);
        if (quote != u'"' && quote != u'\'')
            continue;
        if ((quote == u'"' ? lastDouble : lastSingle) <= k)
            continue;  // never closed: the next place may use the other quote
        const qsizetype close = tag.indexOf(quote, k + 1);
        return tag.mid(k + 1, close - k - 1);
    }
    return std::nullopt;
}

QString decodeHTMLEntities(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    result.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    result.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    result.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    result.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    result.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    return result;
}

} // namespace ArtworkService
