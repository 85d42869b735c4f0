#include "views/ListKeeper.h"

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
    m_list = list;
    m_noted = false;
    if (m_list) {
        m_windowConnection = connect(m_list, &QQuickItem::windowChanged, this, &ListKeeper::watchWindow);
        watchWindow(m_list->window());
    } else {
        watchWindow(nullptr);
    }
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
        m_frameConnection = connect(m_window, &QQuickWindow::afterAnimating, this, &ListKeeper::keepPointedItem);
    }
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

qreal ListKeeper::contentY() const
{
    return m_list ? m_list->property("contentY").toReal() : 0;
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
    if (!next || next == focused)
        return false;
    const int count = cardCount();
    int from = placeOf(focused);
    int to = placeOf(next);
    if (from == outside && to == outside)
        return false;
    if (from == outside)
        from = forward ? -2 : count + 1;
    if (to == outside)
        to = forward ? count + 1 : -2;
    const int wanted = forward ? std::max(from + 1, 0) : std::min(from - 1, count - 1);
    const bool skips = forward ? to > wanted : to < wanted;
    if (!skips || wanted < 0 || wanted >= count || card(wanted))
        return false;
    QMetaObject::invokeMethod(m_list, "positionViewAtIndex", Q_ARG(int, wanted), Q_ARG(int, containMode));
    QMetaObject::invokeMethod(m_list, "forceLayout");
    putInScreenOrder();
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

// The card under the pointer, where the list shows it: not under a head or
// foot drawn over the cards, nor under anything drawn over the window.
QQuickItem *ListKeeper::pointedCard() const
{
    if (!m_pointerKnown || !m_list || !shown(m_list))
        return nullptr;
    if (!m_list->contains(m_list->mapFromScene(m_pointer)) || coveredAtPointer())
        return nullptr;
    for (QQuickItem *edge : {head(), foot()})
        if (edge && edge->isVisible() && edge->contains(edge->mapFromScene(m_pointer)))
            return nullptr;
    QQuickItem *content = m_list->property("contentItem").value<QQuickItem *>();
    if (!content)
        return nullptr;
    for (QQuickItem *child : content->childItems())
        if (child != head() && child != foot() && child->isVisible() && cardIndex(child, nullptr)
            && child->contains(child->mapFromScene(m_pointer)))
            return child;
    return nullptr;
}

// Whether a card noted under the pointer is still one the list lays out:
// a card that left the list (removed, moved to the Trash) is taken out of
// its content at once, though it is deleted only later.
bool ListKeeper::inList(const QQuickItem *card) const
{
    QQuickItem *content = m_list ? m_list->property("contentItem").value<QQuickItem *>() : nullptr;
    return card && content && card->parentItem() == content && shown(card);
}

void ListKeeper::notePointedItem()
{
    m_noted = true;
    m_notedContentY = contentY();
    m_notedSize = m_list->size();
    m_notedCount = cardCount();
    m_pointedCard = pointedCard();
    m_pointed = m_pointedCard;
    if (!m_pointedCard)
        return;
    // The innermost item under the pointer.
    for (;;) {
        const QPointF at = m_pointed->mapFromScene(m_pointer);
        QQuickItem *inner = m_pointed->childAt(at.x(), at.y());
        if (!inner)
            break;
        m_pointed = inner;
    }
    m_pointedY = m_pointed->mapToItem(m_list, QPointF(0, 0)).y();
    m_pointedCardY = m_pointedCard->mapToItem(m_list, QPointF(0, 0)).y();
}

void ListKeeper::keepPointedItem()
{
    if (!m_list || !m_pointerKnown) {
        m_noted = false;
        return;
    }
    const qreal y = contentY();
    const qreal top = m_list->property("originY").toReal();
    // A list that was scrolled, that itself changed size (the window or the
    // page around it did), or whose cards came or went (added, removed, moved
    // to the Trash, another filter) moved its cards by intent: nothing to
    // keep. The cards after one that left close up where it was.
    const bool scrolled = !m_noted || std::abs(y - m_notedContentY) > 0.01 || m_list->size() != m_notedSize
                          || cardCount() != m_notedCount;
    // Held at its top also for the frame after the hold ends, which lays out
    // what came with its end.
    const bool held = m_holdTop || m_heldLastFrame;
    m_heldLastFrame = m_holdTop;
    if (!scrolled && !held && inList(m_pointedCard)) {
        // What was under the pointer, or else its card, if still shown there.
        const bool same = m_pointed && shown(m_pointed) && within(m_pointed, m_pointedCard);
        QQuickItem *anchor = same ? m_pointed.data() : m_pointedCard.data();
        const qreal was = same ? m_pointedY : m_pointedCardY;
        const qreal delta = anchor->mapToItem(m_list, QPointF(0, 0)).y() - was;
        if (std::abs(delta) > 0.5) {
            const qreal end = std::max(top, top + m_list->property("contentHeight").toReal()
                                                + m_list->property("bottomMargin").toReal() - m_list->height());
            m_list->setProperty("contentY", std::clamp(y + delta, top, end));
        }
    }
    notePointedItem();
}
