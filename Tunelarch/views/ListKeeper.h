#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

class QQuickWindow;

// Keeps a list with a head and a foot (the album-art screen's review list)
// usable by keyboard and pointer, whatever the list built and scrolled before:
//
// - Tab and Shift+Tab follow the screen's order: the head, the cards from the
//   top, then the foot. The list builds cards as they come near the part in
//   sight and adds each at the end of its content, so the keys would follow
//   the order of building instead; before every Tab the content is put back
//   in screen order, and a card the keys go to that is not built yet (the
//   first card from the head, the last from the foot) is built first.
// - What is under the pointer stays where it is while cards grow or shrink
//   around it (a line added or taken away above it, a row shown or hidden):
//   the list scrolls by as much as the thing under the pointer moved. Only
//   while nothing else moves the cards in the same frame (the user, the
//   list's own start at its top, a new size of the list, cards that come or
//   go), while the pointer is on the list itself (not on a menu or question
//   over it), and not while `holdTop` keeps the list at its top (while files
//   just added are read in).
class ListKeeper : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY listChanged)
    Q_PROPERTY(bool holdTop READ holdTop WRITE setHoldTop NOTIFY holdTopChanged)

public:
    using QObject::QObject;
    ~ListKeeper() override;

    QQuickItem *list() const { return m_list; }
    void setList(QQuickItem *list);
    bool holdTop() const { return m_holdTop; }
    void setHoldTop(bool hold)
    {
        if (hold == m_holdTop)
            return;
        m_holdTop = hold;
        emit holdTopChanged();
    }

    // The list's content in screen order: head, cards by their index, foot.
    Q_INVOKABLE void putInScreenOrder();

    // Where an item is in the list's screen order: -1 for the head, a card's
    // index, the card count for the foot; `outside` for an item that is not
    // in the list.
    int placeOf(QQuickItem *item) const;
    static constexpr int outside = -1000;

signals:
    void listChanged();
    void holdTopChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow(QQuickWindow *window);
    bool moveFocus(bool forward);
    void keepPointedItem();
    void notePointedItem();
    QQuickItem *pointedCard() const;
    bool coveredAtPointer() const;
    bool inList(const QQuickItem *card) const;
    int cardCount() const;
    QQuickItem *card(int index) const;
    QQuickItem *head() const;
    QQuickItem *foot() const;
    qreal contentY() const;

    QPointer<QQuickItem> m_list;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_windowConnection;

    // The pointer in the window (scene coordinates), once it has been seen.
    QPointF m_pointer;
    bool m_pointerKnown = false;
    // What was under it at the last frame, where it was, and where the list
    // was scrolled to then.
    QPointer<QQuickItem> m_pointed;
    QPointer<QQuickItem> m_pointedCard;
    qreal m_pointedY = 0;
    qreal m_pointedCardY = 0;
    qreal m_notedContentY = 0;
    QSizeF m_notedSize;
    int m_notedCount = 0;
    bool m_noted = false;
    bool m_holdTop = false;
    bool m_heldLastFrame = false;
};
