#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QtGlobal>

class QWidget;
class QWindow;

// Keeping windows within the room their screen offers: the screen's
// available area (without panels and docks), frame included, at any scale
// factor. All sizes are in the window's own units.
namespace ScreenRoom {

// The frame the window manager puts round the window, as far as it is known.
QMargins frameMargins(const QWindow *window);

// At a scale factor other than 1 the screen's area, the frame and positions
// are rounded to whole units: the pixels left to spare on each side of the
// area so that what is placed within it stays on the screen.
QMargins roundingSpare(qreal devicePixelRatio);

// The largest content size a window with this frame can have within
// `available` (less the spare pixels).
QSize contentRoom(const QRect &available, const QMargins &frame, qreal devicePixelRatio = 1);

// Where a frame of this size and position goes to lie within `available`
// (less the spare pixels): moved as little as it takes; a frame larger than
// the area keeps its top left corner inside.
QRect placedWithin(const QRect &frame, const QRect &available, qreal devicePixelRatio = 1);

// Keeps a top-level widget (a dialog, a window of its own) within its
// screen from its first show on: its minimum size is lowered to the room
// where the screen is smaller, and its size and position follow whenever it
// is shown, its frame becomes known or changes, or it goes to another
// screen. The widget's own minimum size comes back where the room allows.
void keepWithinScreen(QWidget *window);

} // namespace ScreenRoom
