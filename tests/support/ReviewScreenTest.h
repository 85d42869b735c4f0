#pragma once

// The album-art screen's review list for screen tests (see QmlWindowTest):
// its cards found by the file they show and brought into sight, their
// controls pressed through the window, and whether every card in sight is
// drawn whole for the card it shows.

#include "QmlWindowTest.h"
#include "WorkCaps.h"
#include "model/TunelarchModel.h"

#include <QAbstractItemModel>
#include <QQuickItem>
#include <QSet>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <optional>

class ReviewScreenTest : public QmlWindowTest
{
protected:
    ArtworkCandidateListModel *cards() const { return m_model->artworkCandidatesModel(); }

    std::optional<ArtworkCandidate> card(const QString &name) const
    {
        for (const ArtworkCandidate &c : cards()->cards())
            if (c.sourceURL.fileName() == name)
                return c;
        return std::nullopt;
    }

    QQuickItem *list() { return one(QStringLiteral("reviewList")); }

    // Scrolls the list until the item is wholly in sight, clear of a fixed
    // head or foot.
    void bringIntoView(QQuickItem *item)
    {
        QQuickItem *view = list();
        QVERIFY(view && item);
        for (int round = 0; round < 3; ++round) {
            QVERIFY(settle());
            const qreal headBottom = view->property("headFixed").toBool() ? view->property("headHeight").toReal() : 0;
            const qreal footTop = view->height() - (view->property("footFixed").toBool() ? view->property("footHeight").toReal() : 0);
            const QRectF r = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
            qreal delta = 0;
            if (r.top() < headBottom + 4)
                delta = r.top() - headBottom - 8;
            else if (r.bottom() > footTop - 4)
                delta = r.bottom() - footTop + 8;
            if (delta == 0)
                return;
            view->setProperty("contentY", view->property("contentY").toReal() + delta);
        }
    }

