#include "views/ListKeeper.h"

#include <QAbstractItemModel>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QSinglePointEvent>

#include <algorithm>
#include <cmath>

namespace {

// The list's way of positioning an item so that it is wholly in sight.
constexpr int containMode = 4; // ListView.Contain

bool shown(const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (!i->isVisible())
            return false;
    return item != nullptr;
}

bool within(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (i == ancestor)
            return true;
    return false;
}

// The card's place in the list, when the item is one of its cards.
bool cardIndex(const QQuickItem *item, int *index)
{
    bool ok = false;
    const int i = item->property("index").toInt(&ok);
    if (ok && index)
        *index = i;
    return ok;
}

} // namespace

ListKeeper::~ListKeeper()
{
    watchWindow(nullptr);
}

void ListKeeper::setList(QQuickItem *list)
{
    if (m_list == list)
        return;
    if (m_list)
        disconnect(m_windowConnection);
    if (m_list)
        disconnect(m_modelConnection);
    m_list = list;
    m_noted = false;
    if (m_list) {
        m_windowConnection = connect(m_list, &QQuickItem::windowChanged, this, &ListKeeper::watchWindow);
        m_modelConnection = connect(m_list, SIGNAL(modelChanged()), this, SLOT(watchModel()));
        watchWindow(m_list->window());
    } else {
        watchWindow(nullptr);
    }
    watchModel();
    emit listChanged();
}

void ListKeeper::watchWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_frameConnection);
    }
    m_window = window;
    m_noted = false;
    if (m_window) {
        m_window->installEventFilter(this);
        // After the frame's layout, before it is drawn.
        m_frameConnection = connect(m_window, &QQuickWindow::afterAnimating, this, &ListKeeper::keepInSight);
    }
}

// The rows of the list's model that leave it (removed, moved to the Trash,
// filtered out) take their cards with them; a model reset or a new order
// places the list anew.
void ListKeeper::watchModel()
{
    for (const QMetaObject::Connection &c : std::as_const(m_rowConnections))
        disconnect(c);
    m_rowConnections.clear();
    m_model = m_list ? m_list->property("model").value<QAbstractItemModel *>() : nullptr;
    m_noted = false;
    if (!m_model)
        return;
    m_rowConnections << connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                [this](const QModelIndex &, int first, int last) { rowsLeaving(first, last); });
    m_rowConnections << connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_noted = false; });
    m_rowConnections << connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] { m_noted = false; });
}

void ListKeeper::rowsLeaving(int first, int last)
{
    for (int row = first; row <= last; ++row)
        if (QQuickItem *item = card(row))
            m_leaving.insert(item);
}

QQuickItem *ListKeeper::content() const
{
    return m_list ? m_list->property("contentItem").value<QQuickItem *>() : nullptr;
}

qreal ListKeeper::number(const char *property) const
{
    return m_list ? m_list->property(property).toReal() : 0;
}

QQuickItem *ListKeeper::head() const
{
    return m_list ? m_list->property("headerItem").value<QQuickItem *>() : nullptr;
}

QQuickItem *ListKeeper::foot() const
{
    return m_list ? m_list->property("footerItem").value<QQuickItem *>() : nullptr;
}

int ListKeeper::cardCount() const
{
    return m_list ? m_list->property("count").toInt() : 0;
}

QQuickItem *ListKeeper::card(int index) const
{
    QQuickItem *item = nullptr;
    if (m_list)
        QMetaObject::invokeMethod(m_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
    return item;
}

void ListKeeper::putInScreenOrder()
{
    QQuickItem *content = m_list ? m_list->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return;
    QQuickItem *top = head();
    QQuickItem *bottom = foot();
    QList<QQuickItem *> cards;
    for (QQuickItem *child : content->childItems())
        if (child != top && child != bottom && cardIndex(child, nullptr))
            cards << child;
    std::stable_sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->property("index").toInt() < b->property("index").toInt();
    });
    QList<QQuickItem *> order;
    if (top)
        order << top;
    order << cards;
    if (bottom)
        order << bottom;
    for (qsizetype i = 1; i < order.size(); ++i) {
        const QList<QQuickItem *> now = content->childItems();
        if (now.indexOf(order[i]) != now.indexOf(order[i - 1]) + 1)
            order[i]->stackAfter(order[i - 1]);
    }
}

