#include "views/WindowRoom.h"

#include "sources/ScreenRoom.h"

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
        connect(m_window, &QWindow::screenChanged, this, [this](QScreen *screen) {
            watchScreen(screen);
            m_placeAgain = true;
            update();
        });
        // The frame is known only once the window is mapped, and a window
        // manager that frames it moves it then: each of these may bring it.
        connect(m_window, &QWindow::visibleChanged, this, [this] {
            m_placeAgain = true;
            update();
            QTimer::singleShot(0, this, &WindowRoom::update);
        });
        for (auto changed : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
            connect(m_window, changed, this, &WindowRoom::update);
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
        m_screenConnection = connect(m_screen, &QScreen::availableGeometryChanged, this, [this] {
            m_placeAgain = true;
            update();
        });
    update();
}

void WindowRoom::update()
{
    if (!m_screen)
        return;
    const QRect available = m_screen->availableGeometry();
    const QMargins frame = ScreenRoom::frameMargins(m_window);
    const qreal ratio = m_window ? m_window->devicePixelRatio() : m_screen->devicePixelRatio();
    const QSize room = ScreenRoom::contentRoom(available, frame, ratio);
    const bool frameChanged = frame != m_frame;
    m_frame = frame;
    if (room.width() != m_width || room.height() != m_height) {
        m_width = room.width();
        m_height = room.height();
        m_placeAgain = true;
        // The window's sizes follow the room here (see its users).
        emit roomChanged();
    }
    // Placed within the screen when its room or frame changed, never for a
    // move or resize of the user's own.
    if (!m_window || !m_window->isVisible() || !(m_placeAgain || frameChanged))
        return;
    m_placeAgain = false;
    const QRect outer = m_window->frameGeometry();
    const QRect placed = ScreenRoom::placedWithin(outer, available, ratio);
    if (placed.topLeft() != outer.topLeft())
        m_window->setFramePosition(placed.topLeft());
}