    // The card of a file, brought into sight.
    QQuickItem *cardItem(const QString &name)
    {
        // Cards are built only near the part of the list in sight: go to it first.
        if (QQuickItem *view = list()) {
            auto *rows = view->property("model").value<QAbstractItemModel *>();
            const int role = rows ? rows->roleNames().key("fileName", -1) : -1;
            for (int row = 0; rows && role >= 0 && row < rows->rowCount(); ++row)
                if (rows->index(row, 0).data(role).toString() == name) {
                    QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 4 /* Contain */));
                    settle();
                    break;
                }
        }
        QQuickItem *found = nullptr;
        const bool shownInTime = QTest::qWaitFor([&] {
            for (QQuickItem *item : shown(QStringLiteral("reviewCard")))
                if (text(one(QStringLiteral("currentFileLine"), item)) == QStringLiteral("Current: ") + name)
                    found = item;
            return found != nullptr;
        }, frameCap);
        return shownInTime ? found : nullptr;
    }

    // Presses a control: of the card of `name` when given, else of the screen.
    void press(const QString &control, const QString &name = QString())
    {
        QQuickItem *root = name.isEmpty() ? nullptr : cardItem(name);
        QVERIFY2(name.isEmpty() || root, qPrintable(QStringLiteral("no card for ") + name));
        QQuickItem *item = one(control, root);
        QVERIFY2(item, qPrintable(QStringLiteral("no single ") + control));
        QVERIFY2(item->isEnabled(), qPrintable(control + QStringLiteral(" is disabled")));
        if (root || !isInHead(item))
            bringIntoView(item);
        else
            QMetaObject::invokeMethod(list(), "positionViewAtBeginning");
        QVERIFY(settle());
        click(item);
        QVERIFY(settle());
    }

    bool isInHead(QQuickItem *item)
    {
        QQuickItem *view = list();
        QQuickItem *head = view ? view->property("headerItem").value<QQuickItem *>() : nullptr;
        for (QQuickItem *i = item; i; i = i->parentItem())
            if (i == head)
                return true;
        return false;
    }

    // A filter chip by its text.
    void pressChip(const QString &chipText)
    {
        for (QQuickItem *chip : shown(QStringLiteral("filterChip")))
            if (text(chip) == chipText) {
                QMetaObject::invokeMethod(list(), "positionViewAtBeginning");
                QVERIFY(settle());
                click(chip);
                QVERIFY(settle());
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no chip ") + chipText));
    }

    // Whether the rows of a card's details column follow one another at the
    // column's spacing, with nothing left where a hidden row was, and the
    // card ends under its last row; `why` says where not.
    bool closedUp(QQuickItem *card, QString *why)
    {
        static const QStringList rows{"cardHeaderRow", "artistAlbumLine", "currentFileLine", "attentionRow", "playbackRow",
                                      "technicalLine", "duplicateRow", "filenameChoices", "filenameLine", "updateTagsButton",
                                      "tagFields", "ownArtworkSection"};
        qreal bottom = -1;
        QString above;
        for (const QString &name : rows) {
            QQuickItem *row = one(name, card);
            if (!row)
                continue;
            const QRectF r = row->mapRectToItem(card, QRectF(0, 0, row->width(), row->height()));
            if (bottom >= 0 && std::abs(r.top() - bottom - 7) > 1) {
                *why = QStringLiteral("%1 starts %2 under %3").arg(name).arg(r.top() - bottom).arg(above);
                return false;
            }
            bottom = r.bottom();
            above = name;
        }
        if (std::abs(card->height() - 11 - bottom) > 1) {
            *why = QStringLiteral("the card ends %1 under %2").arg(card->height() - bottom).arg(above);
            return false;
        }
        // The next card follows at the list's spacing.
        for (QQuickItem *other : shown(QStringLiteral("reviewCard"))) {
            const qreal gap = other->y() - (card->y() + card->height());
            if (other != card && gap >= 0 && gap < 100 && std::abs(gap - 10) > 1) {
                *why = QStringLiteral("the next card starts %1 under it").arg(gap);
                return false;
            }
        }
        return true;
    }

    // Whether a card is drawn whole for the card it shows: each row of its
    // details column shown exactly while its condition holds, the rows in
    // their order, one under the other inside the card, as laid out in the
    // list; `why` says where not.
    bool whole(QQuickItem *item, QString *why)
    {
        const auto c = cards()->card(QUuid::fromString(item->property("cardID").toString()));
        if (!c) {
            *why = QStringLiteral("a card is drawn for no card of the list");
            return false;
        }
        const QString name = c->sourceURL.fileName();
        if (text(one(QStringLiteral("currentFileLine"), item)) != QStringLiteral("Current: ") + name) {
            *why = name + QStringLiteral(" is drawn as ") + text(one(QStringLiteral("currentFileLine"), item));
            return false;
        }
        const bool custom = c->filenameChoice == FilenameChoice::custom;
        const bool ownArtwork = c->lookupState == ArtworkLookupState::audited || c->lookupState == ArtworkLookupState::ready
                                || c->lookupState == ArtworkLookupState::noMatch
                                || c->lookupState == ArtworkLookupState::unchanged;
        const QList<std::pair<QString, bool>> rows{
            {"cardHeaderRow", true}, {"artistAlbumLine", true}, {"currentFileLine", true},
            {"attentionRow", c->needsAttention()}, {"playbackRow", true}, {"technicalLine", true},
            {"duplicateRow", c->hasDuplicateWarning()}, {"filenameChoices", true}, {"filenameLine", !custom},
            {"customNameField", custom}, {"updateTagsButton", true}, {"tagFields", c->updateTags},
            {"ownArtworkSection", ownArtwork}};
        QQuickItem *view = list();
        const QRectF frame = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
        qreal bottom = frame.top() + 11;
        QString above = QStringLiteral("the card's top");
        for (const auto &[row, wanted] : rows) {
            QQuickItem *shownRow = one(row, item);
            if (bool(shownRow) != wanted) {
                *why = QStringLiteral("%1: %2 is %3").arg(name, row, wanted ? "missing" : "shown");
                return false;
            }
            if (!shownRow)
                continue;
            const QRectF r = shownRow->mapRectToItem(view, QRectF(0, 0, shownRow->width(), shownRow->height()));
            if (r.height() < 1 || r.top() < bottom - 0.5 || r.bottom() > frame.bottom() - 11 + 0.5) {
                *why = QStringLiteral("%1: %2 at %3-%4 in the list, under %5 ending at %6, in a card at %7-%8")
                           .arg(name, row).arg(r.top()).arg(r.bottom()).arg(above).arg(bottom).arg(frame.top()).arg(frame.bottom());
                return false;
            }
            bottom = r.bottom();
            above = row;
        }
        // The warning names the duplicate exactly while the row to act on it is there.
        const bool named = text(one(QStringLiteral("attentionText"), item)).contains(QStringLiteral("duplicate"));
        if (named != c->hasDuplicateWarning()) {
            *why = name + QStringLiteral(": the warning reads ") + text(one(QStringLiteral("attentionText"), item));
            return false;
        }
        return closedUp(item, why);
    }

    // Whether the cards drawn in the list are the list's own, one item for
    // each, and those in sight are whole and apart; `why` says where not.
    bool cardsInSightWhole(QString *why)
    {
        QQuickItem *view = list();
        auto *rows = view ? view->property("model").value<QAbstractItemModel *>() : nullptr;
        if (!rows) {
            *why = QStringLiteral("no list");
            return false;
        }
        QSet<QQuickItem *> own;
        for (int row = 0; row < rows->rowCount(); ++row) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
            if (item)
                own.insert(item);
        }
        // What the list lets go of is deleted as soon as the event loop
        // comes round; anything else left in it would be drawn over the
        // cards that come to lie where it stays.
        QList<QQuickItem *> all;
        collect(view, QStringLiteral("reviewCard"), &all);
        for (QQuickItem *item : all)
            if (item->isVisible() && !own.contains(item)) {
                const auto c = cards()->card(QUuid::fromString(item->property("cardID").toString()));
                *why = QStringLiteral("an item of its own for %1 stays at %2 in the list")
                           .arg(c ? c->sourceURL.fileName() : QStringLiteral("a card that left"))
                           .arg(item->y());
                return false;
            }
        QList<QQuickItem *> inSight;
        const QRectF sight(0, 0, view->width(), view->height());
        for (QQuickItem *item : std::as_const(own))
            if (reallyVisible(item) && item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height())).intersects(sight))
                inSight << item;
        std::sort(inSight.begin(), inSight.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        for (int i = 0; i < inSight.size(); ++i) {
            if (!whole(inSight[i], why))
                return false;
            if (i > 0 && inSight[i]->y() < inSight[i - 1]->y() + inSight[i - 1]->height() + 9.5) {
                *why = QStringLiteral("two cards overlap at %1").arg(inSight[i]->y());
                return false;
            }
        }
        return true;
    }

    // Every card of the list drawn whole, as it stands, once scrolled to
    // and back at the top. A card being built in the list's reserve is laid
    // out in the frames after it is complete: the check waits for them.
    void expectEveryCardWhole()
    {
        QString why;
        auto check = [&] {
            QVERIFY2(QTest::qWaitFor([&] { return cardsInSightWhole(&why); }, WorkCaps::inProcessMs()), qPrintable(why));
        };
        check();
        if (QTest::currentTestFailed())
            return;
        QQuickItem *view = list();
        auto *rows = view->property("model").value<QAbstractItemModel *>();
        QCOMPARE(rows->rowCount(), int(std::count_if(cards()->cards().cbegin(), cards()->cards().cend(),
                                                     [&](const ArtworkCandidate &c) { return m_model->matchesCurrentFilter(c); })));
        for (int row = 0; row < rows->rowCount(); ++row) {
            QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 4 /* Contain */));
            check();
            if (QTest::currentTestFailed())
                return;
        }
        QMetaObject::invokeMethod(view, "positionViewAtBeginning");
        check();
    }
};