int ListKeeper::placeOf(QQuickItem *item) const
{
    QQuickItem *content = m_list ? m_list->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return outside;
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (i->parentItem() != content)
            continue;
        if (i == head())
            return -1;
        if (i == foot())
            return cardCount();
        int index = 0;
        return cardIndex(i, &index) ? index : outside;
    }
    return outside;
}

// Tab from the head to the first card, Shift+Tab from the foot to the last,
// and on from card to card, even where the card the keys go to has not been
// built: it is built first. True when the focus was moved here.
bool ListKeeper::moveFocus(bool forward)
{
    QQuickItem *focused = m_window ? m_window->activeFocusItem() : nullptr;
    if (!focused)
        return false;
    QQuickItem *next = focused->nextItemInFocusChain(forward);
    // A card that has the focus itself (where its control with the focus
    // went away) is no stop of Tab's: Tab goes on to its first control,
    // Shift+Tab to what comes before that.
    const bool onCard = laidOut(focused);
    if (onCard && !forward) {
        QQuickItem *first = focused->nextItemInFocusChain(true);
        if (first && first != focused && within(first, focused))
            next = first->nextItemInFocusChain(false);
    }
    if (!next || next == focused)
        return false;
    const auto plainly = [&] {
        if (!onCard)
            return false;
        next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    };
    const int count = cardCount();
    int from = placeOf(focused);
    int to = placeOf(next);
    if (from == outside && to == outside)
        return plainly();
    if (from == outside)
        from = forward ? -2 : count + 1;
    if (to == outside)
        to = forward ? count + 1 : -2;
    // From a card itself Tab goes into it.
    const int wanted = onCard && forward ? from : forward ? std::max(from + 1, 0) : std::min(from - 1, count - 1);
    const bool skips = forward ? to > wanted : to < wanted;
    if (!skips || wanted < 0 || wanted >= count || card(wanted))
        return plainly();
    QMetaObject::invokeMethod(m_list, "positionViewAtIndex", Q_ARG(int, wanted), Q_ARG(int, containMode));
    QMetaObject::invokeMethod(m_list, "forceLayout");
    putInScreenOrder();
    placed();
    // The card's first control for Tab, its last for Shift+Tab, found among
    // the card's own: the card the keys came from may have been let go of as
    // the list moved to the new one (a short list keeps few cards), and the
    // focus chain no longer runs through a control that has left the list.
    QQuickItem *target = card(wanted);
    if (!target)
        return false;
    QQuickItem *chosen = nullptr;
    for (QQuickItem *item = target->nextItemInFocusChain(true); item && item != target && within(item, target);
         item = item->nextItemInFocusChain(true)) {
        if (item == chosen)
            break;
        chosen = item;
        if (forward)
            break;
    }
    if (!chosen)
        return false;
    chosen->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ListKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || !m_list)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            break;
        const bool backwards = key->key() == Qt::Key_Backtab
                               || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (key->key() != Qt::Key_Tab && !backwards)
            break;
        putInScreenOrder();
        if (moveFocus(!backwards)) {
            key->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Enter:
    case QEvent::Wheel:
        m_pointer = static_cast<QSinglePointEvent *>(event)->position();
        m_pointerKnown = true;
        // What the user acts on is what is under the pointer as the list
        // shows it now.
        if (m_noted)
            m_pointed = pointedMark();
        break;
    case QEvent::Leave:
        m_pointerKnown = false;
        break;
    default:
        break;
    }
    return false;
}

