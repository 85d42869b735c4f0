#pragma once

// What the screen tests look at and do besides clicking and typing (see
// QmlWindowTest): colours as drawn (contrast of a focus mark, of a label
// against its fill), wheel scrolling as a mouse sends it, and the widget file
// dialogs driven as a user drives them.

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace ScreenProbes {

// The contrast ratio of two opaque colours (1 to 21), as WCAG defines it.
inline double contrast(const QColor &a, const QColor &b)
{
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The item's rectangle in the window's image (device pixels).
inline QRect imageRect(QQuickItem *item, const QImage &image, int inset = 0)
{
    const qreal dpr = image.devicePixelRatio();
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                             .adjusted(inset, inset, -inset, -inset);
    return QRect(QPoint(int(scene.left() * dpr), int(scene.top() * dpr)),
                 QPoint(int(scene.right() * dpr) - 1, int(scene.bottom() * dpr) - 1))
        .intersected(image.rect());
}

// The colour that covers most of the rectangle (a control's fill).
inline QColor commonColour(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

// How strongly the most contrasting pixels of the rectangle (a label's
// text and symbols) stand out against its commonest colour (its fill).
inline double labelContrast(const QImage &image, const QRect &rect)
{
    const QColor fill = commonColour(image, rect);
    double best = 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            best = std::max(best, contrast(QColor::fromRgb(image.pixel(x, y)), fill));
    return best;
}

// A "scheme" column with one row for each of the three colour schemes.
inline void addSchemeRows()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("normal") << "Normal";
    QTest::newRow("dark") << "Dark";
    QTest::newRow("green") << "Green";
}

// Whether a flickable under `root` (a list, a page) is still in motion.
inline bool anyMoving(QQuickItem *root)
{
    if (root->inherits("QQuickFlickable") && root->property("moving").toBool())
        return true;
    const QList<QQuickItem *> children = root->childItems();
    return std::any_of(children.cbegin(), children.cend(), [](QQuickItem *child) { return anyMoving(child); });
}

// Wheel notches over a point of the window (negative: towards the end),
// time-stamped as a mouse sends them a quarter of a second apart (the views
// take the time between events into account), then a wait until the
// scrolling has come to rest: it ends as soon as nothing moves (a wheel's
// motion lasts about a third of a second here), and the cap only matters
// for a view that never stops. With keys held (Shift), or turned sideways
// as a tilting wheel or a touchpad sends it (negative: towards the right).
// The time stamps of the wheel events sent here, rising from one event to
// the next whichever helper sends them.
inline quint64 &wheelClock()
{
    static quint64 timestamp = 1'000'000;
    return timestamp;
}

inline void wheel(QQuickWindow *window, QPointF at, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  Qt::Orientation orientation = Qt::Vertical)
{
    quint64 &timestamp = wheelClock();
    for (int i = 0; i < std::abs(notches); ++i) {
        timestamp += 250;
        const int turn = notches < 0 ? -120 : 120;
        const QPoint angle = orientation == Qt::Vertical ? QPoint(0, turn) : QPoint(turn, 0);
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        event.setTimestamp(timestamp);
        QCoreApplication::sendEvent(window, &event);
        // Notch after notch, as a hand turns the wheel.
        QTest::qWait(30);
    }
    QVERIFY2(QTest::qWaitFor([&] { return !anyMoving(window->contentItem()); }, 20000),
             "the view kept moving after the wheel");
}

// One event of a turn of the wheel or a stroke on a touchpad, as the window
// system hands it over: a mouse's notch (angle 120 per notch, no points, no
// phase, as X sends it), a touchpad's small steps (angle in fractions of a
// notch, as X sends smooth scrolling), or a touchpad's stroke in points with
// its phases (begun, moving, ended).
struct WheelStep {
    QPoint pixels;
    QPoint angle;
    Qt::ScrollPhase phase = Qt::NoScrollPhase;
};

// A turn of the wheel down (steps > 0: towards the end) or up, as fast as a
// hand turns it: the events `gap` milliseconds apart by their time stamps
// and by the clock, frames drawn in between as they come. `between` is
// called after each event but the last, with the events sent so far (what
// else happens while the hand turns the wheel).
enum class WheelKind { mouse, touchpad, touchpadStroke };
inline void turnWheel(QQuickWindow *window, QPointF at, WheelKind kind, int steps,
                      const std::function<void(int)> &between = {})
{
    const int sign = steps > 0 ? -1 : 1;
    QList<WheelStep> events;
    int gap = 15;
    switch (kind) {
    case WheelKind::mouse:
        for (int i = 0; i < std::abs(steps); ++i)
            events << WheelStep{QPoint(), QPoint(0, 120 * sign)};
        break;
    case WheelKind::touchpad:
        gap = 8;
        for (int i = 0; i < std::abs(steps); ++i)
            events << WheelStep{QPoint(), QPoint(0, 24 * sign)};
        break;
    case WheelKind::touchpadStroke:
        gap = 8;
        events << WheelStep{QPoint(), QPoint(), Qt::ScrollBegin};
        for (int i = 0; i < std::abs(steps); ++i)
            events << WheelStep{QPoint(0, 18 * sign), QPoint(0, 36 * sign), Qt::ScrollUpdate};
        events << WheelStep{QPoint(), QPoint(), Qt::ScrollEnd};
        break;
    }
    quint64 &timestamp = wheelClock();
    for (qsizetype i = 0; i < events.size(); ++i) {
        timestamp += gap;
        const WheelStep &step = events.at(i);
        QWheelEvent event(at, window->mapToGlobal(at), step.pixels, step.angle, Qt::NoButton, Qt::NoModifier, step.phase,
                          false, Qt::MouseEventNotSynthesized);
        event.setTimestamp(timestamp);
        QCoreApplication::sendEvent(window, &event);
        if (i + 1 < events.size()) {
            QTest::qWait(gap);
            if (between)
                between(int(i) + 1);
        }
    }
}

// How far one step of a turnWheel() of this kind scrolls a list that takes
// each event's own distance (three lines of 20 points a notch).
inline qreal wheelStepPoints(WheelKind kind)
{
    return kind == WheelKind::mouse ? 60 : kind == WheelKind::touchpad ? 12 : 18;
}

// The focus ring that marks `focused`: a shown "focusRing" inside it (a
// slider's ring goes round its handle), beside or above it (a field's ring
// belongs to its frame). Null when there is none.
inline QQuickItem *shownRingWithin(QQuickItem *item)
{
    for (QQuickItem *child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == QStringLiteral("focusRing"))
            return child;
        if (QQuickItem *ring = shownRingWithin(child))
            return ring;
    }
    return nullptr;
}

inline QQuickItem *focusRingOf(QQuickItem *focused)
{
    if (QQuickItem *ring = shownRingWithin(focused))
        return ring;
    for (QQuickItem *item = focused->parentItem(); item; item = item->parentItem())
        for (QQuickItem *child : item->childItems())
            if (child->objectName() == QStringLiteral("focusRing") && child->isVisible())
                return child;
    return nullptr;
}

// The control shows a focus ring that changes what is drawn there by 3:1
// at the least: `image` is the window with the control focused, `unfocused`
// the same window with nothing focused. Where only part of the control is
// in sight (a card cut off by the list's head), `sight` is that part of the
// window, in scene coordinates: the ring is looked for there, its sides
// beside the middle of what shows of it, and its top or else its bottom
// edge where that shows.
inline void expectFocusRing(QQuickItem *focused, const QImage &image, const QImage &unfocused, QRectF sight = QRectF())
{
    const QString name = focused->objectName();
    QQuickItem *ring = focusRingOf(focused);
    QVERIFY2(ring, qPrintable(name + QStringLiteral(": no focus ring")));
    const qreal dpr = image.devicePixelRatio();
    const QRectF r = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
    if (sight.isNull())
        sight = QRectF(QPointF(0, 0), QSizeF(image.size()) / dpr);
    const QRectF shown = r.intersected(sight);
    QVERIFY2(r.width() > 4 && r.height() > 4 && shown.height() > 4
                 && image.rect().contains(QPoint(int(shown.center().x() * dpr), int(shown.center().y() * dpr))),
             qPrintable(name + QStringLiteral(": ring off the screen")));
    // Both side edges and the top, anywhere across the 2-point stroke: the
    // scene graph draws an item placed between pixels on whole pixels, so
    // the stroke can sit up to a pixel from where the item's geometry says.
    struct Edge { QPointF at; QPointF inward; };
    QList<Edge> edges{Edge{QPointF(r.left(), shown.center().y()), QPointF(1, 0)},
                      Edge{QPointF(r.right(), shown.center().y()), QPointF(-1, 0)}};
    if (r.top() >= sight.top() - 0.5)
        edges << Edge{QPointF(r.center().x(), r.top()), QPointF(0, 1)};
    else if (r.bottom() <= sight.bottom() + 0.5)
        edges << Edge{QPointF(r.center().x(), r.bottom()), QPointF(0, -1)};
    for (const Edge &edge : std::as_const(edges)) {
        double best = 0;
        QColor drawn, before;
        for (const qreal depth : {0.5, 1.5, 2.5}) {
            const QPointF at = edge.at + edge.inward * depth;
            const QPoint pixel(int(at.x() * dpr), int(at.y() * dpr));
            const QColor d = QColor::fromRgb(image.pixel(pixel));
            const QColor b = QColor::fromRgb(unfocused.pixel(pixel));
            if (contrast(d, b) > best) {
                best = contrast(d, b);
                drawn = d;
                before = b;
            }
        }
        QVERIFY2(best >= 3, qPrintable(QStringLiteral("%1: ring %2 where %3 was").arg(name, drawn.name(), before.name())));
    }
}

// How long a file dialog may take to come up or to read a folder: well
// under a second here, the cap leaves room for a very busy machine.
constexpr int dialogCap = 30000;

// The file dialog that is open (modal), once it has come up.
inline QFileDialog *openFileDialog(const QString &objectName, int timeout = dialogCap)
{
    QFileDialog *dialog = nullptr;
    const bool open = QTest::qWaitFor([&] {
        dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        return dialog && dialog->objectName() == objectName && dialog->isVisible();
    }, timeout);
    return open ? dialog : nullptr;
}

// The dialog's view of the folder it shows (its list or its detail view,
// whichever is shown).
inline QAbstractItemView *fileList(QFileDialog *dialog)
{
    for (const char *name : {"treeView", "listView"})
        if (auto *view = dialog->findChild<QAbstractItemView *>(QString::fromLatin1(name)))
            if (view->isVisible())
                return view;
    return nullptr;
}

// Takes the dialog to a folder, as a pick in its sidebar or path bar does.
inline void goTo(QFileDialog *dialog, const QString &folder)
{
    dialog->setDirectory(folder);
    QTRY_COMPARE_WITH_TIMEOUT(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(folder), dialogCap);
}

// The names the dialog's list shows, once it has read the folder (its
// reader thread, a few files: well within the cap on a busy machine); fewer
// than `atLeast` when it has not.
inline QStringList shownNames(QFileDialog *dialog, int atLeast = 1)
{
    QAbstractItemView *view = fileList(dialog);
    QStringList names;
    const bool read = QTest::qWaitFor([&] {
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names << view->model()->index(row, 0, root).data().toString();
        return names.size() >= atLeast;
    }, dialogCap);
    Q_UNUSED(read);  // the names tell
    return names;
}

inline QModelIndex shownIndex(QFileDialog *dialog, const QString &name)
{
    QAbstractItemView *view = fileList(dialog);
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        const QModelIndex index = view->model()->index(row, 0, root);
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

// Clicks the dialog's button with this text ("Open", "Choose", "Cancel").
inline void pressDialogButton(QFileDialog *dialog, const QString &text)
{
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    for (QAbstractButton *button : box->buttons())
        if (button->text().remove(QLatin1Char('&')) == text) {
            QVERIFY2(button->isEnabled(), qPrintable(text + QStringLiteral(" is disabled")));
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

// The collected warnings without the offscreen platform's notes on what it
// cannot do for widget windows (raise, grab the keyboard, size hints).
// Also without the two notes the file dialog's detail view logs when a
// folder is renamed in place (the rename itself goes through).
inline QStringList withoutPlatformNotes(QStringList warnings)
{
    warnings.removeIf([](const QString &w) {
        return w.startsWith(QStringLiteral("This plugin does not support"))
            || w == QStringLiteral("QAbstractItemView::commitData called with an editor that does not belong to this view")
            || w == QStringLiteral("QAbstractItemView::closeEditor called with an editor that does not belong to this view")
            // A window closed while its list is still building cards (a busy
            // machine): the engine drops the unfinished ones as it goes.
            // (It comes quoted and escaped, as the engine prints it.)
            || w.contains(QStringLiteral("items in the process of being created at engine destruction"));
    });
    return warnings;
}

// At the end of a screen test: no warning was printed but the platform's notes.
inline void expectNoWarnings(const QStringList &collected)
{
    const QStringList warnings = withoutPlatformNotes(collected);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

} // namespace ScreenProbes
