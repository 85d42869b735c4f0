#pragma once

class QQmlEngine;

namespace Views {
// Once per process, after the application object exists and before the first
// QML engine: the view resources, the bundled fonts (made the default font)
// and the QML types of the "Tunelarch" module.
void initialise();
// Per engine: the image providers (symbols, shadows, covers, the logo).
void install(QQmlEngine &engine);

inline constexpr const char *textFamily = "Inter";
inline constexpr const char *monospacedFamily = "JetBrains Mono";
}