// Whether something drawn over the whole window (a menu, the Trash
// question and the shade behind it, a tool tip) is under the pointer.
bool ListKeeper::coveredAtPointer() const
{
    QQuickItem *overlay = m_window ? m_window->property("overlay").value<QQuickItem *>() : nullptr;
    if (!overlay || !overlay->isVisible())
        return false;
    const QList<QQuickItem *> above = overlay->childItems();
    return std::any_of(above.cbegin(), above.cend(), [this](QQuickItem *item) {
        return item->isVisible() && item->contains(item->mapFromScene(m_pointer));
    });
}

// A head or foot held in place over the cards, which does not scroll.
bool ListKeeper::fixed(const QQuickItem *part) const
{
    // ListView.OverlayHeader and ListView.OverlayFooter.
    constexpr int overlay = 1;
    if (part && part == head())
        return m_list->property("headerPositioning").toInt() == overlay;
    if (part && part == foot())
        return m_list->property("footerPositioning").toInt() == overlay;
    return false;
}

// The part of the list where the cards show, in the list's coordinates:
// below a head, above a foot held in place.
qreal ListKeeper::sightTop() const
{
    QQuickItem *top = head();
    return top && top->isVisible() && fixed(top) ? top->height() : 0;
}

qreal ListKeeper::sightBottom() const
{
    QQuickItem *bottom = foot();
    return m_list->height() - (bottom && bottom->isVisible() && fixed(bottom) ? bottom->height() : 0);
}

qreal ListKeeper::inContent(const QQuickItem *item) const
{
    return item->mapToItem(content(), QPointF(0, 0)).y();
}

// Whether a part noted in sight is still one the list lays out: a card
// that left the list (removed, moved to the Trash) is taken out of its
// content at once, though it is deleted only later.
bool ListKeeper::inList(const QQuickItem *part) const
{
    QQuickItem *inside = content();
    return part && inside && part->parentItem() == inside && shown(part) && !m_leaving.contains(part)
           && (part == head() || part == foot() || laidOut(part));
}

// Whether an item in the list's content is a card the list has laid out:
// one still being built (a card made ahead of its coming into sight) is put
// in the content before the list gives it its place.
bool ListKeeper::laidOut(const QQuickItem *item) const
{
    int index = 0;
    return cardIndex(item, &index) && card(index) == item;
}

// The part under the pointer, where the list shows it: a card, or a head or
// foot that scrolls with the cards; not a head or foot held in place over
// them, nor anything under what is drawn over the window.
QQuickItem *ListKeeper::pointedPart() const
{
    if (!m_pointerKnown || !shown(m_list) || !m_list->contains(m_list->mapFromScene(m_pointer)) || coveredAtPointer())
        return nullptr;
    const qreal y = m_list->mapFromScene(m_pointer).y();
    if (y < sightTop() || y >= sightBottom())
        return nullptr;
    QQuickItem *inside = content();
    if (!inside)
        return nullptr;
    const QList<QQuickItem *> children = inside->childItems();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        QQuickItem *child = *it;
        const bool part = child == head() || child == foot() || laidOut(child);
        if (part && !fixed(child) && child->isVisible() && child->contains(child->mapFromScene(m_pointer)))
            return child;
    }
    return nullptr;
}

