// Reading a source page's texts (title, description meta tags, the first
// paragraphs) from pages of 2,000,000 bytes, the most a page is read for:
// pages full of unclosed tags and a well-formed one.
//
//     ./build/bench/bench_pagetext [runs=5]
//
// Prints the median and the slowest of the runs for each page.

#include "sources/ImageContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype pageBytes = 2'000'000;

// `head`, then `unit` repeated `count` times, then filler text up to 2 MB.
QString page(const QString &head, const QString &unit, int count)
{
    QString html = head;
    for (int i = 0; i < count; ++i)
        html += unit;
    const QString filler = QStringLiteral("Plain words of a long page body. ");
    while (html.size() + filler.size() <= pageBytes)
        html += filler;
    return html;
}

// An ordinary 2 MB page: head with title and meta tags, then many result
// blocks with links, images, paragraphs and inline markup.
QString wellFormedPage()
{
    QString html = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Blue Train - John Coltrane</title>"
        "<meta name=\"viewport\" content=\"width=device-width\">"
        "<meta property=\"og:title\" content=\"Blue Train\">"
        "<meta property=\"og:description\" content=\"Album by John Coltrane, 1957\">"
        "<meta name=\"description\" content=\"Hard bop recorded at Van Gelder Studio\"></head><body>");
    const QString block = QStringLiteral(
        "<div class=\"result\"><a href=\"https://example.org/album/%1\"><img src=\"/i/%1.jpg\" alt=\"Cover %1\"></a>"
        "<p>Track %1 of the <b>reissue</b>, with notes &amp; photographs from the session.</p>"
        "<span data-id=\"%1\">More &gt;</span></div>\n");
    for (int i = 0; html.size() < pageBytes - 400; ++i)
        html += block.arg(i);
    html += QStringLiteral("</body></html>");
    return html;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString head = QStringLiteral("<title>T</title><meta name=\"description\" content=\"D\">");
    const QList<QPair<const char *, QString>> pages{
        {"20,000 unclosed <p>", page(head, QStringLiteral("<p>x "), 20'000)},
        {"20,000 <meta without >", page(head, QStringLiteral("<meta name=\"a\" "), 20'000)},
        {"20,000 unclosed <title", page(QString(), QStringLiteral("<title "), 20'000)},
        {"one paragraph with 20,000 unclosed <", page(QStringLiteral("<p>"), QStringLiteral("< a "), 20'000) + "</p>"},
        {"one meta tag with 20,000 unquoted values",
         page(QStringLiteral("<meta "), QStringLiteral("content=x name = "), 20'000) + ">"},
        {"well-formed page", wellFormedPage()},
    };
    for (const auto &[name, html] : pages) {
        std::vector<double> times;
        QString result;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            result = ArtworkService::pageMetadata(html);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(times.begin(), times.end());
        std::printf("%-42s %7lld chars  median %7.1f ms  slowest %7.1f ms  -> \"%s\"\n", name,
                    static_cast<long long>(html.size()), times[times.size() / 2], times.back(),
                    qPrintable(result.left(60)));
    }
    return 0;
}
