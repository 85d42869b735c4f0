#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// Widening the short context text that comes with an image from the image
// search: the text recognised on the cover and the title and descriptions of
// the page the image came from. Every operation is synchronous and never
// fails; a source that gives nothing only drops its piece.
namespace ArtworkService {

// The context, "Cover text: " + the recognised lines and "Source page: " +
// the source page's texts, empty pieces left out, joined with " | ".
// Blocking (text recognition, one web request): never on the main thread.
QString enrichedMetadataContext(const QString &context, const QByteArray &artwork);

// The target of the first image-search redirect link in `text`, when it is
// an http or https address.
std::optional<QUrl> googleResultTarget(const QString &text);

// Title, description meta tags and the first long paragraphs of a page:
// at most eight distinct one-line pieces joined with " | ".
QString pageMetadata(const QString &html);

// The quoted value of the attribute `name` in the text of one HTML tag.
std::optional<QString> htmlAttribute(const QString &name, const QString &tag);

// The six entities &amp; &quot; &#39; &apos; &lt; &gt;, in that order.
QString decodeHTMLEntities(const QString &text);

// The lines text recognition reads on an image, trimmed, empty ones left
// out, in reading order. Empty when the bytes are not an image.
QStringList recognisedText(const QByteArray &imageData);

} // namespace ArtworkService
