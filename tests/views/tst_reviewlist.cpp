// The review list as the window gives it room, through the real QML over the
// real model: at the smallest, the default and a wide window size, with the
// batch editor closed and open and after an apply that left eleven result
// rows, every card, the apply button, the status line and every result row
// can be brought into sight with the wheel or the scroll bar, a whole card
// fits where the window has the room, and nothing is drawn over the footer.
// Then what a user must be able to rely on while scrolling: keyboard focus
// and typed text stay in the card the user put them in, a card shows its own
// state and its rows in order, a filter change starts the list at its top,
// a field that is not being edited shows the start of its text, disabled
// controls look disabled, and every control shows keyboard focus.

#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "QmlWindowTest.h"
#include "ReviewFixtures.h"
#include "ScreenProbes.h"
#include "TestHome.h"
#include "model/TunelarchModel.h"
#include "views/AppTheme.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QStringList words{"Rain", "Amber", "Lantern", "Harbour", "Meadow", "Cinder", "Orbit", "Willow", "Quartz",
                        "Ember", "Drift"};

// Eleven tracks of different lengths and names: no two are duplicates.
QString trackName(int i) { return QStringLiteral("Track %1 %2.mp3").arg(i + 1, 2, 10, QLatin1Char('0')).arg(words[i]); }

} // namespace

class ReviewListTest : public QmlWindowTest
{
    Q_OBJECT

    QTemporaryDir m_fixtures;
    std::unique_ptr<QTemporaryDir> m_work;

    ArtworkCandidateListModel *cardList() const { return m_model->artworkCandidatesModel(); }
    QQuickItem *list() { return one(QStringLiteral("reviewList")); }

    // Copies the eleven tracks into a fresh folder and lists them as the
    // local audit leaves them: each missing three tags, every other one also
    // its artwork.
    void loadTracks(int count = 11)
    {
        static const QByteArray picture = Mp3Fixtures::image(Mp3Fixtures::Picture{500, 500});
        QList<ArtworkCandidate> cards;
        for (int i = 0; i < count; ++i) {
            const QString path = m_work->filePath(trackName(i));
            QVERIFY(QFile::copy(m_fixtures.filePath(trackName(i)), path));
            const TrackInfo tags{"Artist " + words[i], words[i] + " Study", QStringLiteral("Sessions"), {}, {}, {}};
            ArtworkCandidate c = ReviewFixtures::finishedCard(path, tags);
            c.duration = 1 + 0.25 * i;
            c.sampleRate = 44100;
            c.codec = QStringLiteral("mp3");
            c.bitrate = 64;
            c.fileSize = QFileInfo(path).size();
            if (i % 2) {
                c.covers = {CoverMatch{.data = picture, .artist = tags.artist, .title = tags.title, .album = tags.album}};
                c.originalArtwork = picture;
            } else {
                c.artworkMissing = true;
            }
            cards << c;
        }
        cardList()->setCards(cards);
        QCOMPARE(cardList()->count(), count);
        QVERIFY(settle());
    }

    // Stand-in cards (no audio) to put straight into the list, each with a
    // cover that is a real picture.
    QList<ArtworkCandidate> standIns(int count, CardFiles &files)
    {
        static const QByteArray picture = Mp3Fixtures::image(Mp3Fixtures::Picture{120, 120});
        QList<ArtworkCandidate> cards;
        for (int i = 0; i < count; ++i) {
            ArtworkCandidate card = files.standInCard(QStringLiteral("%1 %2.mp3").arg(words[i % words.size()]).arg(i));
            for (CoverMatch &cover : card.covers)
                cover.data = picture;
            card.originalArtwork = picture;
            cards << card;
        }
        return cards;
    }


