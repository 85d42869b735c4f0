#pragma once

class QQmlEngine;
class QString;

namespace Views {
// Once per process, before the application object: on a computer without a
// graphics processor the window is drawn by Qt Quick's own software
// renderer, not by OpenGL emulated on the processor, which takes longer to
// set up and to draw the first frame, and nor is OpenGL set up for X.
// `devices` is the system's folder of devices ("/dev"); a renderer
// the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept.
void chooseRenderer(const QString &devices);
// Once the application object is made, the platform started and the web
// engine has asked for its OpenGL context: the programs we start get the
// environment as it was.
void rendererStarted();
// Whether `devices` lists a graphics device: a DRM card or render node
// (dri/card*, dri/renderD*), or a card of NVIDIA's own driver, which can
// draw without either (nvidia0, nvidia1, …).
bool hasGraphicsDevice(const QString &devices);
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
