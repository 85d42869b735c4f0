#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QSet>

class QAbstractItemModel;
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
// - What is in sight stays where it is, whatever happens to the cards around
//   it: once every frame is laid out, and before it is drawn, the list is
//   scrolled by as much as what it keeps moved within the list's content.
//   What it keeps is what is under the pointer, where the pointer is over
//   the cards (or over a head or foot that scrolls with them); otherwise the
//   first thing in sight: a card that starts in sight, or within a card cut
//   off at the top, its first row that starts in sight. Cards above it that
//   grow, shrink, come or go move nothing in sight, nor does a row that
//   shows or hides in the part of a card above the view. A card in sight
//   that leaves the list hands its place on to the next one, which closes
//   up where it began. A list resting at its top stays there. The user's
//   own scrolling changes where the list is, never where its content is, so
//   it is kept while the list scrolls as well. Where keeping a place needs
//   the list to scroll past its end, it keeps room below its last card for
//   as long as the place needs it. Nothing is kept across a new size of the
//   list (a new window size moves the cards by intent), nor while `holdTop`
//   keeps the list at its top (while files just added are read in).
// - placed() tells it that the list has just been put somewhere by intent
//   (its top after files came in, the first card of a new filter): it keeps
//   what is in sight from there.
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
    // The list was put where it is by intent: keep what is in sight now.
    Q_INVOKABLE void placed();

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

private slots:
    void watchModel();

private:
    // Something kept in sight: an item of one of the parts the list lays
    // out (a card, or a head or foot that scrolls with them), with where it
    // and its part were in the list's content.
    struct Mark {
        QPointer<QQuickItem> item;
        QPointer<QQuickItem> part;
        qreal itemY = 0;
        qreal partY = 0;
        // The part as it was, to know it by once it is gone, and its card's
        // place in the list then (-1: a head or foot).
        const QQuickItem *was = nullptr;
        int index = -1;
    };

    void watchWindow(QQuickWindow *window);
    void rowsLeaving(int first, int last);
    bool moveFocus(bool forward);
    void keepInSight();
    void note();
    Mark pointedMark() const;
    bool anchor(QQuickItem **item, qreal *was) const;
    bool usable(const Mark &mark) const;
    bool partLeft(const Mark &mark) const;
    QQuickItem *pointedPart() const;
    QList<QQuickItem *> partsInSight() const;
    QList<QQuickItem *> startingInSight(QQuickItem *part, qreal top) const;
    bool coveredAtPointer() const;
    bool inList(const QQuickItem *part) const;
    bool laidOut(const QQuickItem *item) const;
    int indexOf(const QQuickItem *part) const;
    bool fixed(const QQuickItem *part) const;
    qreal sightTop() const;
    qreal sightBottom() const;
    qreal inContent(const QQuickItem *item) const;
    int cardCount() const;
    QQuickItem *card(int index) const;
    QQuickItem *content() const;
    QQuickItem *head() const;
    QQuickItem *foot() const;
    qreal number(const char *property) const;

    QPointer<QQuickItem> m_list;
    QPointer<QQuickWindow> m_window;
    QPointer<QAbstractItemModel> m_model;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_windowConnection;
    QMetaObject::Connection m_modelConnection;
    QList<QMetaObject::Connection> m_rowConnections;

    // The pointer in the window (scene coordinates), while it is known to
    // be over the window.
    QPointF m_pointer;
    bool m_pointerKnown = false;
    // What was kept in sight at the last frame: under the pointer, and the
    // parts in sight from the top.
    Mark m_pointed;
    QList<Mark> m_sight;
    // Parts whose rows have left the list since then.
    QSet<const QQuickItem *> m_leaving;
    qreal m_notedContentY = 0;
    QSizeF m_notedSize;
    bool m_restingAtTop = true;
    bool m_noted = false;
    bool m_everNoted = false;
    bool m_placedAtTop = false;
    bool m_holdTop = false;
    bool m_heldLastFrame = false;
};