    // The part of the window where the list's cards can be seen: the list's
    // rectangle inside the window, less a head or foot that stays in place.
    QRectF cardRegion()
    {
        QQuickItem *view = list();
        QRectF r = sceneRect(view).intersected(QRectF(0, 0, m_window->width(), m_window->height()));
        if (view->property("headFixed").toBool())
            r.setTop(r.top() + view->property("headHeight").toReal());
        else if (QQuickItem *head = view->property("headerItem").value<QQuickItem *>())
            r.setTop(std::max(r.top(), std::min(r.bottom(), sceneRect(head).bottom())));
        if (view->property("footFixed").toBool())
            r.setBottom(r.bottom() - view->property("footHeight").toReal());
        return r;
    }


    static bool inside(const QRectF &item, const QRectF &region)
    {
        return item.top() >= region.top() - 0.5 && item.bottom() <= region.bottom() + 0.5;
    }

    QPointF listMiddle() { return listRegion().center(); }

    // Wheels down the list from its top, a few notches at a time, until
    // `seen` holds or the list ends; returns whether `seen` held at some point.
    bool scrollUntil(const std::function<bool()> &seen)
    {
        list()->setProperty("contentY", list()->property("originY"));
        settle();
        for (int i = 0; i < 300; ++i) {
            settle();
            if (seen())
                return true;
            const qreal before = list()->property("contentY").toReal();
            ScreenProbes::wheel(m_window, listMiddle(), -3);
            if (std::abs(before - list()->property("contentY").toReal()) < 0.5)
                return seen();
        }
        return false;
    }

    // Wheels from the top to the very end, looking at every stop; true when
    // the end was reached.
    bool wheelThrough(const std::function<void()> &look)
    {
        scrollUntil([&] {
            look();
            return false;
        });
        return list()->property("atYEnd").toBool();
    }

    // Whether some card is wholly in sight.
    bool aWholeCardShows()
    {
        const QRectF region = cardRegion();
        for (QQuickItem *card : shown(QStringLiteral("reviewCard")))
            if (inside(sceneRect(card), region) && region.height() > 0)
                return true;
        return false;
    }

    // Whether some card shows at least a third of itself.
    bool aCardShows()
    {
        const QRectF region = cardRegion();
        for (QQuickItem *card : shown(QStringLiteral("reviewCard"))) {
            const QRectF r = sceneRect(card).intersected(region);
            if (r.height() >= card->height() / 3)
                return true;
        }
        return false;
    }

    // Nothing of the list or of the work panel reaches over the window's footer.
    void expectFooterClear()
    {
        QQuickItem *footer = one(QStringLiteral("windowFooter"));
        QVERIFY(footer);
        const qreal footerTop = sceneRect(footer).top();
        QVERIFY2(sceneRect(list()).bottom() <= footerTop + 0.5,
                 qPrintable(QStringLiteral("list ends at %1, footer starts at %2").arg(sceneRect(list()).bottom()).arg(footerTop)));
        QVERIFY(sceneRect(one(QStringLiteral("workPanel"))).bottom() <= footerTop + 0.5);
        QVERIFY(list()->clip());
        QVERIFY(sceneRect(footer).bottom() <= m_window->height() + 0.5);
    }

    static void addSizes()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : {QSize(640, 700), QSize(760, 840), QSize(1280, 900)})
            QTest::addRow("%dx%d", size.width(), size.height()) << size;
    }

    void checkRoom(QSize size, bool editor)
    {
        QVERIFY(openWindow(size, AppView::artwork));
        QCOMPARE(m_window->size(), size);
        loadTracks();
        if (editor) {
            click(one("batchEditorButton"));
            QVERIFY(one("batchMetadataEditor"));
        }
        QVERIFY(settle());
        expectFooterClear();
        QSet<QString> seen;
        bool whole = false, some = false, apply = false, status = false;
        QVERIFY(wheelThrough([&] {
            for (QQuickItem *card : shown("reviewCard"))
                if (sceneRect(card).intersected(cardRegion()).height() > 20)
                    seen.insert(text(one("currentFileLine", card)));
            whole = whole || aWholeCardShows();
            some = some || aCardShows();
            apply = apply || inside(sceneRect(one("applyChangesButton")), listRegion());
            status = status || inside(sceneRect(one("statusText")), listRegion());
        }));
        QCOMPARE(seen.size(), 11);
        QVERIFY(some);
        if (size.height() >= 840)
            QVERIFY2(whole, "no card was ever wholly in sight");
        QVERIFY(apply);
        QVERIFY(status);
        expectFooterClear();
    }

