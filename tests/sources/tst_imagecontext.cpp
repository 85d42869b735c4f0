/*
 * Tests ArtworkService's context enrichment: entity decoding, quoted attribute reading, finding
 * the target of a search redirect link, reading page texts, recognising cover text and joining
 * these in enrichedMetadataContext, plus PublicAddress's judgement of which hosts may be fetched.
 * The helpers draw covers with QPainter and encode them, wrap a LoopbackServer URL in a redirect
 * link, and read page texts straight through the regular expressions, so that random and
 * exhaustive tests can compare the service with those patterns. initTestCase installs a pauser
 * that does nothing, and init allows loopback again before each test because several tests forbid
 * it. main passes its arguments through LazyStandIns::Arguments before QApplication and qExec see
 * them.
 */
#include <QtTest>
#include <QApplication>

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QtConcurrent>

#include "LazyStandIns.h"
#include "LoopbackServer.h"
#include "sources/ImageContext.h"
#include "sources/PublicAddress.h"
#include "records/Text.h"
#include "sources/Seams.h"
#include "WorkCaps.h"

#include <thread>

// Registering the type lets LoopbackServer::Response be a QTest column, as in
// dropsTheSourcePageWhenItGivesNothing_data.
Q_DECLARE_METATYPE(LoopbackServer::Response)

