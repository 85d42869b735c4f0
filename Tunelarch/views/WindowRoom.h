#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWindow>

class QScreen;

// The room a window has on its screen: the screen's available area (without
// panels and docks) less the window's frame, in the window's own units, so
// that at any scale factor the window's sizes can be kept within it. When
// the room or the frame changes (the window is shown and framed, goes to
// another screen, the screen's panels change), the window, frame and all, is
// also moved back within the screen's available area.
class WindowRoom : public QObject {
    Q_OBJECT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(int availableWidth READ availableWidth NOTIFY roomChanged)
    Q_PROPERTY(int availableHeight READ availableHeight NOTIFY roomChanged)

public:
    using QObject::QObject;

    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);
    int availableWidth() const { return m_width; }
    int availableHeight() const { return m_height; }

signals:
    void windowChanged();
    void roomChanged();

private:
    void watchScreen(QScreen *screen);
    void update();

    QPointer<QWindow> m_window;
    QPointer<QScreen> m_screen;
    QMetaObject::Connection m_screenConnection;
    QMargins m_frame;
    bool m_placeAgain = false;
    int m_width = 0;
    int m_height = 0;
};
