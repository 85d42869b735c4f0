#include "views/ImageProviders.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QtMath>

#include <vector>

namespace {
const QString symbolFolder = QStringLiteral(":/Tunelarch/symbols");
}

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString SymbolImageProvider::resourcePath(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QString path = symbolFolder + QLatin1Char('/') + name + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

QStringList SymbolImageProvider::knownSymbols()
{
    QStringList names;
    const auto files = QDir(symbolFolder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        names << file.chopped(4);
    return names;
}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const int slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor colour(QLatin1Char('#') + (slash < 0 ? QStringLiteral("000000") : id.mid(slash + 1)));
    const QString path = resourcePath(name);
    if (path.isEmpty()) {
        qWarning("Unknown symbol \"%s\"", qPrintable(name));
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());

    // A drawing may punch holes into its shape: the group "cutout" is drawn
    // after the group "shape" and clears what it covers.
    const bool punched = svg.contains("id=\"cutout\"");
    QByteArray shapeOnly = svg;
    shapeOnly.replace("<g id=\"cutout\"", "<g id=\"cutout\" display=\"none\"");
    QByteArray cutoutOnly = svg;
    cutoutOnly.replace("<g id=\"shape\"", "<g id=\"shape\" display=\"none\"");

    QSvgRenderer renderer(punched ? shapeOnly : svg);
    const QSize natural = renderer.defaultSize().isValid() ? renderer.defaultSize() : QSize(24, 24);
    QSize target = requestedSize;
    if (target.width() <= 0 && target.height() <= 0)
        target = natural;
    else if (target.width() <= 0)
        target.setWidth(qMax(1, target.height() * natural.width() / natural.height()));
    else if (target.height() <= 0)
        target.setHeight(qMax(1, target.width() * natural.height() / natural.width()));

    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(colour.alphaF());
        renderer.render(&painter);
        if (punched) {
            QSvgRenderer cutout(cutoutOnly);
            painter.setOpacity(1.0);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            cutout.render(&painter);
        }
    }
    if (size)
        *size = image.size();
    return image;
}

ShadowImageProvider::ShadowImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

namespace {
// The top-left quarter of `alpha` (`side` by `side` values row after row,
// `side` even) under a Gaussian blur, what lies beyond the edges counting as
// clear: `half` by `half` values. The blur is separable, so it runs along the
// rows, then down the columns; only the rows and columns that reach into the
// quarter are blurred.
std::vector<float> blurredQuarter(const std::vector<float> &alpha, int side, double sigma)
{
    const int half = side / 2;
    const int reach = qMax(1, int(std::ceil(sigma * 3)));
    std::vector<float> kernel(2 * reach + 1);
    float sum = 0;
    for (int i = -reach; i <= reach; ++i)
        sum += kernel[i + reach] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
    for (float &k : kernel)
        k /= sum;

    // Along the rows, for every row a column of the quarter reaches. Each
    // step of the kernel is added to a whole row at a time, in the same
    // order for every value.
    const int rows = qMin(side, half + reach);
    std::vector<float> across(size_t(rows) * half, 0.0f);
    for (int y = 0; y < rows; ++y) {
        const float *row = alpha.data() + size_t(y) * side;
        float *target = across.data() + size_t(y) * half;
        for (int i = -reach; i <= reach; ++i) {
            const float k = kernel[i + reach];
            for (int x = qMax(0, -i); x < qMin(half, side - i); ++x)
                target[x] += k * row[x + i];
        }
    }
    // Down the columns.
    std::vector<float> out(size_t(half) * half, 0.0f);
    for (int y = 0; y < half; ++y) {
        float *target = out.data() + size_t(y) * half;
        for (int i = qMax(-reach, -y); i <= qMin(reach, rows - 1 - y); ++i) {
            const float k = kernel[i + reach];
            const float *row = across.data() + size_t(y + i) * half;
            for (int x = 0; x < half; ++x)
                target[x] += k * row[x];
        }
    }
    return out;
}

// The whole nine-patch picture of a shadow.
QImage shadowPicture(int corner, int blur)
{
    // The straight middle is long enough for the blur to settle, so that the
    // stretched part of the picture is even; it is of even length, so that
    // the picture splits into four equal quarters.
    const int middle = qMax(2, 3 * blur + (3 * blur) % 2);
    const int side = 2 * (corner + blur) + middle;
    const int half = side / 2;
    QImage shape(side, side, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(blur, blur, 2 * corner + middle, 2 * corner + middle), corner, corner);
        painter.fillPath(path, Qt::black);
    }
    std::vector<float> alpha(size_t(side) * side);
    for (int y = 0; y < side; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < side; ++x)
            alpha[size_t(y) * side + x] = qAlpha(line[x]) / 255.0f;
    }
    // A shadow radius reaches about two standard deviations. The shape is
    // the same mirrored about either middle line, and so is its blur: one
    // quarter is worked out and the others are its mirror images.
    const std::vector<float> quarter = blur > 0 ? blurredQuarter(alpha, side, blur / 2.0) : std::vector<float>();
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int qy = qMin(y, side - 1 - y);
        for (int x = 0; x < side; ++x) {
            const float value = blur > 0 ? quarter[size_t(qy) * half + qMin(x, side - 1 - x)] : alpha[size_t(y) * side + x];
            line[x] = qRgba(0, 0, 0, qBound(0, qRound(value * 255), 255));
        }
    }
    return image;
}

// The picture of each shadow, made once: a shadow is asked for piece by
// piece, and every window asks for the same ones.
QImage cachedShadowPicture(int corner, int blur)
{
    static QMutex mutex;
    static QHash<QPair<int, int>, QImage> pictures;
    const QMutexLocker lock(&mutex);
    QImage &picture = pictures[qMakePair(corner, blur)];
    if (picture.isNull())
        picture = shadowPicture(corner, blur);
    return picture;
}

// One piece of the picture: a corner quarter whole, or a short stretch of
// a side from its middle, where the blur has settled and the shade is even
// along the side, to be stretched along it.
QImage shadowPiece(const QImage &picture, const QString &piece)
{
    const int half = picture.width() / 2;
    const int stretch = 8;
    const int middle = half - stretch / 2;
    struct Cut { const char *name; QRect rect; };
    const Cut cuts[] = {
        {"topLeft", QRect(0, 0, half, half)},          {"top", QRect(middle, 0, stretch, half)},
        {"topRight", QRect(half, 0, half, half)},      {"left", QRect(0, middle, half, stretch)},
        {"right", QRect(half, middle, half, stretch)}, {"bottomLeft", QRect(0, half, half, half)},
        {"bottom", QRect(middle, half, stretch, half)}, {"bottomRight", QRect(half, half, half, half)},
    };
    for (const Cut &cut : cuts)
        if (piece == QLatin1String(cut.name))
            return picture.copy(cut.rect);
    return {};
}
}

QImage ShadowImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    const int corner = parts.value(0).toInt();
    const int blur = parts.value(1).toInt();
    QImage image = cachedShadowPicture(corner, blur);
    if (parts.size() > 2) {
        image = shadowPiece(image, parts.at(2));
        if (image.isNull())
            qWarning("Unknown shadow piece \"%s\"", qPrintable(parts.at(2)));
    }
    if (size)
        *size = image.size();
    return image;
}