// The parts the list shows in sight, from the top.
QList<QQuickItem *> ListKeeper::partsInSight() const
{
    QList<QQuickItem *> parts;
    QQuickItem *inside = content();
    if (!inside)
        return parts;
    const qreal top = sightTop(), bottom = sightBottom();
    for (QQuickItem *child : inside->childItems()) {
        const bool part = child == head() || child == foot() || laidOut(child);
        if (!part || fixed(child) || !child->isVisible() || child->height() <= 0)
            continue;
        const qreal y = child->mapToItem(m_list, QPointF(0, 0)).y();
        if (y + child->height() > top && y < bottom)
            parts << child;
    }
    std::sort(parts.begin(), parts.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return parts;
}

// Within a part cut off at the top of the sight (content coordinates), the
// items that start in sight, from the top, the outermost of each: what
// changes above them, out of sight, moves them. The first of them that is
// still there is kept; a few are noted, should the first go (a row hidden
// with its controls). The part itself where it starts in sight; nothing
// where it holds no such item (what shows of it is its bottom edge, which
// a change above the sight moves: the parts after it are kept instead).
QList<QQuickItem *> ListKeeper::startingInSight(QQuickItem *part, qreal top) const
{
    if (inContent(part) >= top - 0.5)
        return {part};
    QList<QPair<qreal, QQuickItem *>> found;
    QList<QQuickItem *> pending{part};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeLast();
        for (QQuickItem *child : item->childItems()) {
            if (!child->isVisible() || child->height() <= 0)
                continue;
            const qreal y = inContent(child);
            if (y + child->height() <= top)
                continue;
            if (y >= top - 0.5)
                found.append({y, child});
            else
                pending << child;
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    constexpr qsizetype kept = 8;
    QList<QQuickItem *> items;
    for (qsizetype i = 0; i < found.size() && i < kept; ++i)
        items << found[i].second;
    return items;
}

bool ListKeeper::usable(const Mark &mark) const
{
    return mark.item && mark.part && inList(mark.part) && shown(mark.item) && within(mark.item, mark.part);
}

// A part noted in sight whose row has left the list since.
bool ListKeeper::partLeft(const Mark &mark) const
{
    return m_leaving.contains(mark.was);
}

// What to keep where it was in the list's content this frame, and where
// that was: under the pointer; else the first thing in sight that is still
// there, a card that closes up where a card before it in sight left the
// list taking its place.
bool ListKeeper::anchor(QQuickItem **item, qreal *was) const
{
    if (usable(m_pointed)) {
        *item = m_pointed.item;
        *was = m_pointed.itemY;
        return true;
    }
    bool inherited = false;
    qreal place = 0;
    int successor = -1;
    const Mark *fallback = nullptr;
    for (const Mark &mark : m_sight) {
        if (!mark.part || !inList(mark.part)) {
            if (partLeft(mark) && !inherited && !fallback) {
                inherited = true;
                place = mark.partY;
                successor = mark.index;
            }
            continue;
        }
        if (inherited) {
            *item = mark.part;
            *was = place;
            return true;
        }
        if (usable(mark)) {
            *item = mark.item;
            *was = mark.itemY;
            return true;
        }
        if (!fallback)
            fallback = &mark;
    }
    // The card in sight that left was the last one noted there: the card
    // after it, out of sight then, now has its place in the list.
    if (inherited && successor >= 0) {
        QQuickItem *next = card(successor);
        if (next && inList(next)) {
            *item = next;
            *was = place;
            return true;
        }
    }
    if (!fallback)
        return false;
    *item = fallback->part;
    *was = fallback->partY;
    return true;
}

// A card's place in the list; -1 for a head or foot.
int ListKeeper::indexOf(const QQuickItem *part) const
{
    int index = -1;
    return part && part != head() && part != foot() && cardIndex(part, &index) ? index : -1;
}

// The innermost item under the pointer, where the list shows a part there.
ListKeeper::Mark ListKeeper::pointedMark() const
{
    QQuickItem *part = pointedPart();
    if (!part)
        return {};
    QQuickItem *item = part;
    for (;;) {
        const QPointF at = item->mapFromScene(m_pointer);
        QQuickItem *inner = item->childAt(at.x(), at.y());
        if (!inner)
            break;
        item = inner;
    }
    return {item, part, inContent(item), inContent(part), part, indexOf(part)};
}

void ListKeeper::note()
{
    // Resting at the top is a place the list was scrolled to: a head that
    // grows or shrinks at its top moves the top, not the list off it.
    const qreal y = number("contentY");
    if (!m_everNoted || std::abs(y - m_notedContentY) > 0.01)
        m_restingAtTop = y <= number("originY") + 0.5;
    m_everNoted = true;
    m_noted = true;
    m_leaving.clear();
    m_notedContentY = y;
    m_notedSize = m_list->size();
    m_pointed = pointedMark();
    m_sight.clear();
    const qreal top = number("contentY") + sightTop();
    const QList<QQuickItem *> parts = partsInSight();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QQuickItem *part = parts.at(i);
        const QList<QQuickItem *> items = i == 0 ? startingInSight(part, top) : QList<QQuickItem *>{part};
        for (QQuickItem *item : items)
            m_sight << Mark{item, part, inContent(item), inContent(part), part, indexOf(part)};
    }
    if (m_sight.isEmpty() && !parts.isEmpty())
        m_sight << Mark{parts.first(), parts.first(), inContent(parts.first()), inContent(parts.first()), parts.first(),
                        indexOf(parts.first())};
}

// The list lays out where it was put at the next frame: what is in sight
// there is kept from then on.
void ListKeeper::placed()
{
    m_noted = false;
    // Put at its top: at its top it stays, wherever the top goes as the
    // list lays out what it was put there for (a filter's cards, a head
    // that grows with a note).
    m_placedAtTop = m_list && number("contentY") <= number("originY") + 0.5;
}

void ListKeeper::keepInSight()
{
    if (!m_list || !content()) {
        m_noted = false;
        return;
    }
    // A new size of the list (the window or the page around it changed)
    // moves its cards by intent, and the room kept below them goes.
    if (m_noted && m_list->size() != m_notedSize)
        m_list->setProperty("bottomMargin", 0);
    if (!m_noted || m_list->size() != m_notedSize) {
        if (m_placedAtTop && std::abs(number("contentY") - number("originY")) > 0.01)
            m_list->setProperty("contentY", number("originY"));
        m_placedAtTop = false;
        note();
        return;
    }
    const qreal y = number("contentY");
    const qreal top = number("originY");
    // Held at its top also for the frame after the hold ends, which lays out
    // what came with its end.
    const bool held = m_holdTop || (m_heldLastFrame && std::abs(y - m_notedContentY) < 0.01);
    m_heldLastFrame = m_holdTop;
    // Where the list was scrolled to since the last frame: by the user, or
    // by whatever put it somewhere by intent. The list pulls itself back
    // within its ends where its content grew shorter than the place it
    // showed (the last cards left it): that is no scrolling of the user's,
    // and the place before counts.
    const qreal end = std::max(top, top + number("contentHeight") + number("bottomMargin") - m_list->height());
    const bool pulledBack = (std::abs(y - end) < 0.5 && m_notedContentY > end + 0.5)
                            || (std::abs(y - top) < 0.5 && m_notedContentY < top - 0.5);
    const qreal scrolledTo = pulledBack ? m_notedContentY : y;
    qreal wanted = y;
    QQuickItem *kept = nullptr;
    qreal was = 0;
    if (held) {
        wanted = top;
    } else if (usable(m_pointed) || !m_restingAtTop || std::abs(scrolledTo - m_notedContentY) > 0.01) {
        if (anchor(&kept, &was))
            wanted = scrolledTo + inContent(kept) - was;
    } else {
        wanted = top;
    }
    wanted = std::max(wanted, top);
    // Room below the last card, exactly as much as the place needs; none
    // once the list is scrolled back or its cards reach that far again.
    const qreal contentEnd = top + number("contentHeight");
    const bool outOfBounds = y < top - 0.01 || y > contentEnd + number("bottomMargin") - m_list->height() + 0.01;
    const qreal room = std::max<qreal>(0, wanted + m_list->height() - contentEnd);
    if (std::abs(room - number("bottomMargin")) > 0.01)
        m_list->setProperty("bottomMargin", room);
    // Set also where the list was past an end, from which its own
    // correction would pull it back over the next frames: setting the place
    // ends that.
    if (outOfBounds || std::abs(wanted - number("contentY")) > 0.01)
        m_list->setProperty("contentY", wanted);
    note();
}
