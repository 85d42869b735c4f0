#pragma once

#include <QQuickImageProvider>
#include <QStringList>

// Symbols: "image://symbol/<name>/<colour>" where <name> is a symbol name such
// as "arrow.down" and <colour> is a colour in hexadecimal without the "#"
// (rrggbb or aarrggbb). The picture is one of our own SVGs, painted in that
// colour at the requested size.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The resource path of a symbol's drawing, empty when there is none.
    static QString resourcePath(const QString &name);
    static QStringList knownSymbols();
};

// Soft shadows: "image://shadow/<corner radius>/<blur radius>" gives a
// nine-patch picture of a blurred black rounded rectangle; its borders are the
// blur radius plus the corner radius on every side. With a third part, one
// piece of it: "topLeft", "topRight", "bottomLeft" or "bottomRight" (a
// quarter of the picture: the corner, and the side as far as the blur has
// settled, half of the blur radius further than the border), or "top",
// "bottom", "left" or "right" (a short stretch of that side from its middle,
// even along the side, to be stretched along it).
class ShadowImageProvider : public QQuickImageProvider {
public:
    ShadowImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
