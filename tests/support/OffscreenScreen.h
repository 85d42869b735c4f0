#pragma once

// Gives the offscreen platform one screen of a chosen size in device pixels
// (its own is 800 × 800, smaller than the window's default size), optionally
// at a scale factor. Make it first thing in main(), before the application
// object; under any other platform (xvfb) it changes nothing.
//
//     int main(int argc, char **argv)
//     {
//         OffscreenScreen screen(QSize(1920, 1200));
//         return QmlWindowTest::run<MyTest>(argc, argv);
//     }

#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

class OffscreenScreen
{
public:
    explicit OffscreenScreen(QSize pixels, double scaleFactor = 1.0)
    {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (!platform.isEmpty() && !platform.startsWith("offscreen"))
            return;
        const QString path = m_folder.filePath(QStringLiteral("screens.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("{ \"screens\": [ { \"name\": \"test\", \"x\": 0, \"y\": 0, "
                                  "\"width\": %1, \"height\": %2, \"logicalDpi\": 96 } ] }")
                       .arg(pixels.width())
                       .arg(pixels.height())
                       .toUtf8());
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
        if (scaleFactor != 1.0)
            qputenv("QT_SCALE_FACTOR", QByteArray::number(scaleFactor));
    }

private:
    QTemporaryDir m_folder;
};
