#pragma once

class QQmlEngine;

namespace Views {
// Once per process, after the application object exists and before the first
// QML engine: the view resources, the QML types of the "Tunelarch" module
// and the bundled fonts (made the default font).
void initialise();
// The same in two steps: the resources and types, which the first QML
// engine needs to load the window, then the fonts, which it needs before it
// builds the window (the application reads them while the engine loads).
void registerTypes();
void loadFonts();
// Per engine: the image providers (symbols, shadows, covers, the logo).
void install(QQmlEngine &engine);

inline constexpr const char *textFamily = "Inter";
inline constexpr const char *monospacedFamily = "JetBrains Mono";
}
