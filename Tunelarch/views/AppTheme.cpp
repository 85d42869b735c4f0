/*
 * Builds each colour scheme's theme from fixed RGB values. It lets QML pick a theme by the
 * scheme's number or text, and blends a colour halfway into the surface beneath it for a disabled
 * look.
 */
#include "views/AppTheme.h"

namespace {
// rgb always gives opaque colours; black and white vary only the opacity, and the borders use them
// so that the surface shows through.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }
QColor black(double opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
}

AppTheme::AppTheme(QColor background, QColor backgroundEnd, QColor panel, QColor field, QColor text,
                   QColor muted, QColor border, QColor accent)
    : background(background), backgroundEnd(backgroundEnd), panel(panel), field(field), text(text),
      muted(muted), border(border), accent(accent)
{
}

AppTheme AppTheme::make(ColourSchemeChoice choice)
{
    // Any choice other than normal or green falls through to the last theme, which is also what
    // the dark fallbacks below reach.
    if (choice == ColourSchemeChoice::normal)
        return AppTheme(rgb(0.957, 0.949, 0.925), rgb(0.902, 0.918, 0.925), rgb(0.992, 0.988, 0.973),
                        rgb(0.902, 0.914, 0.918), rgb(0.09, 0.106, 0.118), rgb(0.345, 0.376, 0.396),
                        black(0.14), rgb(0.969, 0.545, 0.078));
    if (choice == ColourSchemeChoice::green)
        return AppTheme(rgb(0.067, 0.086, 0.071), rgb(0.102, 0.129, 0.106), rgb(0.161, 0.212, 0.169),
                        rgb(0.102, 0.129, 0.106), rgb(0.933, 0.945, 0.933), rgb(0.769, 0.796, 0.776),
                        white(0.14), rgb(1.0, 0.525, 0.039));
    return AppTheme(rgb(0.063, 0.075, 0.086), rgb(0.09, 0.106, 0.125), rgb(0.125, 0.145, 0.169),
                    rgb(0.09, 0.106, 0.125), rgb(0.961, 0.961, 0.953), rgb(0.682, 0.71, 0.737),
                    white(0.11), rgb(0.969, 0.545, 0.078));
}

QColor accentInk() { return rgb(0.1, 0.067, 0.043); }

QColor successGreen() { return rgb(0.204, 0.78, 0.349); }

AppTheme ThemeCatalogue::make(const QVariant &scheme) const
{
    // Text is matched by fromRawValue; unrecognised text gives the dark theme.
    if (scheme.typeId() == QMetaType::QString) {
        if (auto choice = fromRawValue<ColourSchemeChoice>(scheme.toString()))
            return AppTheme::make(*choice);
        return AppTheme::make(ColourSchemeChoice::dark);
    }
    // A number counts only when it equals one of the enumeration's values. A failed conversion or
    // any other number, for example 7, gives the dark theme.
    bool ok = false;
    const int value = scheme.toInt(&ok);
    for (auto choice : allCases<ColourSchemeChoice>())
        if (ok && int(choice) == value)
            return AppTheme::make(choice);
    return AppTheme::make(ColourSchemeChoice::dark);
}

QColor ThemeCatalogue::faded(const QColor &colour, const QColor &surface) const
{
    // A translucent colour is first laid on the surface, then faded.
    const float a = colour.alphaF() * 0.5f;
    return QColor::fromRgbF(colour.redF() * a + surface.redF() * (1 - a), colour.greenF() * a + surface.greenF() * (1 - a),
                            colour.blueF() * a + surface.blueF() * (1 - a), 1.0f);
}