namespace {

// Encodes into memory by saving through a QBuffer over the returned array. If the format cannot be
// written, save returns false and its result is ignored, so callers such as readsDrawnCoverText
// check that the bytes are not empty.
QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before save can append to bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A plain cover with two lines of large dark text on a light ground.
QByteArray coverWithText(const QStringList &lines, const char *format = "PNG")
{
    // Each line is centred in a band 100 pixels high. The first band starts at y=250 and each next
    // one 160 lower, so two lines fill rows 250–350 and 410–510 of the 800×800 image.
    QImage image(800, 800, QImage::Format_RGB32);
    image.fill(QColor(236, 228, 210));
    QPainter painter(&image);
    // Bold 64-pixel glyphs in a dark pen on a light fill give recognition strong contrast.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(64);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 40));
    int y = 250;
    for (const QString &line : lines) {
        painter.drawText(QRect(0, y, 800, 100), Qt::AlignCenter, line);
        y += 160;
    }
    painter.end();
    return encoded(image, format);
}

// The context an image-search result gives, with the search's redirect link to
// `page`.
QString contextLinkingTo(const QUrl &page)
{
    // The whole page URL is percent-encoded into q, so ':' and '/' become %3A and %2F, and "&sa=U"
    // follows it. This is the shape that findsTheRedirectTarget shows googleResultTarget decoding
    // back to the page. Expected results are therefore this context plus " | Source page: ...".
    return QStringLiteral("Blue Train | https://www.google.com/url?q=")
           + QString::fromLatin1(QUrl::toPercentEncoding(page.toString())) + QStringLiteral("&sa=U");
}

// A smooth gradient with no glyphs, so recognition finds no text and only the source page, or
// nothing, can be added.
QByteArray blankCover()
{
    QImage image(400, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 400, 400);
    gradient.setColorAt(0, QColor(20, 40, 90));
    gradient.setColorAt(1, QColor(60, 120, 160));
    // The image is never filled, but fillRect covers every pixel, so no uninitialised data is
    // encoded.
    painter.fillRect(image.rect(), gradient);
    painter.end();
    return encoded(image);
}

// The page texts read straight through the patterns that define them.
std::optional<QString> patternAttribute(const QString &name, const QString &tag)
{
    // The pattern is a word boundary, the escaped name, optional white space, '=', optional white
    // space, then a quote in group 1 and the shortest run up to the same quote (\1) in group 2. It
    // ignores case, and its dot matches newlines. Example: for <meta content='It "works"'>, group
    // 1 is ' and group 2 is It "works".
    const QRegularExpressionMatch match =
        Text::regex(QStringLiteral(R"(\b)") + QRegularExpression::escape(name) + QStringLiteral("\\s*=\\s*([\"'])(.*?)\\1"),
                    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption)
            .match(tag);
    if (!match.hasMatch())
        return std::nullopt;
    // The value comes back raw. Entities stay undecoded, and an empty quoted value is still found.
    return match.captured(2);
}

// This reference reading collects the first title, the whitelisted meta contents and long
// paragraphs. It decodes entities, collapses white space, trims, drops empties and
// case-insensitive repeats, then joins at most eight pieces with " | ".
QString patternPageMetadata(const QString &html)
{
    const auto caseless = QRegularExpression::CaseInsensitiveOption;
    const auto dotAll = caseless | QRegularExpression::DotMatchesEverythingOption;
    QStringList pieces;
    // The lazy group stops at the first "</title>". Only the first title is read.
    const QRegularExpressionMatch title = Text::regex("<title[^>]*>(.*?)</title>", dotAll).match(html);
    if (title.hasMatch())
        pieces.append(title.captured(1));
    // Keys are compared in lower case, so NAME="OG:Description" counts.
    const QStringList keys{"og:title", "og:description", "twitter:title", "twitter:description", "description"};
    auto metas = Text::regex(R"(<meta\b[^>]*>)", caseless).globalMatch(html);
    while (metas.hasNext()) {
        const QString tag = metas.next().captured(0);
        // A property attribute, even an empty one, shadows name. Name is read only when there is
        // no quoted property. With neither, the key is "", which is never in keys.
        const QString key = patternAttribute("property", tag).value_or(patternAttribute("name", tag).value_or(""));
        const std::optional<QString> content = patternAttribute("content", tag);
        // Both conditions are needed: a whitelisted key and quoted content that is not empty.
        if (keys.contains(key.toLower()) && content && !content->isEmpty())
            pieces.append(*content);
    }
    auto paragraphs = Text::regex(R"(<p\b[^>]*>(.*?)</p>)", dotAll).globalMatch(html);
    // seen counts paragraphs matched, not kept, so short ones still use up the four. Four short
    // paragraphs followed by a 40-character one therefore give nothing.
    for (int seen = 0; seen < 4 && paragraphs.hasNext(); ++seen) {
        // Tags become spaces before the length check. Length is measured before entities are
        // decoded and white space collapsed, so six "&amp;" (30 characters) pass and later shrink
        // to "&&&&&&".
        const QString text = Text::replaceAll(paragraphs.next().captured(1), "<[^>]+>", " ");
        // The threshold is inclusive: 29 characters are dropped, 30 are kept.
        if (Text::length(text) >= 30)
            pieces.append(text);
    }
    QStringList kept;
    QStringList lower;
    // Repeats are found on the cleaned, lower-cased text. The first spelling wins, so a title
    // "Blue Train" hides a later og:title "BLUE TRAIN".
    for (const QString &piece : std::as_const(pieces)) {
        const QString cleaned = Text::trimmed(Text::replaceAll(ArtworkService::decodeHTMLEntities(piece), R"(\s+)", " "));
        if (cleaned.isEmpty() || lower.contains(cleaned.toLower()))
            continue;
        lower.append(cleaned.toLower());
        kept.append(cleaned);
    }
    // mid(0, 8) caps the list at eight pieces. An empty list joins to an empty string.
    return kept.mid(0, 8).join(" | ");
}

int threadCount()
{
    // On Linux, /proc/self/task holds one directory per thread of this process, so the entry count
    // is the live thread count.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

class ImageContextTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test function, so every later row runs with the pauser that returns at
    // once.
    void initTestCase()
    {
        // Fail fast instead of retrying for real.
        ArtworkService::Seams::setPauser([](double) {});
    }

    // Runs before every test function. fetchesOnlyPublicAddresses,
    // refusesARedirectToARefusedAddress and judgesAddresses switch loopback off, and without this
    // reset later tests could not reach their LoopbackServer.
    void init() { PublicAddress::setLoopbackAllowedForTesting(true); }

    void decodesTheSixEntitiesInOrder_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("each") << "&amp; &quot; &#39; &apos; &lt; &gt;" << "& \" ' ' < >";
        // Decoding is one pass per entity, with &amp; before &lt;. So "&amp;lt;" becomes "&lt;" in
        // the &amp; step and then "<" in the later &lt; step. "&amp;amp;" becomes "&amp;" and
        // stays, because &amp; is replaced only once.
        QTest::newRow("escaped less-than ends as <") << "a &amp;lt; b" << "a < b";
        QTest::newRow("double escaped ampersand") << "Tom &amp;amp; Jerry" << "Tom &amp; Jerry";
        // Of the numeric entities, only &#39; is decoded.
        QTest::newRow("other numeric entity stays") << "say &#34;hi&#34;" << "say &#34;hi&#34;";
        // Names are matched case-sensitively, so upper-case forms stay.
        QTest::newRow("case matters") << "&AMP; &Lt;" << "&AMP; &Lt;";
        QTest::newRow("named entity not in the six") << "caf&eacute;" << "caf&eacute;";
    }
    void decodesTheSixEntitiesInOrder()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ArtworkService::decodeHTMLEntities(input), expected);
    }

    void readsQuotedAttributes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("value");
        QTest::newRow("double quotes") << "content" << R"(<meta content="Blue Train">)" << true << "Blue Train";
        QTest::newRow("single quotes") << "content" << R"(<meta content='It "works"'>)" << true << R"(It "works")";
        QTest::newRow("spaces round equals") << "name" << R"(<meta name = "x" >)" << true << "x";
        QTest::newRow("any case") << "content" << R"(<META CONTENT="Up">)" << true << "Up";
        QTest::newRow("line break inside") << "content" << "<meta content=\"a\nb\">" << true << "a\nb";
        QTest::newRow("unquoted not found") << "content" << "<meta content=Blue>" << false << "";
        QTest::newRow("empty value") << "property" << R"(<meta property="">)" << true << "";
        // '-' is not a word character, so a boundary falls before "name" in data-name and that
        // earlier match wins.
        QTest::newRow("hyphenated longer name wins when first") << "name" << R"(<meta data-name="first" name="second">)"
                                                                 << true << "first";
        QTest::newRow("entities kept") << "content" << R"(<meta content="A &amp; B">)" << true << "A &amp; B";
        QTest::newRow("metacharacters escaped") << "a.b" << R"(<x axb="no" a.b="yes">)" << true << "yes";
        QTest::newRow("absent") << "content" << R"(<meta name="x">)" << false << "";
        // The double quote never closes, so no match can start there; the single-quoted value
        // after it is found instead.
        QTest::newRow("a quote never closed gives way to a later one")
            << "content" << "<meta content=\"open content='Closed'>" << true << "Closed";
        // 20,000 unquoted values must each be passed over before the quoted one at the end is
        // reached.
        QTest::newRow("thousands of values without quotes")
            << "content" << "<meta " + QString("content=x ").repeated(20'000) + "content=\"last\">" << true << "last";
        // "name" inside "surname" has no word boundary before it.
        QTest::newRow("no boundary inside a word") << "name" << R"(<meta surname="no">)" << false << "";
        // The combining mark counts as a word character, so "name" right after it has no boundary,
        // and the later attribute is the one found.
        QTest::newRow("after a combining mark is no boundary")
            << "name" << QString::fromUtf8("<meta e\u0301name=\"no\" name=\"yes\">") << true << "yes";
        // The ideographic space and the no-break space count as white space on either side of '='.
        QTest::newRow("white space of any kind round equals")
            << "name" << QString::fromUtf8("<meta name\u3000=\u00a0\"wide\">") << true << "wide";
    }
    void readsQuotedAttributes()
    {
        QFETCH(QString, name);
        QFETCH(QString, tag);
        QFETCH(bool, found);
        QFETCH(QString, value);
        // nullopt means not found. The value is compared only for rows that expect a match.
        const std::optional<QString> result = ArtworkService::htmlAttribute(name, tag);
        QCOMPARE(result.has_value(), found);
        if (found)
            QCOMPARE(*result, value);
    }

    void findsTheRedirectTarget_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // empty: nothing
        // The q value is percent-decoded and ends at the '&' that starts the next parameter.
        QTest::newRow("percent-encoded target")
            << "Blue Train | https://www.google.com/url?q=https%3A%2F%2Fexample.org%2Falbum%3Fid%3D7&sa=U | x"
            << "https://example.org/album?id=7";
        // Plain, unencoded targets are taken as they are, and a country domain of the search host
        // is accepted.
        QTest::newRow("plain target, other country")
            << "https://www.google.co.uk/url?q=http://example.org/page&sa=t" << "http://example.org/page";
        QTest::newRow("any case") << "HTTPS://WWW.GOOGLE.COM/URL?Q=https://example.org/a" << "https://example.org/a";
        // A '|' ends the target, as it separates the context's pieces.
        QTest::newRow("ends at a bar") << "https://www.google.com/url?q=https://example.org/b|next" << "https://example.org/b";
        QTest::newRow("first of two") << "https://www.google.com/url?q=https://one.example/ https://www.google.com/url?q=https://two.example/"
                                      << "https://one.example/";
        // A percent sign not followed by two hex digits makes the link give no target at all.
        QTest::newRow("invalid percent sequence kept") << "https://www.google.com/url?q=https://example.org/100%zz"
                                                       << "";
        // Only http and https targets are accepted.
        QTest::newRow("ftp target") << "https://www.google.com/url?q=ftp%3A%2F%2Fexample.org%2Ffile" << "";
        QTest::newRow("not the search host") << "https://www.example.com/url?q=https://example.org/" << "";
        // The link must use https as well as the search host; plain http gives nothing.
        QTest::newRow("plain http search link") << "http://www.google.com/url?q=https://example.org/" << "";
        QTest::newRow("no link") << "Blue Train | John Coltrane" << "";
    }
    void findsTheRedirectTarget()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<QUrl> target = ArtworkService::googleResultTarget(text);
        if (expected.isEmpty()) {
            // On failure, the message shows the target that was wrongly found.
            QVERIFY2(!target, qPrintable(target ? target->toString() : QString()));
        } else {
            QVERIFY(target);
            QCOMPARE(*target, QUrl(expected));
        }
    }

    void readsPageTexts_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("title and og:title differing in case")
            << R"(<html><head><title>Blue Train</title><meta property="og:title" content="BLUE TRAIN"></head></html>)"
            << "Blue Train";
        // The first tag's empty property shadows its name, and the second's property og:x is not
        // whitelisted, so only the third tag's content counts.
        QTest::newRow("property wins over name, even empty")
            << R"(<meta property="" name="description" content="never"><meta property="og:x" name="description" content="nor this">)"
               R"(<meta name="description" content="Hard bop, 1957">)"
            << "Hard bop, 1957";
        QTest::newRow("unquoted content contributes nothing")
            << R"(<meta name="description" content=Unquoted><meta name="twitter:description" content="Quoted">)"
            << "Quoted";
        QTest::newRow("keys in any case, empty content skipped")
            << R"(<meta NAME="OG:Description" content="A"><meta name="twitter:title" content=""><meta name="keywords" content="no">)"
            << "A";
        // The class attribute is allowed because "<p" is followed by a word boundary. Only the
        // 30-character paragraph is long enough.
        QTest::newRow("paragraph boundary 29/30")
            << "<p>" + QString(29, u'a') + "</p><p class=\"x\">" + QString(30, u'b') + "</p>"
            << QString(30, u'b');
        // The fifth paragraph is long enough but lies past the first four, and the four before it
        // are too short.
        QTest::newRow("only the first four paragraphs")
            << "<p>one</p><p>two</p><P>three</P><p>four</p><p>" + QString(40, u'x') + "</p>" << "";
        QTest::newRow("tags become spaces, entities and white space cleaned")
            << "<p>The <b>Blue</b>\n\nTrain &amp; other   sessions from 1957</p>"
            << "The Blue Train & other sessions from 1957";
        QTest::newRow("length counts before entities are decoded")
            << "<p>&amp;&amp;&amp;&amp;&amp;&amp;</p>" << "&&&&&&";
        QTest::newRow("title across lines with attributes")
            << "<TITLE lang=\"en\">\n  Blue\tTrain  \n</TITLE>" << "Blue Train";
        QTest::newRow("nothing usable") << "<html><body><div>Hi</div></body></html>" << "";

        // Unclosed tags: a tag without ">" runs to the next ">", a paragraph
        // to the next "</p>"; when none comes, nothing after it counts.
        const QString longText = QStringLiteral("Recorded at Van Gelder Studio in 1957");
        // Tens of thousands of paragraphs with no close must not stop the earlier texts being
        // read.
        QTest::newRow("20,000 unclosed paragraphs after the texts")
            << "<title>T</title><p>" + longText + "</p>" + QString("<p>x").repeated(20'000) << "T | " + longText;
        QTest::newRow("20,000 meta tags without > after the texts")
            << R"(<title>T</title><meta name="description" content="D">)" + QString("<meta ").repeated(20'000)
            << "T | D";
        QTest::newRow("an unclosed paragraph runs to the next close")
            << "<p>open <p>" + longText + "</p>" << "open " + longText;
        // The first "<p>" never meets "</p>", so neither paragraph is matched.
        QTest::newRow("an unclosed paragraph hides every later one")
            << "<p>" + longText + "<p>" + longText << "";
        QTest::newRow("a meta tag without > runs to the next >")
            << R"(<meta name="description" content="Lost bracket"<title>T</title>)" << "T | Lost bracket";
        // With no "</title>" there is no title, but the paragraph after it is still read.
        QTest::newRow("a title never closed") << "<title>Open" + QString("<title>").repeated(2'000) + "<p>" + longText + "</p>"
                                              << longText;
        QTest::newRow("a title without >") << "<title" << "";
        // "<b" has no ">" before "</p>", so the tag pattern leaves it as text.
        QTest::newRow("markup never closed stays text")
            << "<p>" + longText + " <b and more</p>" << longText + " <b and more";
        QTest::newRow("empty markup stays text") << "<p>" + longText + " <> <i>x</i></p>" << longText + " <> x";
        // "<pre" and "<metadata" fail the word boundary after "p" and "meta", so neither counts.
        QTest::newRow("tag names need a word boundary")
            << "<pre>" + longText + "</p><metadata content=\"x\" name=\"description\">" << "";
    }
    void readsPageTexts()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(ArtworkService::pageMetadata(html), expected);
    }

    void keepsAtMostEightPiecesInOrder()
    {
        QString html = QStringLiteral("<title>T</title>");
        for (int i = 0; i < 5; ++i)
            html += QStringLiteral("<meta name=\"description\" content=\"meta %1\">").arg(i);
        for (int i = 0; i < 4; ++i)
            html += QStringLiteral("<p>paragraph number %1 that is long enough to keep</p>").arg(i);
        // Here 1 title, 5 metas and 4 paragraphs make 10 pieces, cut to 8. Index 0 is "T", indices
        // 1–5 are meta 0–4, and 6–7 are paragraphs 0 and 1.
        const QStringList pieces = ArtworkService::pageMetadata(html).split(QStringLiteral(" | "));
        QCOMPARE(pieces.size(), 8);
        QCOMPARE(pieces.first(), QStringLiteral("T"));
        QCOMPARE(pieces.at(5), QStringLiteral("meta 4"));
        QCOMPARE(pieces.at(7), QStringLiteral("paragraph number 1 that is long enough to keep"));
    }

    void graphemesCountAsOneCharacter()
    {
        // 29 letters plus one emoji made of several code points: 30 characters.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // 28 letters plus the emoji make 29 characters, which is below 30. Counting code units
        // instead would already exceed 30.
        QCOMPARE(ArtworkService::pageMetadata("<p>" + QString(28, u'a') + family + "</p>"), QString());
        QCOMPARE(ArtworkService::pageMetadata("<p>" + QString(29, u'a') + family + "</p>"),
                 QString(29, u'a') + family);
    }

    void readsDrawnCoverText_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("png") << QByteArray("PNG");
        QTest::newRow("jpeg") << QByteArray("JPEG");
        // Each format is encoded and read back, so lossy JPEG and WEBP must still recognise
        // cleanly.
        QTest::newRow("webp") << QByteArray("WEBP");
    }
    void readsDrawnCoverText()
    {
        QFETCH(QByteArray, format);
        const QByteArray cover = coverWithText({QStringLiteral("MIDNIGHT"), QStringLiteral("ORCHARD")}, format.constData());
        QVERIFY(!cover.isEmpty());
        // Lines come back in order from top to bottom.
        QCOMPARE(ArtworkService::recognisedText(cover), QStringList({"MIDNIGHT", "ORCHARD"}));
        // An empty context gives just the cover text piece, with no leading separator. A non-empty
        // one is joined with " | ".
        QCOMPARE(ArtworkService::enrichedMetadataContext(QString(), cover),
                 QStringLiteral("Cover text: MIDNIGHT | ORCHARD"));
        QCOMPARE(ArtworkService::enrichedMetadataContext(QStringLiteral("alt text | query"), cover),
                 QStringLiteral("alt text | query | Cover text: MIDNIGHT | ORCHARD"));
    }

    // Tesseract missing, or lacking a function: nothing is read on the
    // cover, as for a cover without text, and nothing of the library is
    // called (its stand-in ends the process on any call); the source page
    // is still read. Each row runs in a child of this test, which opens
    // Tesseract from the stand-in.
    void withoutTesseract_data()
    {
        // The rows carry the standIn column fetched below.
        LazyStandIns::addRows();
    }

    void withoutTesseract()
    {
        QFETCH(QByteArray, standIn);
        // In the parent, the row reruns in a child process, limited by
        // WorkCaps::toolStarts(10).ms(), and passes when the child does. Everything below runs
        // only in the child.
        if (!LazyStandIns::inChild()) {
            QVERIFY(LazyStandIns::passesInChild(LazyStandIns::tesseract, standIn, WorkCaps::toolStarts(10).ms()));
            return;
        }
        const QByteArray cover = coverWithText({QStringLiteral("MIDNIGHT")});
        QCOMPARE(ArtworkService::recognisedText(cover), QStringList());
        LoopbackServer server;
        server.on("/p", LoopbackServer::text("<title>Orchard Records</title>"));
        const QString context = contextLinkingTo(server.url("/p"));
        // Even with no recognition, the page behind the redirect link is still fetched and
        // appended.
        QCOMPARE(ArtworkService::enrichedMetadataContext(context, cover), context + " | Source page: Orchard Records");
        // and from other threads, each of which would start an engine of its own
        const QList<QStringList> read = QtConcurrent::blockingMapped(QList<QByteArray>{cover, cover},
                                                                     ArtworkService::recognisedText);
        QCOMPARE(read, (QList<QStringList>{{}, {}}));
    }

    void leavesTheContextAloneWithoutOtherSources()
    {
        const QString context = QStringLiteral("Blue Train | John Coltrane | https://example.org/cover.jpg");
        // This context has no redirect link, so nothing is fetched. A blank cover, bytes that are
        // no image, and an empty context with no cover all leave it as given.
        QCOMPARE(ArtworkService::enrichedMetadataContext(context, blankCover()), context);
        QCOMPARE(ArtworkService::enrichedMetadataContext(context, QByteArray("not an image")), context);
        QCOMPARE(ArtworkService::enrichedMetadataContext(QString(), QByteArray()), QString());
    }

    void addsTheSourcePage()
    {
        LoopbackServer server;
        server.on("/album/blue-train", LoopbackServer::text(
            "<html><head><title>Blue Train - John Coltrane</title>"
            "<meta property=\"og:description\" content=\"Album by John Coltrane &amp; friends, 1957\">"
            "</head><body><p>Short.</p><p>Recorded at Van Gelder Studio in Hackensack.</p></body></html>"));
        const QString context = contextLinkingTo(server.url("/album/blue-train"));
        // The og:description entity is decoded, and "Short." falls under the 30-character
        // threshold.
        QCOMPARE(ArtworkService::enrichedMetadataContext(context, blankCover()),
                 context + " | Source page: Blue Train - John Coltrane | Album by John Coltrane & friends, 1957"
                           " | Recorded at Van Gelder Studio in Hackensack.");
        // Exactly one request reaches the page, and it carries a non-empty User-Agent header.
        QCOMPARE(server.count("/album/blue-train"), 1);
        QVERIFY(!server.requests().first().header("User-Agent").isEmpty());
    }

    void coverTextComesBeforeTheSourcePage()
    {
        LoopbackServer server;
        server.on("/p", LoopbackServer::text("<title>Orchard Records</title>"));
        const QString context = contextLinkingTo(server.url("/p"));
        // Cover text comes before the source page in the joined context.
        QCOMPARE(ArtworkService::enrichedMetadataContext(context, coverWithText({QStringLiteral("MIDNIGHT")})),
                 context + " | Cover text: MIDNIGHT | Source page: Orchard Records");
    }

    void dropsTheSourcePageWhenItGivesNothing_data()
    {
        QTest::addColumn<LoopbackServer::Response>("answer");
        QTest::newRow("not found") << LoopbackServer::status(404, "<title>Missing</title>");
        // A body that is not valid UTF-8 is dropped, not read loosely.
        QTest::newRow("not utf-8") << LoopbackServer::text("<title>Caf\xe9</title>");
        QTest::newRow("no usable text") << LoopbackServer::text("<html><body><div>x</div></body></html>");
        QTest::newRow("empty") << LoopbackServer::text("");
        // The body exceeds 8,000,000 bytes, so the whole page is dropped, not just cut.
        QTest::newRow("larger than the download limit")
            << LoopbackServer::text("<title>Huge</title>" + QByteArray(8'000'001, ' '));
    }
    void dropsTheSourcePageWhenItGivesNothing()
    {
        QFETCH(LoopbackServer::Response, answer);
        LoopbackServer server;
        server.on("/p", answer);
        const QString context = contextLinkingTo(server.url("/p"));
        QCOMPARE(ArtworkService::enrichedMetadataContext(context, QByteArray()), context);
        // The page must have been requested; the assertion also accepts more than one request.
        QVERIFY(server.count("/p") >= 1);
    }

    void readsOnlyTheHeadOfALongPage_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QString>("expected");
        const QByteArray head = "<title>Long page</title><p>";
        // "é" is two bytes: cut in the middle it makes the head invalid UTF-8.
        QTest::newRow("head of 2,000,000 bytes")
            << QByteArray(2'000'000 - head.size(), 'a') + "<p>Past the limit and never read at all</p>"
            << "Source page: Long page";
        // One byte less of filler puts the two-byte character's first byte at byte 2,000,000 and
        // its second past the limit. The read head is then invalid UTF-8, and the context stays
        // unchanged.
        QTest::newRow("character cut at the limit")
            << QByteArray(2'000'000 - head.size() - 1, 'a') + "\xc3\xa9" + QByteArray(10, 'b') << "";
    }
    void readsOnlyTheHeadOfALongPage()
    {
        QFETCH(QByteArray, tail);
        QFETCH(QString, expected);
        LoopbackServer server;
        server.on("/p", LoopbackServer::text("<title>Long page</title><p>" + tail));
        const QString context = contextLinkingTo(server.url("/p"));
        const QString result = ArtworkService::enrichedMetadataContext(context, QByteArray());
        QCOMPARE(result, expected.isEmpty() ? context : context + " | " + expected);
    }

    void fetchesOnlyPublicAddresses()
    {
        LoopbackServer server;
        server.on("/p", LoopbackServer::text("<title>Private</title>"));
        // Loopback is forbidden after the server has started, so the address check alone must stop
        // the fetch.
        PublicAddress::setLoopbackAllowedForTesting(false);
        const QString context = contextLinkingTo(server.url("/p"));
        QCOMPARE(ArtworkService::enrichedMetadataContext(context, QByteArray()), context);
        // count() with no path counts every request, so none reached the server.
        QCOMPARE(server.count(), 0);
    }

    void refusesARedirectToARefusedAddress()
    {
        // The check before the request passes; by the redirect the host is no
        // longer allowed, so the second connection must be refused.
        LoopbackServer server;
        server.on("/start", LoopbackServer::redirect("/p"));
        server.on("/p", LoopbackServer::text("<title>Private</title>"));
        // The handler forbids loopback while the first request is served and returns nullopt. The
        // /start route still answers with its redirect, since /start is expected to be counted
        // once.
        server.setHandler([](const LoopbackServer::Request &) -> std::optional<LoopbackServer::Response> {
            PublicAddress::setLoopbackAllowedForTesting(false);
            return std::nullopt;
        });
        const QString context = contextLinkingTo(server.url("/start"));
        QCOMPARE(ArtworkService::enrichedMetadataContext(context, QByteArray()), context);
        QCOMPARE(server.count("/start"), 1);
        QCOMPARE(server.count("/p"), 0);
    }

    // The page texts follow the patterns "<title[^>]*>(.*?)</title>",
    // "<meta\\b[^>]*>", "<p\\b[^>]*>(.*?)</p>", "<[^>]+>" and the quoted
    // attribute pattern; random pages made of their pieces read the same
    // through the patterns themselves.
    void pageTextsFollowThePatterns()
    {
        const QStringList fragments{
            "<p>", "</p>", "<P class='a'>", "<pre>", "<p\u0301>", "<title>", "</title>", "<TITLE x=\"1\">", "</TITLE>",
            "<meta ", "<META\n", "<metadata ", "name=\"description\" ", "property=\"og:title\" ", "property='' ",
            "content=\"", "content='", "content = \"A &amp; B\"", "\"", "'", ">", "<", "<>", "<b>", " ", "\n\u00a0",
            "Blue Train", "e\u0301", "\U0001F3B5", "a paragraph of more than thirty characters ", "&lt;", "=",
            "data-name=\"d\" ", "twitter:description"};
        // A fixed seed gives the same 3000 pages on every run, so a failure can be reproduced.
        QRandomGenerator random(20'240'611);
        for (int page = 0; page < 3000; ++page) {
            QString html;
            // Each page has between 1 and 40 fragments.
            const int count = 1 + int(random.bounded(40));
            for (int i = 0; i < count; ++i)
                html += fragments.at(random.bounded(int(fragments.size())));
            QCOMPARE(ArtworkService::pageMetadata(html), patternPageMetadata(html));
            // The attribute reader is also compared with the pattern over the whole random page,
            // tags and all.
            for (const QString &name : {QStringLiteral("content"), QStringLiteral("name"), QStringLiteral("property")})
                QCOMPARE(ArtworkService::htmlAttribute(name, html), patternAttribute(name, html));
        }
    }

    // Word characters and white space are the pattern helper's, for every
    // character: a boundary before the name, white space before "=".
    void attributeRulesKnowEveryCharacter()
    {
        // Every code point from 1 to 0x10FFFF is tried in two places.
        for (char32_t c = 1; c <= 0x10FFFF; ++c) {
            // Surrogates cannot stand alone as a code point, so they are skipped.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            // Setting c here means the body runs for 0xE0000 itself, and the loop continues from
            // 0xE0001.
            if (c > 0x3FFFF && c < 0xE0000)
                c = 0xE0000;  // unassigned planes
            const QString character = QString::fromUcs4(&c, 1);
            // A character before the name tests the word boundary. One between the name and '='
            // tests what counts as white space.
            const QString before = character + QStringLiteral("name=\"v\"");
            const QString between = QStringLiteral("name") + character + QStringLiteral("=\"v\"");
            if (ArtworkService::htmlAttribute("name", before) != patternAttribute("name", before)
                || ArtworkService::htmlAttribute("name", between) != patternAttribute("name", between))
                QFAIL(qPrintable(QStringLiteral("differs at U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'))));
        }
    }

    // Text recognition starts no threads of its own: several searches share
    // the machine.
    void recognitionStartsNoThreads()
    {
        const QByteArray cover = coverWithText({QStringLiteral("LONELY")});
        int before = -1;
        int after = -1;
        QStringList lines;
        // Both counts are taken in the same thread, just before and after recognition, so any
        // thread left running by recognisedText would raise the second.
        std::thread worker([&] {
            before = threadCount();
            lines = ArtworkService::recognisedText(cover);
            after = threadCount();
        });
        worker.join();
        QCOMPARE(lines, QStringList{QStringLiteral("LONELY")});
        // A count of zero would mean /proc gave nothing, which would let the equality pass
        // vacuously.
        QVERIFY(before > 0);
        QCOMPARE(after, before);
    }

    void judgesAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPublic");
        QTest::newRow("public v4") << "93.184.216.34" << true;
        QTest::newRow("public v6") << "2606:2800:220:1:248:1893:25c8:1946" << true;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("loopback range") << "127.45.0.9" << false;
        QTest::newRow("v6 loopback") << "::1" << false;
        QTest::newRow("this network") << "0.0.0.0" << false;
        QTest::newRow("10/8") << "10.1.2.3" << false;
        QTest::newRow("172.16/12") << "172.31.255.1" << false;
        // This address lies just past the 172.16/12 private block, so it is public.
        QTest::newRow("172.32 is public") << "172.32.0.1" << true;
        QTest::newRow("192.168/16") << "192.168.1.1" << false;
        QTest::newRow("carrier NAT") << "100.64.0.1" << false;
        QTest::newRow("link-local") << "169.254.169.254" << false;
        QTest::newRow("multicast") << "224.0.0.251" << false;
        QTest::newRow("broadcast") << "255.255.255.255" << false;
        QTest::newRow("v6 unique local") << "fd00::1" << false;
        QTest::newRow("v6 link-local") << "fe80::1" << false;
        QTest::newRow("v6 multicast") << "ff02::1" << false;
        QTest::newRow("v6 unspecified") << "::" << false;
        QTest::newRow("v6 site-local") << "fec0::1" << false;
        // The top of the site-local block is still refused.
        QTest::newRow("v6 site-local, top of the range") << "feff:ffff::1" << false;
        QTest::newRow("v4-mapped private") << "::ffff:192.168.0.1" << false;
        QTest::newRow("v4-mapped loopback") << "::ffff:127.0.0.1" << false;
        QTest::newRow("v4-mapped public") << "::ffff:93.184.216.34" << true;
        // The deprecated IPv4-compatible form ::a.b.c.d, whatever it carries.
        QTest::newRow("v4-compatible private") << "::192.168.0.1" << false;
        QTest::newRow("v4-compatible 10/8") << "::10.0.0.1" << false;
        QTest::newRow("v4-compatible loopback") << "::127.0.0.1" << false;
        QTest::newRow("v4-compatible link-local") << "::169.254.169.254" << false;
        QTest::newRow("v4-compatible public") << "::93.184.216.34" << false;
        // IPv6 forms that carry an IPv4 address are judged by it.
        QTest::newRow("NAT64 of loopback") << "64:ff9b::7f00:1" << false;
        QTest::newRow("NAT64 of a private address") << "64:ff9b::10.0.0.1" << false;
        QTest::newRow("NAT64 of link-local") << "64:ff9b::169.254.169.254" << false;
        QTest::newRow("NAT64 of a public address") << "64:ff9b::93.184.216.34" << true;
        QTest::newRow("v4-translated private") << "::ffff:0:192.168.1.1" << false;
        QTest::newRow("v4-translated public") << "::ffff:0:93.184.216.34" << true;
        QTest::newRow("6to4 of a private address") << "2002:c0a8:101::1" << false;
        QTest::newRow("6to4 of loopback") << "2002:7f00:1::1" << false;
        QTest::newRow("6to4 of a public address") << "2002:5db8:d822::1" << true;
        // Teredo: server 65.54.227.120, client inverted in the last 32 bits.
        QTest::newRow("Teredo to a private client") << "2001:0:4136:e378:8000:63bf:f5ff:fffe" << false;
        QTest::newRow("Teredo to a loopback client") << "2001:0:4136:e378:8000:63bf:80ff:fffe" << false;
        QTest::newRow("Teredo to a public client") << "2001:0:4136:e378:8000:63bf:a247:27dd" << true;
        QTest::newRow("Teredo through a private server") << "2001:0:c0a8:101:8000:63bf:a247:27dd" << false;
    }
    void judgesAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPublic);
        // With loopback forbidden, the loopback rows are judged as they would be outside tests.
        PublicAddress::setLoopbackAllowedForTesting(false);
        QCOMPARE(PublicAddress::isPublic(QHostAddress(address)), isPublic);
    }

    void eachThreadHasItsOwnRecogniser()
    {
        const QByteArray cover = coverWithText({QStringLiteral("PARALLEL")});
        QList<QFuture<QStringList>> runs;
        // Three recognitions run at once in the global thread pool, and each must read the cover
        // on its own.
        for (int i = 0; i < 3; ++i)
            runs.append(QtConcurrent::run([cover] { return ArtworkService::recognisedText(cover); }));
        for (auto &run : runs)
            QCOMPARE(run.result(), QStringList{QStringLiteral("PARALLEL")});
    }
};

int main(int argc, char **argv)
{
    // A row run in a child of its own opens a library from a stand-in before
    // anything asks for it.
    LazyStandIns::Arguments arguments(argc, argv);
    // QApplication is built from the arguments after LazyStandIns::Arguments has handled them, and
    // it is in place before any test draws text with QPainter.
    QApplication app(arguments.count(), arguments.values());
    ImageContextTest test;
    // qExec receives the same filtered arguments, so QTest's own options still work.
    return QTest::qExec(&test, arguments.count(), arguments.values());
}
#include "tst_imagecontext.moc"
