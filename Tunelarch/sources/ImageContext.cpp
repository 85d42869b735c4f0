#include "sources/ImageContext.h"

#include "records/Text.h"
#include "sources/ImageSearchHost.h"
#include "sources/PageRequest.h"

#include <QImage>
#include <QSet>
#include <QStringConverter>

#include <tesseract/baseapi.h>

#include <memory>

namespace {

constexpr qsizetype pageByteLimit = 2'000'000;
// Only the head of a page is read, but a longer page is still fetched (up to
// this much) so that its head can be read; beyond it the page is dropped.
constexpr qint64 pageDownloadLimit = 4 * pageByteLimit;
constexpr int paragraphLimit = 4;
constexpr int pageTextLimit = 8;

// One recogniser per thread: an engine is not safe to share, and starting
// one costs a few hundred milliseconds.
tesseract::TessBaseAPI *threadRecogniser()
{
    struct Engine {
        std::unique_ptr<tesseract::TessBaseAPI> api;
        bool ready = false;
        ~Engine()
        {
            if (api)
                api->End();
        }
    };
    thread_local Engine engine;
    if (!engine.api) {
        engine.api = std::make_unique<tesseract::TessBaseAPI>();
        engine.api->SetVariable("debug_file", "/dev/null");
        engine.ready = engine.api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
        if (engine.ready)
            engine.api->SetPageSegMode(tesseract::PSM_AUTO);
    }
    return engine.ready ? engine.api.get() : nullptr;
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

} // namespace

namespace ArtworkService {

QStringList recognisedText(const QByteArray &imageData)
{
    QImage image = QImage::fromData(imageData);
    if (image.isNull())
        return {};
    tesseract::TessBaseAPI *api = threadRecogniser();
    if (!api)
        return {};
    image = image.convertToFormat(QImage::Format_Grayscale8);
    api->SetImage(image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
    api->SetSourceResolution(300);
    QStringList lines;
    if (api->Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text)
                    continue;
                const QString line = Text::trimmed(QString::fromUtf8(text.get()));
                if (!line.isEmpty())
                    lines.append(line);
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api->Clear();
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
    const auto caseless = QRegularExpression::CaseInsensitiveOption;
    const auto caselessDotAll = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    QStringList pieces;

    const QRegularExpressionMatch title = Text::regex(QStringLiteral("<title[^>]*>(.*?)</title>"), caselessDotAll).match(html);
    if (title.hasMatch())
        pieces.append(title.captured(1));

    static const QSet<QString> describingKeys{
        QStringLiteral("og:title"), QStringLiteral("og:description"), QStringLiteral("twitter:title"),
        QStringLiteral("twitter:description"), QStringLiteral("description")};
    auto metaTags = Text::regex(QStringLiteral(R"(<meta\b[^>]*>)"), caseless).globalMatch(html);
    while (metaTags.hasNext()) {
        const QString tag = metaTags.next().captured(0);
        const QString key = htmlAttribute(QStringLiteral("property"), tag)
                                .value_or(htmlAttribute(QStringLiteral("name"), tag).value_or(QString()));
        if (!describingKeys.contains(key.toLower()))
            continue;
        const std::optional<QString> content = htmlAttribute(QStringLiteral("content"), tag);
        if (content && !content->isEmpty())
            pieces.append(*content);
    }

    const QRegularExpression markup = Text::regex(QStringLiteral("<[^>]+>"));
    auto paragraphs = Text::regex(QStringLiteral(R"(<p\b[^>]*>(.*?)</p>)"), caselessDotAll).globalMatch(html);
    for (int seen = 0; seen < paragraphLimit && paragraphs.hasNext(); ++seen) {
        QString text = paragraphs.next().captured(1);
        text = Text::replaceAll(text, markup, QStringLiteral(" "));
        if (Text::length(text) > 29)
            pieces.append(text);
    }

    const QRegularExpression whiteSpace = Text::regex(QStringLiteral(R"(\s+)"));
    QStringList kept;
    QSet<QString> seenLower;
    for (const QString &piece : std::as_const(pieces)) {
        QString cleaned = decodeHTMLEntities(piece);
        cleaned = Text::trimmed(Text::replaceAll(cleaned, whiteSpace, QStringLiteral(" ")));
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
    const QString pattern = QStringLiteral(R"(\b)") + QRegularExpression::escape(name)
                            + QStringLiteral(R"(\s*=\s*(["'])(.*?)\1)");
    const QRegularExpressionMatch match =
        Text::regex(pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption)
            .match(tag);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(2);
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
