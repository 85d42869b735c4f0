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
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class OffscreenScreen
{
public:
    explicit OffscreenScreen(QSize pixels, double scaleFactor = 1.0)
    {
        if (!write({{QStringLiteral("test"), pixels, 1.0}}))
            return;
        if (scaleFactor != 1.0)
            qputenv("QT_SCALE_FACTOR", QByteArray::number(scaleFactor));
    }

    // Several screens side by side, each at a scale factor of its own. The
    // platform takes them in the order of their names, and the first is the
    // primary screen: name them so ("1-wide", "2-small").
    struct Screen {
        QString name;
        QSize pixels;
        double scaleFactor = 1.0;
    };
    explicit OffscreenScreen(const QList<Screen> &screens)
    {
        if (!write(screens))
            return;
        QStringList factors;
        for (const Screen &screen : screens)
            factors << QStringLiteral("%1=%2").arg(screen.name).arg(screen.scaleFactor);
        qputenv("QT_SCREEN_SCALE_FACTORS", factors.join(QLatin1Char(';')).toUtf8());
    }

private:
    bool write(const QList<Screen> &screens)
    {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (!platform.isEmpty() && !platform.startsWith("offscreen"))
            return false;
        const QString path = m_folder.filePath(QStringLiteral("screens.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QStringList entries;
        int x = 0;
        for (const Screen &screen : screens) {
            entries << QStringLiteral("{ \"name\": \"%1\", \"x\": %2, \"y\": 0, \"width\": %3, \"height\": %4, "
                                      "\"logicalDpi\": 96 }")
                           .arg(screen.name).arg(x).arg(screen.pixels.width()).arg(screen.pixels.height());
            // Far apart, so that no two overlap at any scale.
            x += 4 * screen.pixels.width();
        }
        file.write(QStringLiteral("{ \"screens\": [ %1 ] }").arg(entries.join(QStringLiteral(", "))).toUtf8());
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
        return true;
    }

    QTemporaryDir m_folder;
};
