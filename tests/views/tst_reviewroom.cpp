// Where the album-art screen puts its parts at the window sizes users have,
// through the real QML over the real model: at 640 × 700, 760 × 840 and
// 1280 × 900, and the same at scale factors 1.5 and 2 (CTest runs this test
// again on scaled screens, TUNELARCH_TEST_SCALE, see tests/CMakeLists.txt).
// With every kind of card shown first, the tall duplicate cards included,
// the filters are walked from each filter to every other: the apply bar and
// the status line stay on the screen without scrolling wherever they and a
// 160-point strip of the list fit, and stay there while the list is wheeled.
// The wheel moves the list with the pointer over the head (counters, filter
// chips, heading), and the head never covers most of the list. Window
// heights stepped from 500 to 1000 points place head and foot exactly as
// their rule says, the page giving way where the window is short; a chosen
// filter shows the top of its first card, at the first size windows open at
// and larger and on short windows too, the chips staying where they were;
// chips clicked one after another stay where they were, under the pointer;
// the filter chips scroll sideways under the wheel.

#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "QmlWindowTest.h"
#include "ReviewFixtures.h"
#include "ScreenProbes.h"
#include "model/TunelarchModel.h"

#include <QSettings>
#include <QtTest>

namespace {

const QStringList filters{"All", "Needs attention", "Missing metadata", "Artwork", "Filenames", "Duplicates",
                          "Long tracks", "Complete"};

// A walk over the filters that goes from each one to every other exactly
// once (a round trip through every ordered pair), starting and ending at "All".
QList<int> everyOrderedPair(int n)
{
    QList<QList<int>> next(n);
    for (int a = 0; a < n; ++a)
        for (int b = n - 1; b >= 0; --b)
            if (a != b)
                next[a] << b;
    QList<int> stack{0}, walk;
    while (!stack.isEmpty()) {
        const int at = stack.last();
        if (next[at].isEmpty()) {
            walk.prepend(at);
            stack.removeLast();
        } else {
            stack << next[at].takeLast();
        }
    }
    return walk;
}

} // namespace

class ReviewRoomTest : public QmlWindowTest
{
    Q_OBJECT

    CardFiles m_files;

    QQuickItem *list() { return one(QStringLiteral("reviewList")); }
    QRectF windowRect() const { return QRectF(0, 0, m_window->width(), m_window->height()); }
    QRectF listRegion() { return sceneRect(list()).intersected(windowRect()); }
    static bool inside(const QRectF &item, const QRectF &region)
    {
        return item.height() > 0 && item.top() >= region.top() - 0.5 && item.bottom() <= region.bottom() + 0.5;
    }
    qreal contentY() { return list()->property("contentY").toReal(); }
    QQuickItem *head() { return list()->property("headerItem").value<QQuickItem *>(); }
    QQuickItem *foot() { return list()->property("footerItem").value<QQuickItem *>(); }

    // Cards of every kind the filters tell apart: complete ones, ones
    // missing tags, artwork or a clean name, long tracks, and duplicate
    // pairs that are the tallest cards (a warning row, a duplicate row, a
    // custom name, a note under the own-artwork search).
    QList<ArtworkCandidate> everyKind()
    {
        static const QByteArray picture = Mp3Fixtures::image(Mp3Fixtures::Picture{120, 120});
        QList<ArtworkCandidate> cards;
        for (int i = 0; i < 24; ++i) {
            ArtworkCandidate c = m_files.standInCard(QStringLiteral("Song %1.mp3").arg(i));
            for (CoverMatch &cover : c.covers)
                cover.data = picture;
            c.originalArtwork = picture;
            c.duration = 200 + i;
            switch (i % 6) {
            case 0: // complete
                break;
            case 1:
                c.genre.clear();
                c.releaseDate.clear();
                break;
            case 2:
                c.covers.clear();
                c.originalArtwork.reset();
                c.artworkMissing = true;
                c.lookupState = ArtworkLookupState::noMatch;
                break;
            case 3:
                c.filenameNeedsCleaning = true;
                c.filenameChoice = FilenameChoice::suggested;
                break;
            case 4:
                c.duration = 1500 + i;
                break;
            case 5:
                c.duplicateKind = i % 12 == 5 ? DuplicateKind::exact : DuplicateKind::likely;
                c.duplicateGroup = QStringLiteral("group %1").arg(i % 12);
                c.album.clear();
                c.artworkIncompatible = true;
                c.filenameChoice = FilenameChoice::custom;
                c.customName = QStringLiteral("A custom name for song %1.mp3").arg(i);
                c.manualArtworkStatus = QStringLiteral("The picked image could not be used: it is smaller than 500 × 500.");
                c.covers << c.covers.first() << c.covers.first();
                break;
            }
            cards << c;
        }
        // Each duplicate has its partner.
        for (int i = 0; i < 24; i += 12)
            cards[i + 11].duplicateGroup = cards[i + 5].duplicateGroup;
        return cards;
    }

