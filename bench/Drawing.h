#pragma once

// How a benchmark's window is drawn: the name of the graphics interface its
// scene graph took, and whether a process has Mesa's OpenGL mapped (its
// driver, its GLX library or the compiler of its emulation).

#include <QFile>
#include <QSGRendererInterface>
#include <QString>

inline const char *graphicsApiName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software: return "software";
    case QSGRendererInterface::OpenGL: return "opengl";
    case QSGRendererInterface::Vulkan: return "vulkan";
    case QSGRendererInterface::Direct3D11: return "direct3d11";
    case QSGRendererInterface::Metal: return "metal";
    case QSGRendererInterface::OpenVG: return "openvg";
    default: return "unknown";
    }
}

// `process` is a pid or "self".
inline bool mesaMapped(const QString &process)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = maps.readAll();
    return all.contains("_dri.so") || all.contains("libGLX_mesa") || all.contains("libLLVM");
}
