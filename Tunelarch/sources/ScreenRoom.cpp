#include "sources/ScreenRoom.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>

namespace ScreenRoom {

QMargins frameMargins(const QWindow *window)
{
    return window ? window->frameMargins() : QMargins();
}

QSize contentRoom(const QRect &available, const QMargins &frame, qreal devicePixelRatio)
{
    const QRect area = available.marginsRemoved(roundingSpare(devicePixelRatio));
    return QSize(std::max(1, area.width() - frame.left() - frame.right()),
                 std::max(1, area.height() - frame.top() - frame.bottom()));
}

QMargins roundingSpare(qreal devicePixelRatio)
{
    // In the window's units the screen's size is rounded to whole pixels
    // (1280 pixels at 3 make 427), and so is a frame narrower than one
    // (a 1-pixel border at 3 is none), and at a fractional factor every
    // position: each may put a pixel of the frame off the screen.
    if (qFuzzyCompare(devicePixelRatio, 1.0))
        return {};
    return QMargins(1, 1, 1, 1);
}

QRect placedWithin(const QRect &frame, const QRect &area, qreal devicePixelRatio)
{
    const QRect available = area.marginsRemoved(roundingSpare(devicePixelRatio));
    QRect placed = frame;
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    return placed;
}

namespace {

// Watches one top-level widget and keeps it within its screen.
class ScreenKeeper : public QObject
{
public:
    explicit ScreenKeeper(QWidget *widget) : QObject(widget), m_widget(widget)
    {
        setObjectName(QString::fromLatin1(name));
        widget->installEventFilter(this);
    }

    static constexpr const char *name = "tunelarchScreenKeeper";

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_widget)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            watchWindow();
            fit();
            // The frame and the screen's answer to the first placement come
            // once the window is mapped.
            QTimer::singleShot(0, this, [this] { fit(); });
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // A window manager that frames the window moves it: fitted again
            // only then, never for the user's own moves and sizes.
            if (m_widget->isVisible() && frameMargins(m_widget->windowHandle()) != m_frame)
                fit();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void watchWindow()
    {
        QWindow *window = m_widget->windowHandle();
        if (!window || window == m_window)
            return;
        m_window = window;
        connect(window, &QWindow::screenChanged, this, [this](QScreen *screen) {
            watchScreen(screen);
            fit();
        });
        watchScreen(window->screen());
    }

    void watchScreen(QScreen *screen)
    {
        disconnect(m_screenConnection);
        if (screen)
            m_screenConnection = connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit(); });
    }

    void fit()
    {
        if (!m_widget || !m_widget->isVisible())
            return;
        QScreen *screen = m_widget->screen();
        if (!screen)
            return;
        if (!m_wanted) {
            // What the widget asks for of itself: its own minimum, or its
            // layout's.
            m_wanted = m_widget->minimumSize().expandedTo(m_widget->minimumSizeHint());
        }
        const QRect available = screen->availableGeometry();
        m_frame = frameMargins(m_widget->windowHandle());
        const QSize room = contentRoom(available, m_frame, m_widget->devicePixelRatioF());
        const QSize minimum = m_wanted->boundedTo(room);
        if (m_widget->minimumSize() != minimum)
            m_widget->setMinimumSize(minimum);
        if (m_widget->width() > room.width() || m_widget->height() > room.height())
            m_widget->resize(m_widget->size().boundedTo(room));
        const QRect frame(m_widget->geometry().topLeft() - QPoint(m_frame.left(), m_frame.top()),
                          m_widget->size().grownBy(m_frame));
        const QRect placed = placedWithin(frame, available, m_widget->devicePixelRatioF());
        if (placed.topLeft() != frame.topLeft())
            m_widget->move(placed.topLeft());
    }

    QPointer<QWidget> m_widget;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_screenConnection;
    QMargins m_frame;
    std::optional<QSize> m_wanted;
};

} // namespace

void keepWithinScreen(QWidget *window)
{
    if (!window || window->findChild<QObject *>(QString::fromLatin1(ScreenKeeper::name), Qt::FindDirectChildrenOnly))
        return;
    new ScreenKeeper(window);
}

} // namespace ScreenRoom