private slots:
    void initTestCase()
    {
        startCollectingWarnings();
        QList<QPair<QString, Mp3Fixtures::Spec>> specs;
        for (int i = 0; i < 11; ++i) {
            Mp3Fixtures::Spec spec;
            spec.seconds = 1 + 0.25 * i;
            spec.tags = {{"artist", "Artist " + words[i]}, {"title", words[i] + " Study"}, {"album", "Sessions"}};
            if (i % 2)
                spec.picture = Mp3Fixtures::Picture{500, 500};
            specs.append({m_fixtures.filePath(trackName(i)), spec});
        }
        QVERIFY(Mp3Fixtures::writeMp3s(specs));
    }

    void init()
    {
        QSettings().clear();
        forgetWarnings();
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
    }

    void cleanup()
    {
        closeWindow();
        ScreenProbes::expectNoWarnings(takeWarnings());
    }

    // ---- Room ---------------------------------------------------------------------

    // Every card, the apply button and the status line come into sight with
    // the wheel; from the default size up a whole card fits in sight. Then
    // the same with the batch editor open: the page scrolls past it. One
    // test function for each size, each well within QtTest's limit for a
    // function (300 s, all its rows together) on a busy machine.
    void roomWithTheEditorClosedAt640x700() { checkRoom(QSize(640, 700), false); }
    void roomWithTheEditorClosedAt760x840() { checkRoom(QSize(760, 840), false); }
    void roomWithTheEditorClosedAt1280x900() { checkRoom(QSize(1280, 900), false); }
    void roomWithTheEditorOpenAt640x700() { checkRoom(QSize(640, 700), true); }
    void roomWithTheEditorOpenAt760x840() { checkRoom(QSize(760, 840), true); }
    void roomWithTheEditorOpenAt1280x900() { checkRoom(QSize(1280, 900), true); }

    // After an apply that emptied the list and left eleven result rows, one
    // of them a failure, every row comes into sight with the wheel and with
    // the scroll bar, and nothing runs over the footer.
    void roomAfterAnApply_data() { addSizes(); }

    void roomAfterAnApply()
    {
        QFETCH(QSize, size);
        QVERIFY(openWindow(size, AppView::artwork));
        loadTracks();
        // A change on every card; one file has gone, so its save fails.
        for (const ArtworkCandidate &c : QList<ArtworkCandidate>(cardList()->cards()))
            cardList()->update(c.id, [](ArtworkCandidate &x) { x.genre = QStringLiteral("Ambient"); });
        QVERIFY(QFile::remove(m_work->filePath(trackName(5))));
        QTRY_COMPARE(m_model->readyChangeCount(), 11);
        QVERIFY(settle());
        QQuickItem *apply = one("applyChangesButton");
        QVERIFY(apply && apply->isEnabled());
        QVERIFY(scrollUntil([&] { return inside(sceneRect(apply), listRegion()); }));
        click(apply);
        // Each file is rewritten by ffmpeg and read back.
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->busy() && m_model->resultsModel()->rowCount() == 11, capForToolRuns(2 * 11));
        QCOMPARE(cardList()->count(), 0);
        QTRY_COMPARE(int(shown("resultRow").size()), 11);
        QVERIFY(settle());
        expectFooterClear();

        const QList<QQuickItem *> rows = shown("resultRow");
        QSet<QQuickItem *> read;
        bool clear = false;
        QVERIFY(wheelThrough([&] {
            for (QQuickItem *row : rows)
                if (inside(sceneRect(row), listRegion()))
                    read.insert(row);
            clear = clear || inside(sceneRect(one("clearResultsButton")), listRegion());
        }));
        QCOMPARE(read.size(), 11);
        QVERIFY(clear);
        int failed = 0;
        for (QQuickItem *row : rows)
            failed += row->property("updated").toBool() ? 0 : 1;
        QCOMPARE(failed, 1);

        // By the scroll bar: dragged to its end, the last row is in sight.
        list()->setProperty("contentY", list()->property("originY"));
        QVERIFY(settle());
        QVERIFY(!inside(sceneRect(rows.last()), listRegion()));
        QQuickItem *bar = one("reviewScrollBar");
        QVERIFY(bar && bar->isVisible());
        QQuickItem *handle = bar->property("contentItem").value<QQuickItem *>();
        const QPointF from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
        const QPointF to = bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 1));
        QTest::mousePress(m_window, Qt::LeftButton, {}, from.toPoint());
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(m_window, (from + (to - from) * step / 10.0).toPoint());
        QTest::mouseRelease(m_window, Qt::LeftButton, {}, to.toPoint());
        QVERIFY(settle());
        QVERIFY(inside(sceneRect(rows.last()), listRegion()));
        expectFooterClear();
    }

    // The scroll bar runs beside the cards, between the head and the foot,
    // also once the window's height has changed, and the end of its track
    // as it shows, clicked from the top (and again while the list moves
    // there, as the user does), brings the last card into sight.
    void theScrollBarEndsWhereTheCardsEnd_data() { addSizes(); }

    void theScrollBarEndsWhereTheCardsEnd()
    {
        QFETCH(QSize, size);
        CardFiles files;
        QVERIFY(openWindow(size, AppView::artwork));
        cardList()->setCards(standIns(60, files));
        QVERIFY(settle());
        // The list given another height, and its own again.
        m_window->resize(size.width(), size.height() + 60);
        QVERIFY(settle());
        m_window->resize(size);
        QVERIFY(settle());
        QQuickItem *view = list();
        QQuickItem *bar = one("reviewScrollBar");
        QVERIFY(bar && bar->isVisible());
        const QRectF track = sceneRect(bar);
        const qreal sightTop = view->mapToScene(QPointF(0, view->property("sightTop").toReal())).y();
        const qreal sightBottom = view->mapToScene(QPointF(0, view->property("sightBottom").toReal())).y();
        QVERIFY2(track.top() >= sightTop - 0.5 && track.bottom() <= sightBottom + 0.5,
                 qPrintable(QStringLiteral("the track runs %1 to %2, the cards show in %3 to %4")
                                .arg(track.top()).arg(track.bottom()).arg(sightTop).arg(sightBottom)));
        QVERIFY(track.bottom() <= m_window->height());

        const auto lastInSight = [&] {
            QQuickItem *last = nullptr;
            const int count = view->property("count").toInt();
            QMetaObject::invokeMethod(view, "itemAtIndex", Qt::DirectConnection, Q_RETURN_ARG(QQuickItem *, last),
                                      Q_ARG(int, count - 1));
            return last && last->isVisible() && sceneRect(last).bottom() <= sightBottom + 0.5
                   && sceneRect(last).bottom() > sightTop;
        };
        view->setProperty("contentY", view->property("originY"));
        QVERIFY(settle());
        QVERIFY(!lastInSight());
        const QPoint end = bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 2)).toPoint();
        for (int clicks = 0; clicks < 5 && !lastInSight(); ++clicks) {
            QTest::mouseClick(m_window, Qt::LeftButton, {}, end);
            QVERIFY(settle());
        }
        QVERIFY2(lastInSight(), "the last card is not in sight after five clicks at the end of the track");
        expectFooterClear();
    }

    // ---- Focus and recycling --------------------------------------------------------

    // Typing goes only into the field of the card the user clicked; scrolling
    // far away and back, switching the scheme and filtering never move it to
    // another card.
    void typingStaysInTheCardTheUserChose()
    {
        CardFiles files;
        const QList<ArtworkCandidate> cards = standIns(30, files);
        QVERIFY(openWindow(QSize(760, 840), AppView::artwork));
        cardList()->setCards(cards);
        QVERIFY(settle());
        auto titles = [&] {
            QHash<QUuid, QString> t;
            for (const ArtworkCandidate &c : cardList()->cards())
                t.insert(c.id, c.title);
            return t;
        };
        const QUuid chosen = cards.first().id;
        QVERIFY(scrollUntil([&] { return !shown("tagField_title").isEmpty() && inside(sceneRect(shown("tagField_title").first()), cardRegion()); }));
        click(shown("tagField_title").first());
        QTest::keyClick(m_window, Qt::Key_End);
        typeText("A");
        QHash<QUuid, QString> expected = titles();
        QCOMPARE(expected.value(chosen), cards.first().title + "A");

        auto typeAndCheck = [&](const char *key) {
            typeText(QString::fromLatin1(key));
            const QHash<QUuid, QString> now = titles();
            for (auto it = now.cbegin(); it != now.cend(); ++it)
                if (it.key() != chosen)
                    QVERIFY2(it.value() == expected.value(it.key()),
                             qPrintable(QStringLiteral("%1 became %2").arg(expected.value(it.key()), it.value())));
            // Whatever holds the focus belongs to the chosen card, or to no
            // card; never to one put aside out of sight.
            for (QQuickItem *item = m_window->activeFocusItem(); item; item = item->parentItem())
                if (item->objectName() == "reviewCard") {
                    QCOMPARE(item->property("cardID").toString(), chosen.toString(QUuid::WithoutBraces));
                    QVERIFY2(reallyVisible(item), "the focus is in a card put aside");
                }
            expected = now;
        };
        for (int i = 0; i < 12; ++i) {
            ScreenProbes::wheel(m_window, listMiddle(), -3);
            typeAndCheck("Z");
            if (i == 5)
                m_model->setScheme(QStringLiteral("Dark"));
        }
        for (int i = 0; i < 12; ++i) {
            ScreenProbes::wheel(m_window, listMiddle(), 3);
            typeAndCheck("Q");
        }
        m_model->setBatchFilterText(QStringLiteral("Needs attention"));
        QVERIFY(settle());
        typeAndCheck("F");
        m_model->setBatchFilterText(QStringLiteral("All"));
        QVERIFY(settle());
        typeAndCheck("G");
    }

    // A card shows its own file, title and state, and its rows top to bottom,
    // however the list was scrolled and the scheme switched before.
    void everyCardShowsItsOwnRowsInOrder()
    {
        CardFiles files;
        QList<ArtworkCandidate> cards = standIns(30, files);
        const QList<ArtworkLookupState> states{ArtworkLookupState::ready, ArtworkLookupState::pending,
                                               ArtworkLookupState::noMatch, ArtworkLookupState::searching,
                                               ArtworkLookupState::stopped, ArtworkLookupState::unchanged};
        for (int i = 0; i < cards.size(); ++i) {
            ArtworkCandidate &c = cards[i];
            c.lookupState = states[i % states.size()];
            c.title = QStringLiteral("Title %1").arg(i);
            c.updateTags = i % 3 != 0;
            c.filenameChoice = i % 4 == 0 ? FilenameChoice::custom : FilenameChoice::original;
            if (i % 5 == 0)
                c.duplicateKind = DuplicateKind::exact;
            if (i % 2)
                c.genre.clear(); // needs attention
        }
        QVERIFY(openWindow(QSize(760, 840), AppView::artwork));
        cardList()->setCards(cards);
        QVERIFY(settle());
        const QStringList rowOrder{"cardHeaderRow", "artistAlbumLine", "currentFileLine", "attentionRow", "playbackRow",
                                   "technicalLine", "duplicateRow", "filenameChoices", "filenameLine", "customNameField",
                                   "updateTagsButton", "tagFields", "ownArtworkSection"};
        QSet<QString> checked;
        // Whether the rows of a card lie top to bottom inside it; `why` says
        // where not.
        auto rowsInOrder = [&](QQuickItem *item, QString *why) {
            qreal bottom = -1;
            QString above;
            for (const QString &name : rowOrder) {
                QQuickItem *row = one(name, item);
                if (!row)
                    continue;
                const QRectF r = row->mapRectToItem(item, QRectF(0, 0, row->width(), row->height()));
                if (r.top() < bottom - 0.5 || r.bottom() > item->height() + 0.5) {
                    *why = QStringLiteral("%1 of %2 at %3-%4, under %5 ending at %6, in a card of %7")
                               .arg(name, text(one("cardTitle", item))).arg(r.top()).arg(r.bottom()).arg(above).arg(bottom)
                               .arg(item->height());
                    return false;
                }
                bottom = r.bottom();
                above = name;
            }
            return true;
        };
        auto inSight = [&] {
            QList<QQuickItem *> cards;
            for (QQuickItem *item : shown("reviewCard"))
                if (sceneRect(item).intersects(listRegion()))
                    cards << item;
            return cards;
        };
        auto checkShownCards = [&] {
            // The cards in sight, as drawn once the list has come to rest: a
            // card the list is still building ahead of need is laid out in
            // the frame after it is complete.
            QString why;
            for (int frame = 0; frame < 20; ++frame) {
                QVERIFY(settle());
                const QList<QQuickItem *> cards = inSight();
                if (std::all_of(cards.begin(), cards.end(), [&](QQuickItem *c) { return rowsInOrder(c, &why); }))
                    break;
            }
            for (QQuickItem *item : inSight()) {
                QVERIFY2(rowsInOrder(item, &why), qPrintable(why));
                const QString id = item->property("cardID").toString();
                const auto card = cardList()->card(QUuid::fromString(id));
                QVERIFY(card);
                QCOMPARE(text(one("cardTitle", item)), card->title);
                QCOMPARE(text(one("currentFileLine", item)), QStringLiteral("Current: ") + card->sourceURL.fileName());
                const bool ownArtwork = card->lookupState == ArtworkLookupState::audited || card->lookupState == ArtworkLookupState::ready
                                        || card->lookupState == ArtworkLookupState::noMatch
                                        || card->lookupState == ArtworkLookupState::unchanged;
                QCOMPARE(bool(one("ownArtworkSection", item)), ownArtwork);
                QCOMPARE(bool(one("tagFields", item)), card->updateTags);
                QCOMPARE(bool(one("duplicateRow", item)), card->hasDuplicateWarning());
                checked.insert(id);
            }
        };
        // Down the whole list and back up, in steps of different sizes, the
        // scheme switched on the way.
        QQuickItem *view = list();
        const qreal top = view->property("originY").toReal();
        const qreal end = top + view->property("contentHeight").toReal() - view->height();
        for (const qreal step : {280.0, -430.0, 610.0, -170.0}) {
            for (qreal y = step > 0 ? top : end; step > 0 ? y <= end + step : y >= top + step; y += step) {
                view->setProperty("contentY", std::clamp(y, top, end));
                QVERIFY(settle());
                checkShownCards();
                if (QTest::currentTestFailed())
                    return;
            }
            m_model->setScheme(step > 0 ? QStringLiteral("Dark") : QStringLiteral("Green"));
        }
        QCOMPARE(checked.size(), 30);
    }

    // After a filter change the list starts at its top, not part-way into a card.
    void filterChangeStartsTheListAtItsTop()
    {
        QVERIFY(openWindow(QSize(1280, 1200), AppView::artwork));
        loadTracks();
        QVERIFY(list()->property("headFixed").toBool());
        for (const QString chip : {"Needs attention", "All"}) {
            // Well into the list, part-way into a card.
            QVERIFY(scrollUntil([&] { return list()->property("contentY").toReal() > list()->property("originY").toReal() + 700; }));
            for (QQuickItem *item : shown("filterChip"))
                if (text(item) == chip)
                    click(item);
            QCOMPARE(m_model->batchFilterText(), chip);
            QVERIFY(settle());
            QTRY_COMPARE(list()->property("contentY").toReal(), list()->property("originY").toReal());
            QList<QQuickItem *> cards = shown("reviewCard");
            std::sort(cards.begin(), cards.end(), [&](QQuickItem *a, QQuickItem *b) { return sceneRect(a).top() < sceneRect(b).top(); });
            QVERIFY(!cards.isEmpty());
            QVERIFY(inside(sceneRect(cards.first()), cardRegion()));
        }
    }

    // A field that is not being edited shows the start of its text.
    void fieldsShowTheStartOfTheirText()
    {
        CardFiles files;
        QList<ArtworkCandidate> cards = standIns(2, files);
        const QString longTitle = QStringLiteral("Beginning of a title that is much longer than its field can show at once, ending here");
        cards[0].title = longTitle;
        cards[1].title = longTitle;
        QVERIFY(openWindow(QSize(760, 1700), AppView::artwork));
        cardList()->setCards(cards);
        QVERIFY(settle());
        const QList<QQuickItem *> fields = shown("tagField_title");
        QCOMPARE(fields.size(), 2);
        auto startShows = [](QQuickItem *field) {
            QRectF first, last;
            QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0));
            QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, last),
                                      Q_ARG(int, field->property("text").toString().size()));
            return first.x() >= 0 && first.x() < 2 && last.x() > field->width();
        };
        QVERIFY(startShows(fields[0]) && startShows(fields[1]));
        // Editing at its end scrolls it; leaving it shows the start again.
        click(fields[0]);
        QTest::keyClick(m_window, Qt::Key_End);
        typeText("!");
        QVERIFY(!startShows(fields[0]));
        click(fields[1]);
        QVERIFY(settle());
        QVERIFY(startShows(fields[0]));
        // A value set while it is not focused shows from its start too.
        cardList()->update(cards[0].id, [&](ArtworkCandidate &c) { c.title = longTitle + " and more"; });
        QVERIFY(settle());
        QVERIFY(startShows(fields[0]));
    }

    // ---- Looks ----------------------------------------------------------------------

    // A control that cannot be pressed looks so: its label stands out much
    // less from its fill, in every scheme; the apply button, "Clear results"
    // and "Clear download" keep their colours (they are fixed whatever their state).
    void disabledControlsLookDisabled_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("fades");
        for (const QString scheme : {"Normal", "Dark", "Green"}) {
            for (const char *control : {"addArtworkButton", "clearBatchButton", "selectAllButton", "batchEditorButton",
                                        "searchAllButton", "searchFilteredButton", "hideCompleteButton", "removeCardButton",
                                        "chooseArtworkButton", "prepareButton"})
                QTest::addRow("%s %s", qPrintable(scheme), control) << scheme << QString::fromLatin1(control) << true;
            for (const char *control : {"applyChangesButton", "clearResultsButton", "clearDownloadButton"})
                QTest::addRow("%s %s", qPrintable(scheme), control) << scheme << QString::fromLatin1(control) << false;
        }
    }

    void disabledControlsLookDisabled()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, control);
        QFETCH(bool, fades);
        QSettings().setValue(TunelarchModel::colourSchemeKey, scheme.toLower());
        const bool downloadView = control == "prepareButton" || control == "clearDownloadButton";
        QVERIFY(openWindow(QSize(1280, 1600), downloadView ? AppView::download : AppView::artwork));
        CardFiles files;
        if (!downloadView && control != "chooseArtworkButton") {
            QList<ArtworkCandidate> cards = standIns(1, files);
            cards[0].genre = QStringLiteral("Changed"); // a change ready to apply
            cardList()->setCards(cards);
        }
        if (control == "clearResultsButton")
            m_model->setResults({ArtworkResult(QStringLiteral("a.mp3"), QStringLiteral("Saved"), true)});
        if (downloadView)
            m_model->setYoutubeURL(QStringLiteral("https://youtu.be/abc"));
        QVERIFY(settle());
        QQuickItem *item = one(control);
        QVERIFY(item);
        QVERIFY(item->isEnabled());
        // The label and the fill around it (the button's rounded corners left out).
        QQuickItem *label = item->property("contentItem").value<QQuickItem *>();
        QVERIFY(label);
        QImage image = m_window->grabWindow();
        const double enabled = ScreenProbes::labelContrast(image, ScreenProbes::imageRect(label, image));
        // A download or an apply is running.
        m_model->setBusy(true);
        QVERIFY(settle());
        QVERIFY(!item->isEnabled());
        image = m_window->grabWindow();
        const double disabled = ScreenProbes::labelContrast(image, ScreenProbes::imageRect(label, image));
        const QString figures = QStringLiteral("%1 enabled, %2 disabled").arg(enabled).arg(disabled);
        if (fades)
            QVERIFY2(disabled < enabled * 0.75, qPrintable(figures));
        else
            QVERIFY2(std::abs(disabled - enabled) < 0.05 * enabled, qPrintable(figures));
        m_model->setBusy(false);
    }

    // Every control of the album-art view that Tab reaches shows a focus
    // ring that changes what is drawn there by 3:1, in every scheme.
    void tabShowsFocusOnEveryControl_data() { ScreenProbes::addSchemeRows(); }

    void tabShowsFocusOnEveryControl()
    {
        QFETCH(QString, scheme);
        QSettings().setValue(TunelarchModel::colourSchemeKey, scheme.toLower());
        QVERIFY(openWindow(QSize(1280, 1900), AppView::artwork));
        CardFiles files;
        QList<ArtworkCandidate> cards = standIns(1, files);
        cards[0].genre.clear();
        cards[0].duplicateKind = DuplicateKind::exact;
        cards[0].batchSelected = true;
        cards[0].covers << cards[0].covers.first();
        cardList()->setCards(cards);
        m_model->setBatchFilterText(QStringLiteral("Needs attention"));
        m_model->setBatchGenreEnabled(true); // its field and "Apply selected fields" take focus
        m_window->setProperty("batchEditorExpanded", true);
        QVERIFY(settle());
        QVERIFY(settleImages());
        QVERIFY(list()->property("headFixed").toBool() || list()->property("contentHeight").toReal() <= list()->height());
        const QImage unfocused = m_window->grabWindow();
        QStringList reached;
        for (int i = 0; i < 120; ++i) {
            QTest::keyClick(m_window, Qt::Key_Tab);
            QVERIFY(settle());
            QQuickItem *focused = m_window->activeFocusItem();
            QVERIFY(focused);
            if (!reached.isEmpty() && focused->objectName() == "logoLink")
                break;
            reached << focused->objectName();
            QCOMPARE(list()->property("contentY").toReal(), list()->property("originY").toReal()); // nothing scrolled
            ScreenProbes::expectFocusRing(focused, m_window->grabWindow(), unfocused);
            if (QTest::currentTestFailed())
                return;
        }
        for (const char *name : {"clearBatchButton", "addArtworkButton", "filterChip", "refreshFilterButton", "selectAllButton",
                                 "selectFilteredButton", "batchEditorButton", "clearFieldsButton", "batchFieldToggle",
                                 "batchFieldValue", "applyBatchFieldsButton", "presetTitleOnly", "filenameAlbumToggle", "stageFilenamesButton",
                                 "searchAllButton", "searchFilteredButton", "hideCompleteButton", "previousCoverButton",
                                 "nextCoverButton", "useForSelectedButton", "selectCardButton", "removeCardButton",
                                 "searchCardButton", "skipBackButton", "playButton", "playbackSlider", "skipForwardButton",
                                 "keepBothButton", "revealButton", "trashButton", "filenameChoice_Suggested",
                                 "updateTagsButton", "tagField_artist", "tagField_releaseDate", "ownArtworkButton",
                                 "applyChangesButton"})
            QVERIFY2(reached.contains(QString::fromLatin1(name)), qPrintable(QStringLiteral("%1 not reached: %2").arg(name, reached.join(' '))));
    }
};

int main(int argc, char **argv)
{
    OffscreenScreen screen(QSize(2560, 2200));
    return QmlWindowTest::run<ReviewListTest>(argc, argv);
}

#include "tst_reviewlist.moc"
