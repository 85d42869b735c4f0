#include "views/WindowRoom.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

void WindowRoom::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (m_window) {
        connect(m_window, &QWindow::screenChanged, this, &WindowRoom::watchScreen);
        // The frame is known only once the window is mapped.
        connect(m_window, &QWindow::visibleChanged, this, [this] {
            update();
            QTimer::singleShot(0, this, &WindowRoom::update);
        });
        watchScreen(m_window->screen());
    } else {
        watchScreen(QGuiApplication::primaryScreen());
    }
    emit windowChanged();
}

void WindowRoom::watchScreen(QScreen *screen)
{
    disconnect(m_screenConnection);
    m_screen = screen;
    if (m_screen)
        m_screenConnection = connect(m_screen, &QScreen::availableGeometryChanged, this, &WindowRoom::update);
    update();
}

void WindowRoom::update()
{
    if (!m_screen)
        return;
    const QRect available = m_screen->availableGeometry();
    const QMargins frame = m_window ? m_window->frameMargins() : QMargins();
    const int width = qMax(1, available.width() - frame.left() - frame.right());
    const int height = qMax(1, available.height() - frame.top() - frame.bottom());
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    emit roomChanged();
}