    void pressChip(const QString &chipText)
    {
        for (QQuickItem *chip : shown(QStringLiteral("filterChip")))
            if (text(chip) == chipText) {
                QVERIFY2(inside(sceneRect(chip), listRegion()), qPrintable(chipText + QStringLiteral(" is out of sight")));
                click(chip);
                QCOMPARE(m_model->batchFilterText(), chipText);
                QVERIFY(settle());
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no chip ") + chipText));
    }

    // Brings every card of the current filter into being, top to bottom, in
    // steps of two thirds of the list's height.
    void showEveryCard()
    {
        QQuickItem *view = list();
        const qreal top = view->property("originY").toReal();
        for (qreal y = top;; y += view->height() * 2 / 3) {
            const qreal end = top + view->property("contentHeight").toReal() - view->height();
            view->setProperty("contentY", std::min(y, std::max(top, end)));
            QVERIFY(settle());
            if (y >= end)
                break;
        }
        toTop();
    }

    // Back to the top of the list, where the head is (the list's origin moves
    // as the cards it builds turn out taller or shorter than it guessed).
    void toTop()
    {
        for (int i = 0; i < 10; ++i) {
            const qreal origin = list()->property("originY").toReal();
            list()->setProperty("contentY", origin);
            QVERIFY(settle());
            if (list()->property("originY").toReal() == origin && contentY() == origin)
                return;
        }
        QFAIL("the list does not come to rest at its top");
    }

    // Whether the apply bar and the status line with a strip of the list
    // fit in the list's height.
    bool footHasRoom() { return foot()->height() + 160 <= list()->height(); }

    // The apply button and the status line on the screen, in the list's part
    // of the window, with a strip of at least 160 points of list above them.
    void expectFootInSight(const QString &where)
    {
        QQuickItem *apply = one(QStringLiteral("applyChangesButton"));
        QQuickItem *status = one(QStringLiteral("statusText"));
        QVERIFY2(apply && status, qPrintable(where));
        const QRectF region = listRegion();
        QVERIFY2(inside(sceneRect(apply), region) && inside(sceneRect(apply), windowRect()),
                 qPrintable(QStringLiteral("%1: the apply button at %2-%3, the list shows %4-%5")
                                .arg(where).arg(sceneRect(apply).top()).arg(sceneRect(apply).bottom())
                                .arg(region.top()).arg(region.bottom())));
        QVERIFY2(inside(sceneRect(status), region),
                 qPrintable(QStringLiteral("%1: the status line at %2, the list shows %3-%4")
                                .arg(where).arg(sceneRect(status).top()).arg(region.top()).arg(region.bottom())));
        const qreal footTop = sceneRect(foot()).top();
        QVERIFY2(footTop - region.top() >= 160 - 0.5, qPrintable(where + QStringLiteral(": no strip of list above the foot")));
    }

    QQuickItem *page() { return one(QStringLiteral("windowPage")); }
    qreal pageY() { return page()->property("contentY").toReal(); }
    // How much taller than the window the page is laid out (0: it fits).
    qreal pageGiveWay() { return page()->property("contentHeight").toReal() - page()->height(); }

    // The part of the window where the cards show: the list less a head or
    // foot that stays in place over them.
    QRectF cardRegion()
    {
        QRectF r = listRegion();
        if (std::abs(sceneRect(head()).top() - sceneRect(list()).top()) < 0.5)
            r.setTop(std::max(r.top(), sceneRect(head()).bottom()));
        if (std::abs(sceneRect(foot()).bottom() - sceneRect(list()).bottom()) < 0.5)
            r.setBottom(std::min(r.bottom(), sceneRect(foot()).top()));
        return r;
    }

    // The most of one card that shows in the cards' part of the window.
    qreal mostOfACardShown()
    {
        const QRectF region = cardRegion();
        qreal most = 0;
        for (QQuickItem *card : shown(QStringLiteral("reviewCard")))
            most = std::max(most, sceneRect(card).intersected(region).height());
        return most;
    }

    // The chip with this text.
    QQuickItem *chip(const QString &chipText)
    {
        for (QQuickItem *c : shown(QStringLiteral("filterChip")))
            if (text(c) == chipText)
                return c;
        return nullptr;
    }

    static QString heightsText(const QList<qreal> &heights)
    {
        QStringList texts;
        for (const qreal h : heights)
            texts << QString::number(h);
        return texts.join(QStringLiteral(", "));
    }

    // Which of the two planted slips a window height showed up, and which
    // ways of placing head and foot it saw.
    struct Coverage {
        bool stripMatters = false;  // the list there holds its foot and 60 points, not 160
        bool halfMatters = false;   // the cards keep 160 points beside a fixed head, not half
        bool footPinned = false, footScrolls = false, headFixed = false, headScrolls = false;
    };

    // At the window's current height: the page gives way to the list where
    // the window is short, the foot and the head are placed as their rule
    // says from the heights of list, head and foot, and a card, the apply
    // button, the status line and the window's footer are in sight or come
    // into sight with the wheel.
    void checkHeight(const QString &where, Coverage *seen)
    {
        page()->setProperty("contentY", 0);
        toTop();
        if (QTest::currentTestFailed())
            return;
        QQuickItem *view = list();
        const qreal window = m_window->height();
        const qreal listHeight = view->height(), footHeight = foot()->height(), headHeight = head()->height();
        const qreal giveWay = pageGiveWay();
        const qreal natural = listHeight - giveWay;
        const auto why = [&](const QString &what) {
            return qPrintable(QStringLiteral("%1: %2 (list %3, head %4, foot %5, page %6 over the window)")
                                  .arg(where, what).arg(listHeight).arg(headHeight).arg(footHeight).arg(giveWay));
        };
        // Below the height the window is made for, the header, introduction
        // and footer give way before the list loses its foot and strip; the
        // list is never taller than the window. From that height up the page
        // fits the window.
        if (window < 700)
            QVERIFY2(listHeight >= std::min(footHeight + 160, window) - 0.5, why(QStringLiteral("the list gave way first")));
        else
            QVERIFY2(giveWay < 0.5, why(QStringLiteral("the page scrolls in a window of its full height")));
        QVERIFY2(listHeight <= window + 0.5, why(QStringLiteral("the list is taller than the window")));

        const bool pinned = footHeight + 160 <= listHeight + 0.5;
        const qreal room = listHeight - footHeight;
        const bool fixedHead = pinned && room - headHeight >= std::max(160.0, room / 2) - 0.5;
        seen->stripMatters = seen->stripMatters || (natural >= footHeight + 60 && natural < footHeight + 160);
        seen->halfMatters = seen->halfMatters || (pinned && room - headHeight >= 160 && room - headHeight < room / 2);
        (pinned ? seen->footPinned : seen->footScrolls) = true;
        (fixedHead ? seen->headFixed : seen->headScrolls) = true;

        // The wheel over the list brings it wholly into sight first (the
        // page moves), then moves the cards until the head has gone by.
        for (int i = 0; i < 20 && !inside(sceneRect(view), windowRect()); ++i)
            ScreenProbes::wheel(m_window, listRegion().center(), -1);
        QVERIFY2(inside(sceneRect(view), windowRect()), why(QStringLiteral("the list never came wholly into sight")));
        const qreal pageAtList = pageY();
        // Past the head: a head that scrolls has gone above the list, the
        // cards have gone under one that stays. (The list's origin moves as
        // it builds cards taller or shorter than it guessed: read it anew.)
        const auto pastTheHead = [&] {
            return fixedHead ? contentY() >= view->property("originY").toReal() + headHeight + 20
                             : sceneRect(head()).bottom() <= sceneRect(view).top() - 20;
        };
        for (int i = 0; i < 40 && !pastTheHead(); ++i) {
            const qreal before = contentY();
            ScreenProbes::wheel(m_window, listRegion().center(), -2);
            QVERIFY2(std::abs(contentY() - before) > 0.5, why(QStringLiteral("the wheel did not move the cards")));
        }
        QVERIFY2(pastTheHead(), why(QStringLiteral("the wheel did not take the cards past the head")));
        QCOMPARE(pageY(), pageAtList);

        const QRectF listRect = sceneRect(view), footRect = sceneRect(foot()), headRect = sceneRect(head());
        if (pinned) {
            QVERIFY2(std::abs(footRect.bottom() - listRect.bottom()) < 0.5 && inside(footRect, windowRect()),
                     why(QStringLiteral("the foot is not held at the bottom")));
            QVERIFY2(footRect.top() - listRect.top() >= 160 - 0.5, why(QStringLiteral("less than 160 points of list above the foot")));
        } else {
            QVERIFY2(footRect.top() >= listRect.bottom() - 0.5, why(QStringLiteral("the foot is held without room for it")));
        }
        if (fixedHead) {
            QVERIFY2(std::abs(headRect.top() - listRect.top()) < 0.5, why(QStringLiteral("the head scrolled away")));
            QVERIFY2(headRect.height() <= (footRect.top() - listRect.top()) / 2 + 0.5,
                     why(QStringLiteral("the fixed head covers more than half of the cards' room")));
        } else {
            QVERIFY2(headRect.bottom() <= listRect.top() + 0.5, why(QStringLiteral("the head stayed over the cards")));
        }
        QVERIFY2(mostOfACardShown() >= std::min(60.0, cardRegion().height()) && cardRegion().height() >= 40,
                 why(QStringLiteral("no card in sight")));

        // The apply button and the status line: in sight now where the foot
        // is held, and once the list is scrolled to the foot in any case;
        // past the list's end the wheel brings the footer up where the page
        // scrolls.
        for (const bool atEnd : {false, true}) {
            if (atEnd) {
                // To the list's end, or as far as the top of a foot that
                // scrolls, if that comes first.
                const qreal end = view->property("originY").toReal() + view->property("contentHeight").toReal() - listHeight;
                view->setProperty("contentY", pinned ? end : std::min(end, foot()->y()));
                QVERIFY(settle());
            } else if (!pinned) {
                continue;
            }
            for (const char *name : {"applyChangesButton", "statusText"}) {
                QQuickItem *item = one(QString::fromLatin1(name));
                QVERIFY2(item && inside(sceneRect(item), listRegion()) && inside(sceneRect(item), windowRect()),
                         why(QString::fromLatin1(name) + QStringLiteral(" out of sight")));
            }
        }
        QQuickItem *footer = one(QStringLiteral("windowFooter"));
        for (int i = 0; i < 20 && !inside(sceneRect(footer), windowRect()); ++i)
            ScreenProbes::wheel(m_window, listRegion().center(), -1);
        QVERIFY2(inside(sceneRect(footer), windowRect()), why(QStringLiteral("the footer never came into sight")));
    }

    // Where a head shows over the cards, it covers at most half of the
    // list above the foot.
    void expectHeadLeavesRoom(const QString &where)
    {
        const QRectF region = listRegion();
        const qreal footTop = footHasRoom() ? sceneRect(foot()).top() : region.bottom();
        const QRectF above(region.left(), region.top(), region.width(), footTop - region.top());
        if (contentY() <= list()->property("originY").toReal() + head()->height())
            return; // the list is at its top, where the head belongs
        const qreal covered = sceneRect(head()).intersected(above).height();
        QVERIFY2(covered <= above.height() / 2 + 0.5,
                 qPrintable(QStringLiteral("%1: the head covers %2 of %3 points").arg(where).arg(covered).arg(above.height())));
    }

    // The sizes of the window the head and foot are checked at.
    static void addSizes()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : {QSize(640, 700), QSize(760, 840), QSize(1280, 900)})
            QTest::addRow("%dx%d", size.width(), size.height()) << size;
    }

    // Every kind of card shown under each filter, then the walk from each
    // filter to every other one, at a window size.
    void filtersKeepTheFootInSight(QSize size)
    {
        QVERIFY(openWindow(size, AppView::artwork));
        QCOMPARE(m_window->size(), size);
        m_model->artworkCandidatesModel()->setCards(everyKind());
        QVERIFY(settle());
        QVERIFY2(footHasRoom(), "at these sizes the foot and a strip of list fit");
        QCOMPARE(m_window->devicePixelRatio(), qEnvironmentVariableIsEmpty("TUNELARCH_TEST_SCALE")
                                                   ? 1.0 : qEnvironmentVariable("TUNELARCH_TEST_SCALE").toDouble());
        // Every kind of card has been shown, under each filter.
        for (const QString &filter : filters) {
            pressChip(filter);
            if (QTest::currentTestFailed())
                return;
            showEveryCard();
            expectFootInSight(filter);
            if (QTest::currentTestFailed())
                return;
        }
        pressChip(QStringLiteral("All"));
        showEveryCard();
        // From each filter to every other one.
        const QList<int> walk = everyOrderedPair(int(filters.size()));
        QCOMPARE(walk.size(), filters.size() * (filters.size() - 1) + 1);
        QSet<int> wheeled;
        for (int step = 1; step < walk.size(); ++step) {
            const QString where = filters[walk[step - 1]] + QStringLiteral(" → ") + filters[walk[step]];
            pressChip(filters[walk[step]]);
            if (QTest::currentTestFailed())
                return;
            expectFootInSight(where);
            // The wheel moves the cards, the foot stays; back up, the head
            // comes back without covering most of the list. (Once for each
            // filter the walk arrives at: a wheel's motion takes its time.)
            if (!wheeled.contains(walk[step]) && list()->property("contentHeight").toReal() > list()->height()) {
                wheeled.insert(walk[step]);
                ScreenProbes::wheel(m_window, listRegion().center() + QPointF(0, 40), -4);
                expectFootInSight(where + QStringLiteral(", wheeled down"));
                ScreenProbes::wheel(m_window, listRegion().center() + QPointF(0, 40), 1);
                expectHeadLeavesRoom(where);
                expectFootInSight(where + QStringLiteral(", wheeled back"));
                // Back to the top for the next chip.
                toTop();
            }
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The window's heights stepped through, with this many result rows
    // under the status line.
    void atEveryHeight(int results)
    {
        QVERIFY(openWindow(QSize(640, 1000), AppView::artwork));
        m_model->artworkCandidatesModel()->setCards(everyKind());
        QVERIFY(settle());
        Coverage seen;
        {
            QList<ArtworkResult> rows;
            for (int i = 0; i < results; ++i)
                rows << ArtworkResult(QStringLiteral("Song %1.mp3").arg(i), QStringLiteral("Saved"), i % 5 != 0);
            m_model->setResults(rows);
            QVERIFY(settle());
            for (int height = 500; height <= 1000; height += 50) {
                // The list takes its new height in one step, never a height
                // worked out for the old window on the way: a list at its
                // end would be pulled back by the difference.
                QList<qreal> listHeights;
                const QMetaObject::Connection watch = connect(list(), &QQuickItem::heightChanged, this,
                                                              [&] { listHeights << list()->height(); });
                m_window->resize(640, height);
                const bool settled = settle();
                disconnect(watch);
                QVERIFY(settled);
                QVERIFY2(listHeights.size() <= 1, qPrintable(QStringLiteral("640 × %1, %2 result rows: the list took the heights %3")
                                                                 .arg(height).arg(results).arg(heightsText(listHeights))));
                checkHeight(QStringLiteral("640 × %1, %2 result rows").arg(height).arg(results), &seen);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        // The heights cross the boundaries the rule has for this foot: with
        // the status line alone the foot is held at the bottom from 500 up,
        // and the head is fixed where the window is tall; with six result
        // rows the foot scrolls where the window is short, and the head
        // scrolls with the cards from 500 to 1000.
        QVERIFY2(seen.stripMatters, "no height where a 60-point strip would have held the foot");
        QVERIFY(seen.footPinned && seen.headScrolls);
        if (results == 0) {
            QVERIFY2(seen.halfMatters, "no height where the head would have stayed over more than half of the cards' room");
            QVERIFY(seen.headFixed);
        } else {
            QVERIFY(seen.footScrolls);
        }
    }

private slots:
    void initTestCase() { startCollectingWarnings(); }

    void init()
    {
        QSettings().clear();
        forgetWarnings();
    }

    void cleanup()
    {
        closeWindow();
        ScreenProbes::expectNoWarnings(takeWarnings());
    }

    // One test function for each size, so that each stays well within
    // QtTest's limit for a function (300 s, all its rows together) on a busy
    // machine.
    void filtersKeepTheFootInSightAt640x700() { filtersKeepTheFootInSight(QSize(640, 700)); }
    void filtersKeepTheFootInSightAt760x840() { filtersKeepTheFootInSight(QSize(760, 840)); }
    void filtersKeepTheFootInSightAt1280x900() { filtersKeepTheFootInSight(QSize(1280, 900)); }

    // With the pointer over the head, on its counters, its filter chips and
    // the heading, the wheel moves the list as it does over the cards.
    void theWheelOverTheHeadMovesTheList_data()
    {
        addSizes();
        QTest::addRow("1280x1400, the head fixed") << QSize(1280, 1400);
    }

    void theWheelOverTheHeadMovesTheList()
    {
        QFETCH(QSize, size);
        QVERIFY(openWindow(size, AppView::artwork));
        m_model->artworkCandidatesModel()->setCards(everyKind());
        QVERIFY(settle());
        for (const char *name : {"issueCounter", "filterChips", "reviewHeading", "dropZone"}) {
            toTop();
            QQuickItem *item = one(QString::fromLatin1(name));
            // On a short window the drop zone gives its room to the cards
            // until files are dragged over.
            if (!item && QByteArray(name) == "dropZone" && list()->property("compactHead").toBool())
                continue;
            QVERIFY2(item, name);
            const QRectF r = sceneRect(item);
            QVERIFY2(inside(r, listRegion()), name);
            const qreal before = contentY();
            ScreenProbes::wheel(m_window, r.center(), -2);
            QVERIFY2(contentY() > before + 20,
                     qPrintable(QStringLiteral("over %1 the list moved from %2 to %3").arg(name).arg(before).arg(contentY())));
            expectFootInSight(QString::fromLatin1(name));
        }
    }

    // Window heights from 500 to 1000 points, every 50, with the status line
    // alone under the apply button and with six result rows below it (each a
    // test function of its own, well within QtTest's limit for a function on
    // a busy machine): at each height the apply bar is held at the bottom
    // exactly where it and a 160-point strip of list fit, the head stays in
    // place exactly while the cards keep at least half the room above the
    // foot, and a card, the apply button, the status line and the footer are
    // in sight or come into sight with the wheel. The heights cross each
    // boundary of that rule.
    void theFootAndTheHeadAtEveryHeight() { atEveryHeight(0); }
    void theFootAndTheHeadAtEveryHeightWithResultRows() { atEveryHeight(6); }
    // Every chip clicked in turn with the mouse, from "All" on and back, at
    // the first size windows open at and at the short ones (760 × 500, where
    // the page gives way; 640 × 400, the laptop's 1280 × 800 at twice the
    // scale when CTest runs this at 2), and at larger sizes: after each,
    // every chip is still where it was, under the pointer, and the list
    // shows the top of the first matching card under the head, with the
    // apply bar and the status line in sight. A chip beyond the row's end
    // is first brought into sight with the wheel turned sideways, as a user
    // does.
    void aChosenFilterShowsACard_data()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : {QSize(640, 700), QSize(760, 500), QSize(640, 400), QSize(760, 840), QSize(1280, 720),
                                 QSize(1280, 900)})
            QTest::addRow("%dx%d", size.width(), size.height()) << size;
    }

    void aChosenFilterShowsACard()
    {
        QFETCH(QSize, size);
        QVERIFY(openWindow(size, AppView::artwork));
        m_model->artworkCandidatesModel()->setCards(everyKind());
        QVERIFY(settle());
        toTop();
        QQuickItem *row = one(QStringLiteral("filterChips"));
        QVERIFY(row);
        const auto wholly = [&](QQuickItem *item) {
            const QRectF r = sceneRect(item);
            return r.left() >= sceneRect(row).left() - 0.5 && r.right() <= sceneRect(row).right() + 0.5
                && inside(r, listRegion()) && inside(r, windowRect());
        };
        QStringList walk = filters.mid(1);
        walk << filters.first();
        for (const QString &filter : std::as_const(walk)) {
            QQuickItem *aimed = chip(filter);
            QVERIFY(aimed);
            for (int i = 0; i < 20 && !wholly(aimed); ++i)
                ScreenProbes::wheel(m_window, sceneRect(row).center(), sceneRect(aimed).left() > sceneRect(row).left() ? -1 : 1,
                                    Qt::NoModifier, Qt::Horizontal);
            QVERIFY2(wholly(aimed), qPrintable(filter + QStringLiteral(" never came wholly into sight")));
            QHash<QString, QPointF> places;
            for (const QString &other : filters)
                places.insert(other, sceneRect(chip(other)).center());
            const QPoint at = sceneRect(aimed).center().toPoint();
            QTest::mouseMove(m_window, at);
            QTest::mouseClick(m_window, Qt::LeftButton, {}, at);
            QVERIFY(settle());
            QCOMPARE(m_model->batchFilterText(), filter);
            QVERIFY2(m_model->filteredCandidateCount() > 0, qPrintable(filter));
            for (const QString &other : filters) {
                const QPointF now = sceneRect(chip(other)).center();
                QVERIFY2((now - places.value(other)).manhattanLength() < 1,
                         qPrintable(QStringLiteral("after %1: %2 moved from %3,%4 to %5,%6").arg(filter, other)
                                        .arg(places.value(other).x()).arg(places.value(other).y()).arg(now.x()).arg(now.y())));
            }
            // The first matching card: its top in sight under the head, and
            // a good part of it below that.
            QQuickItem *first = nullptr;
            QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
            QVERIFY2(first, qPrintable(filter + QStringLiteral(": the first card is not built")));
            const QRectF region = cardRegion();
            const QRectF card = sceneRect(first);
            QVERIFY2(card.top() >= region.top() - 0.5 && card.top() >= sceneRect(head()).bottom() - 0.5
                         && region.bottom() - card.top() >= 40 - 0.5,
                     qPrintable(QStringLiteral("%1: the first card's top at %2, the cards show in %3-%4")
                                    .arg(filter).arg(card.top()).arg(region.top()).arg(region.bottom())));
            expectFootInSight(filter);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Chips clicked one after another with the mouse, each where it was
    // before any was chosen: every click lands on the chip aimed at, and
    // after each choice every chip is still where it was, under the pointer
    // (a chip click used to move the list, and the next click, meant for a
    // chip, pressed a card's "Search this file"). From the list at its top,
    // and from part-way down with the chips at the top of the list.
    void chipClicksLandOnTheChipAimedAt_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("scrolled");
        for (const QSize size : {QSize(640, 700), QSize(760, 840)})
            for (const bool scrolled : {false, true})
                QTest::addRow("%dx%d%s", size.width(), size.height(), scrolled ? ", scrolled" : "") << size << scrolled;
    }

    void chipClicksLandOnTheChipAimedAt()
    {
        QFETCH(QSize, size);
        QFETCH(bool, scrolled);
        QVERIFY(openWindow(size, AppView::artwork));
        m_model->artworkCandidatesModel()->setCards(everyKind());
        QVERIFY(settle());
        QQuickItem *row = one(QStringLiteral("filterChips"));
        QVERIFY(row);
        if (scrolled) {
            list()->setProperty("contentY", contentY() + sceneRect(row).top() - listRegion().top() - 6);
            QVERIFY(settle());
        }
        // Where each chip wholly in sight is before any is chosen.
        QList<QPair<QString, QPointF>> aims;
        for (const QString &filter : filters) {
            QQuickItem *c = chip(filter);
            QVERIFY(c);
            const QRectF r = sceneRect(c);
            if (r.left() >= sceneRect(row).left() && r.right() <= sceneRect(row).right() && inside(r, listRegion()))
                aims.append({filter, r.center()});
        }
        QVERIFY2(aims.size() >= 5, qPrintable(QString::number(aims.size())));
        const QList<ArtworkCandidate> before = m_model->artworkCandidatesModel()->cards();
        // Every chip in turn, then back to the first.
        QList<QPair<QString, QPointF>> clicks = aims.mid(1);
        clicks << aims.first();
        for (const auto &[filter, at] : clicks) {
            QTest::mouseMove(m_window, at.toPoint());
            QTest::mouseClick(m_window, Qt::LeftButton, {}, at.toPoint());
            QVERIFY(settle());
            QCOMPARE(m_model->batchFilterText(), filter);
            for (const auto &[other, where] : std::as_const(aims)) {
                const QRectF r = sceneRect(chip(other));
                QVERIFY2((r.center() - where).manhattanLength() < 1,
                         qPrintable(QStringLiteral("after %1: %2 moved from %3,%4 to %5,%6").arg(filter, other).arg(where.x())
                                        .arg(where.y()).arg(r.center().x()).arg(r.center().y())));
            }
        }
        // No click reached a card: nothing was searched, selected or changed.
        const QList<ArtworkCandidate> after = m_model->artworkCandidatesModel()->cards();
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            const QString name = after[i].sourceURL.fileName();
            QVERIFY2(after[i].id == before[i].id && after[i].lookupState == before[i].lookupState
                         && after[i].batchSelected == before[i].batchSelected && after[i].updateTags == before[i].updateTags
                         && after[i].filenameChoice == before[i].filenameChoice
                         && after[i].duplicateIgnored == before[i].duplicateIgnored,
                     qPrintable(name + QStringLiteral(" changed")));
            QVERIFY2(!m_model->isSearching(after[i].id), qPrintable(name + QStringLiteral(" is being searched")));
        }
    }

    // The filter chips scroll sideways where they are wider than the panel
    // (at 640 points the last one is cut): the wheel over them, with Shift
    // held or turned sideways, moves the chips and not the list, until the
    // last chip is wholly in sight and can be pressed; a bar under them
    // shows there is more. At their end a plain turn of the wheel goes on
    // to the list, a Shift or sideways turn stays with the chips.
    void theChipRowScrollsSideways_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("orientation");
        QTest::addRow("wheel") << int(Qt::NoModifier) << int(Qt::Vertical);
        QTest::addRow("Shift+wheel") << int(Qt::ShiftModifier) << int(Qt::Vertical);
        QTest::addRow("sideways wheel") << int(Qt::NoModifier) << int(Qt::Horizontal);
    }

    void theChipRowScrollsSideways()
    {
        QFETCH(int, modifiers);
        QFETCH(int, orientation);
        const auto keys = Qt::KeyboardModifiers(modifiers);
        const auto turn = Qt::Orientation(orientation);
        QVERIFY(openWindow(QSize(640, 700), AppView::artwork));
        m_model->artworkCandidatesModel()->setCards(everyKind());
        QVERIFY(settle());
        QQuickItem *row = one(QStringLiteral("filterChips"));
        QVERIFY(row);
        const auto rowRect = [&] { return sceneRect(row); };
        const auto wholly = [&](QQuickItem *item) {
            const QRectF r = sceneRect(item);
            return r.left() >= rowRect().left() - 0.5 && r.right() <= rowRect().right() + 0.5;
        };
        QQuickItem *last = chip(filters.last());
        QQuickItem *first = chip(filters.first());
        QVERIFY(last && first);
        QVERIFY2(!wholly(last), "at 640 points the chips fit: nothing to scroll");
        QQuickItem *bar = one(QStringLiteral("chipScrollBar"));
        QVERIFY2(bar && bar->height() > 0 && inside(sceneRect(bar), rowRect()), "no bar shows that there are more chips");

        const qreal listY = contentY(), atPage = pageY();
        const QPointF over = QPointF(rowRect().center().x(), rowRect().center().y());
        for (int i = 0; i < 10 && !wholly(last); ++i) {
            ScreenProbes::wheel(m_window, over, -1, keys, turn);
            QCOMPARE(contentY(), listY);
            QCOMPARE(pageY(), atPage);
        }
        QVERIFY2(wholly(last), "the wheel did not bring the last chip into sight");
        QVERIFY(!wholly(first));
        click(last);
        QCOMPARE(m_model->batchFilterText(), filters.last());
        QVERIFY(settle());
        toTop();

        // At their end: only a plain turn of the wheel moves the list on.
        const qreal before = contentY();
        ScreenProbes::wheel(m_window, QPointF(rowRect().center()), -1, keys, turn);
        if (keys == Qt::NoModifier && turn == Qt::Vertical)
            QVERIFY2(contentY() > before + 20, "the wheel stopped at the chips' end");
        else
            QCOMPARE(contentY(), before);
        toTop();
        // And back to the first chip.
        for (int i = 0; i < 10 && !wholly(first); ++i)
            ScreenProbes::wheel(m_window, QPointF(rowRect().center()), 1, keys, turn);
        QVERIFY2(wholly(first), "the wheel did not bring the first chip back");
    }
};

int main(int argc, char **argv)
{
    // Room for the tallest window, in the window's units at any scale.
    const double scale = qEnvironmentVariableIsEmpty("TUNELARCH_TEST_SCALE")
                             ? 1.0 : qEnvironmentVariable("TUNELARCH_TEST_SCALE").toDouble();
    OffscreenScreen screen(QSize(int(2560 * scale), int(2200 * scale)), scale);
    return QmlWindowTest::run<ReviewRoomTest>(argc, argv);
}

#include "tst_reviewroom.moc"
