#pragma once

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QVariant>

#include "records/Records.h"

// The eight colours of one colour scheme. Every screen takes its colours from
// the theme of the current scheme; a theme is an immutable value.
struct AppTheme {
    Q_GADGET
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor backgroundEnd MEMBER backgroundEnd CONSTANT)
    Q_PROPERTY(QColor panel MEMBER panel CONSTANT)
    Q_PROPERTY(QColor field MEMBER field CONSTANT)
    Q_PROPERTY(QColor text MEMBER text CONSTANT)
    Q_PROPERTY(QColor muted MEMBER muted CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)

public:
    AppTheme() = default;
    AppTheme(QColor background, QColor backgroundEnd, QColor panel, QColor field, QColor text,
             QColor muted, QColor border, QColor accent);

    static AppTheme make(ColourSchemeChoice choice);

    QColor background;
    QColor backgroundEnd;
    QColor panel;
    QColor field;
    QColor text;
    QColor muted;
    QColor border;
    QColor accent;

    friend bool operator==(const AppTheme &, const AppTheme &) = default;
};
Q_DECLARE_METATYPE(AppTheme)

// The ink for text and symbols drawn on an accent fill; the same in every scheme.
QColor accentInk();
// The success green of check marks.
QColor successGreen();

// The QML face of the themes: `Themes.make(model.colourScheme)`.
class ThemeCatalogue : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor accentInk READ accentInkColour CONSTANT)
    Q_PROPERTY(QColor green READ greenColour CONSTANT)

public:
    using QObject::QObject;

    // Accepts a scheme as the enumeration's number or its text ("Normal",
    // "Dark", "Green"); anything else gives the dark theme, as the table does.
    Q_INVOKABLE AppTheme make(const QVariant &scheme) const;

    // The disabled look of a colour: halfway into the surface it sits on, opaque.
    Q_INVOKABLE QColor faded(const QColor &colour, const QColor &surface) const;

    QColor accentInkColour() const { return accentInk(); }
    QColor greenColour() const { return successGreen(); }
};
