// Where the album-art screen leaves the list and the keyboard focus after
// what a user does, through the real QML over the real model: files added by
// keyboard or mouse leave the list at its top with its head in sight; what
// is under the pointer stays there while the image-search window opens and
// closes and while cards around it grow or shrink; Tab follows the screen
// from the head through the cards to the apply bar however the list was
// scrolled before; and the focus, with its ring, comes back to the control
// that opened a menu, dialog or window once it has closed, or goes where the
// control it was on is gone ("Clear batch", a card moved to the Trash).
//
// The offscreen platform has no window manager: where a window of the
// application closes, the test makes the main window active again, as the
// window manager does.

#include "HeldFile.h"
#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "QmlWindowTest.h"
#include "ReviewFixtures.h"
#include "ScreenProbes.h"
#include "OnlineFakes.h"
#include "TestHome.h"
#include "WorkCaps.h"
#include "model/OnlineWork.h"
#include "model/SearchControllers.h"
#include "model/TunelarchModel.h"

#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace {

// A stand-in for the image-search window: a window of its own over the main
// window, which the user closes, as the real one (the page in it plays no
// part here).
class SearchWindow : public QWidget
{
public:
    std::function<void()> closed;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        QWidget::closeEvent(event);
        if (closed)
            std::exchange(closed, nullptr)();
    }
};

class WindowedSearch : public ArtworkSearchControl
{
public:
    WindowedSearch(ArtworkSearchCallbacks callbacks, QList<QPointer<QWidget>> *windows)
        : m_callbacks(std::move(callbacks)), m_windows(windows)
    {
    }
    ~WindowedSearch() override
    {
        if (m_window) {
            m_window->closed = nullptr;
            m_window->deleteLater();
        }
    }
    void show() override
    {
        if (!m_window) {
            m_window = new SearchWindow;
            m_window->setObjectName(QStringLiteral("imageSearchWindow"));
            m_window->resize(500, 400);
            // Its close may end this controller (the model lets go of it).
            m_window->closed = [onClose = m_callbacks.onClose] { onClose(); };
            m_windows->append(m_window.data());
        }
        m_window->show();
        m_window->activateWindow();
    }
    void cancel() override
    {
        if (m_window) {
            m_window->closed = nullptr;
            m_window->close();
        }
        m_callbacks.onClose();
    }

private:
    ArtworkSearchCallbacks m_callbacks;
    QList<QPointer<QWidget>> *m_windows;
    QPointer<SearchWindow> m_window;
};

class WindowedSearches : public ArtworkSearchControllerFactory
{
public:
    std::shared_ptr<ArtworkSearchControl> make(const QString &query, qint64, ArtworkSearchCallbacks callbacks) override
    {
        ++made;
        queries << query;
        return std::make_shared<WindowedSearch>(std::move(callbacks), &windows);
    }
    int made = 0;
    QStringList queries;
    QList<QPointer<QWidget>> windows;
};

} // namespace

class ReviewFocusTest : public QmlWindowTest
{
    Q_OBJECT

    QTemporaryDir m_fixtures;
    std::shared_ptr<WindowedSearches> m_searches;
    std::shared_ptr<OnlineFakes::World> m_world;
    const QStringList m_tracks{"Amber.mp3", "Cinder.mp3", "Drift.mp3", "Ember.mp3", "Harbour.mp3", "Lantern.mp3"};

    ArtworkCandidateListModel *cardList() const { return m_model->artworkCandidatesModel(); }
    QQuickItem *list() { return one(QStringLiteral("reviewList")); }
    // The part of the list where cards can be seen: less a head or foot that
    // stays in place over them.
    QRectF cardRegion()
    {
        QRectF r = listRegion();
        if (list()->property("headFixed").toBool())
            r.setTop(r.top() + list()->property("headHeight").toReal());
        if (list()->property("footFixed").toBool())
            r.setBottom(r.bottom() - list()->property("footHeight").toReal());
        return r;
    }

    static bool inside(const QRectF &item, const QRectF &region)
    {
        return item.height() > 0 && item.top() >= region.top() - 0.5 && item.bottom() <= region.bottom() + 0.5;
    }

    bool openArtworkWindow(QSize size = QSize(760, 840))
    {
        if (!openWindow(size, AppView::artwork))
            return false;
        m_searches = std::make_shared<WindowedSearches>();
        m_model->setArtworkSearchControllerFactory(m_searches);
        return true;
    }

    // Stand-in cards (no audio) to put straight into the list, each with a
    // cover that is a real picture.
    QList<ArtworkCandidate> standIns(int count, CardFiles &files)
    {
        static const QByteArray picture = Mp3Fixtures::image(Mp3Fixtures::Picture{120, 120});
        QList<ArtworkCandidate> cards;
        for (int i = 0; i < count; ++i) {
            ArtworkCandidate card = files.standInCard(QStringLiteral("Study %1.mp3").arg(i));
            card.title = QStringLiteral("Study %1").arg(i);
            for (CoverMatch &cover : card.covers)
                cover.data = picture;
            card.originalArtwork = picture;
            cards << card;
        }
        return cards;
    }

    // The card item showing the card at `row` of the list, built and in sight.
    QQuickItem *cardAt(int row)
    {
        QMetaObject::invokeMethod(list(), "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 4 /* Contain */));
        settle();
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        return item;
    }

    // The row in the list of the card a control belongs to; -1 for the
    // list's head, the card count for its foot, -2 outside the list.
    int rowOf(QQuickItem *item)
    {
        for (QQuickItem *i = item; i; i = i->parentItem()) {
            if (i->objectName() == QStringLiteral("reviewCard"))
                return i->property("index").toInt();
            if (i->objectName() == QStringLiteral("reviewHead"))
                return -1;
            if (i->objectName() == QStringLiteral("reviewFoot"))
                return list()->property("count").toInt();
        }
        return -2;
    }

    QString focusName()
    {
        QQuickItem *item = m_window->activeFocusItem();
        return item ? item->objectName() : QStringLiteral("<none>");
    }

    void tabTo(const QString &name)
    {
        for (int i = 0; i < 80 && focusName() != name; ++i) {
            QTest::keyClick(m_window, Qt::Key_Tab);
            QVERIFY(settle());
        }
        QCOMPARE(focusName(), name);
    }

    // The window manager gives the main window the keys back once a window
    // over it has closed.
    void windowManagerActivates()
    {
        m_window->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isActive(), frameCap);
        QVERIFY(settle());
    }

    // The focus is on `name` and its ring shows it: the window as drawn
    // with the focus there, against the same window with no focus.
    void expectFocusWithRing(const QString &name, QRectF sight = QRectF())
    {
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), name, WorkCaps::inProcessMs());
        QQuickItem *focused = m_window->activeFocusItem();
        QVERIFY(settle());
        const QVariant visualFocus = focused->property("visualFocus");
        QVERIFY2(!visualFocus.isValid() || visualFocus.toBool(), qPrintable(name + " has the focus without its ring"));
        const QImage withFocus = m_window->grabWindow();
        QMetaObject::invokeMethod(m_window, "releaseFocus");
        QVERIFY(settle());
        const QImage without = m_window->grabWindow();
        // The focus back, for the ring to be found and for what comes next.
        focused->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(settle());
        ScreenProbes::expectFocusRing(focused, withFocus, without, sight);
    }

    // Opens the chooser of "Choose MP3s or a folder", from the keys (Tab to
    // the button, Return) or with the mouse.
    void openChooser(bool byKeys)
    {
        if (byKeys) {
            tabTo(QStringLiteral("chooseArtworkButton"));
            QTest::keyClick(m_window, Qt::Key_Return);
        } else {
            click(one("chooseArtworkButton"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(one("chooseFilesItem"), WorkCaps::inProcessMs());
        QVERIFY(settle());
    }

private slots:
    void initTestCase()
    {
        startCollectingWarnings();
        QList<QPair<QString, Mp3Fixtures::Spec>> files;
        for (const QString &name : m_tracks) {
            Mp3Fixtures::Spec spec;
            spec.seconds = 1;
            spec.tags = {{"artist", "Artist"}, {"title", QFileInfo(name).completeBaseName()}};
            files.append({m_fixtures.filePath(name), spec});
        }
        QVERIFY(Mp3Fixtures::writeMp3s(files));
    }

    void init()
    {
        QSettings().clear();
        forgetWarnings();
    }

    void cleanup()
    {
        if (m_world)
            m_world->gates.releaseAll();
        closeWindow();
        onlineThreadPool()->waitForDone();
        m_world.reset();
        if (m_searches)
            for (const QPointer<QWidget> &window : std::as_const(m_searches->windows))
                delete window.data();
        m_searches.reset();
        ScreenProbes::expectNoWarnings(takeWarnings());
    }

    // ---- Files added: the list at its top, the focus on the intake's button --

    void addingStartsAtTheHead_data()
    {
        QTest::addColumn<bool>("keys");
        QTest::addColumn<bool>("activeFirst");
        QTest::newRow("keyboard") << true << false;
        QTest::newRow("keyboard, the window active again first") << true << true;
        QTest::newRow("mouse") << false << false;
    }

    // "Choose MP3s or a folder", "MP3 files…" and the file dialog, by keys
    // (Return, Down and Return, the names typed and Return) or by mouse.
    // Once the files are in and read, the list starts at its top with its
    // head in sight, and the keyboard focus has gone from the button that
    // went with the empty list to the one that took its place, where a
    // second Return does no harm: also where the window manager gives the
    // window the keys back before the files come in, and the focus is back on
    // "Choose MP3s or a folder" as they do (it once went on to "Clear batch",
    // and the second Return emptied the list).
    void addingStartsAtTheHead()
    {
        QFETCH(bool, keys);
        QFETCH(bool, activeFirst);
        QVERIFY(openArtworkWindow());
        openChooser(keys);
        if (QTest::currentTestFailed())
            return;
        if (keys) {
            QTest::keyClick(m_window, Qt::Key_Down);
            QTest::keyClick(m_window, Qt::Key_Return);
        } else {
            click(one("chooseFilesItem"));
        }
        QPointer<QFileDialog> dialog = ScreenProbes::openFileDialog("reviewFilesDialog");
        QVERIFY(dialog);
        ScreenProbes::goTo(dialog, m_fixtures.path());
        QSignalSpy audited(m_model, &TunelarchModel::localAuditFinished);
        if (keys) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            QStringList quoted;
            for (const QString &name : m_tracks)
                quoted << QLatin1Char('"') + name + QLatin1Char('"');
            QTest::keyClicks(edit, quoted.join(QLatin1Char(' ')));
            if (activeFirst) {
                windowManagerActivates();
                expectFocusWithRing(QStringLiteral("chooseArtworkButton"));
            }
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            ScreenProbes::shownNames(dialog, int(m_tracks.size()));
            QAbstractItemView *view = ScreenProbes::fileList(dialog);
            view->setFocus();
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            QTRY_COMPARE_WITH_TIMEOUT(dialog->selectedFiles().size(), m_tracks.size(), ScreenProbes::dialogCap);
            ScreenProbes::pressDialogButton(dialog, "Open");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), ScreenProbes::dialogCap);
        windowManagerActivates();
        // The audit reads each file with ffprobe.
        QVERIFY(QTest::qWaitFor([&] { return audited.count() == 1; }, capForToolRuns(int(m_tracks.size()))));
        QCOMPARE(cardList()->count(), m_tracks.size());
        QVERIFY(settle());
        expectHeadInSight();
        if (QTest::currentTestFailed())
            return;
        expectFocusWithRing(QStringLiteral("addArtworkButton"));
        // A second Return opens the chooser again, and the list stays.
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(one("chooseFilesItem"), WorkCaps::inProcessMs());
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!one("chooseFilesItem"), WorkCaps::inProcessMs());
        QCOMPARE(cardList()->count(), m_tracks.size());
        expectFocusWithRing(QStringLiteral("addArtworkButton"));
        // The keys go on from there, into the list from its top.
        tabTo(QStringLiteral("selectCardButton"));
        QCOMPARE(rowOf(m_window->activeFocusItem()), 0);
    }

    // ---- What is under the pointer stays there ---------------------------------

    void pointedItemStays_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("image-search window opened and closed") << "image search";
        QTest::newRow("a card above grows") << "grows above";
        QTest::newRow("a card above shrinks") << "shrinks above";
        QTest::newRow("a row shown above it in its own card") << "row above";
        QTest::newRow("at the list's top, a card above grows") << "grows above at top";
    }

    // The pointer rests on a card's own-artwork button, part-way down the
    // list (or at its top). Whatever changes around it, the button stays
    // under the pointer, where it was, and a click there presses it again
    // instead of the control of another card that would have moved there.
    void pointedItemStays()
    {
        QFETCH(QString, change);
        CardFiles files;
        QList<ArtworkCandidate> cards = standIns(8, files);
        const int pointed = change.endsWith(QStringLiteral("at top")) ? 1 : 4;
        QVERIFY(openArtworkWindow(pointed == 1 ? QSize(760, 1800) : QSize(760, 840)));
        cardList()->setCards(cards);
        QVERIFY(settle());

        // The focus in a field of the card above, which then goes out of
        // sight (it is clicked, then the list moved on): the window becoming
        // active again gives the focus back to it, which must not scroll.
        QQuickItem *previousCard = cardAt(pointed - 1);
        QVERIFY(previousCard);
        click(one("tagField_title", previousCard));
        QQuickItem *target = cardAt(pointed);
        QVERIFY(target);
        QQuickItem *button = one("ownArtworkButton", target);
        QVERIFY(button);
        if (pointed > 1) {
            // The button in the middle of the list's part of the window.
            const qreal middle = cardRegion().center().y();
            const qreal shift = sceneRect(button).center().y() - middle;
            list()->setProperty("contentY", list()->property("contentY").toReal() + shift);
            QVERIFY(settle());
            QVERIFY2(!sceneRect(one("tagField_title", previousCard)).intersects(cardRegion()), "the field is still in sight");
        }
        const QPointF at = sceneRect(button).center();
        QTest::mouseMove(m_window, at.toPoint());
        QVERIFY(settle());
        const qreal y = sceneRect(button).top();

        // The card the list shows at a row, without moving the list.
        const auto idAt = [&](int row) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
            return QUuid::fromString(item ? item->property("cardID").toString() : QString());
        };
        const QUuid above = cards[pointed - 1].id;
        if (change == "image search") {
            click(button);
            QTRY_COMPARE_WITH_TIMEOUT(m_searches->made, 1, WorkCaps::inProcessMs());
            QTRY_VERIFY_WITH_TIMEOUT(!m_window->isActive(), frameCap);
            QVERIFY(settle());
            QVERIFY(m_searches->windows.last());
            m_searches->windows.last()->close();
            windowManagerActivates();
        } else if (change.startsWith("grows above")) {
            cardList()->update(above, [](ArtworkCandidate &c) {
                c.manualArtworkStatus = QStringLiteral("Selected source matched to Anna Lee — A title long enough to need "
                                                       "more than one line in the card. Metadata, genre and filename refreshed.");
            });
        } else if (change == "shrinks above") {
            cardList()->update(above, [](ArtworkCandidate &c) { c.updateTags = false; });
        } else if (change == "row above") {
            cardList()->update(cards[pointed].id, [](ArtworkCandidate &c) { c.duplicateKind = DuplicateKind::likely; });
        }
        QVERIFY(settle());
        QVERIFY(settle());
        QCOMPARE(idAt(pointed), cards[pointed].id); // the list still shows it there
        QVERIFY2(sceneRect(button).contains(at), "the button is no longer under the pointer");
        QVERIFY2(std::abs(sceneRect(button).top() - y) < 1,
                 qPrintable(QStringLiteral("it moved from %1 to %2").arg(y).arg(sceneRect(button).top())));

        // A click there (again) opens the search for that card; no other
        // card changed.
        const QList<ArtworkCandidate> before = cardList()->cards();
        const int made = m_searches->made;
        if (change == "image search")
            QVERIFY(m_searches->windows.last().isNull() || !m_searches->windows.last()->isVisible());
        QTest::mouseClick(m_window, Qt::LeftButton, {}, at.toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(m_searches->made, made + 1, WorkCaps::inProcessMs());
        QVERIFY2(m_searches->queries.last().startsWith(QFileInfo(cards[pointed].sourceURL.toLocalFile()).completeBaseName()),
                 qPrintable(m_searches->queries.last()));
        for (int i = 0; i < before.size(); ++i)
            if (before[i].id != cards[pointed].id)
                QCOMPARE(cardList()->cards()[i].updateTags, before[i].updateTags);
    }

    // ---- Tab follows the screen -----------------------------------------------------

    // After the list has been scrolled to its end and back in steps (the
    // cards built anew on the way, in no particular order), Tab from the
    // head's last control, with the list moved on to its middle, goes to the
    // first card, through every card from
    // the top and in each card in its screen order, and then to "Apply
    // changes"; Shift+Tab from "Apply changes" goes to the last card,
    // built for it when the list is at its top.
    void tabFollowsTheScreen()
    {
        CardFiles files;
        QList<ArtworkCandidate> cards = standIns(12, files);
        cards[7].genre = QStringLiteral("Ambient"); // one change to apply
        QVERIFY(openArtworkWindow());
        cardList()->setCards(cards);
        QVERIFY(settle());
        QVERIFY(one("applyChangesButton") && one("applyChangesButton")->isEnabled());
        QQuickItem *view = list();
        const qreal top = view->property("originY").toReal();
        const qreal end = top + view->property("contentHeight").toReal() - view->height();
        for (qreal y = top; y < end; y += 300) {
            view->setProperty("contentY", y);
            QVERIFY(settle());
        }
        for (qreal y = end; y > top; y -= 300) {
            view->setProperty("contentY", y);
            QVERIFY(settle());
        }
        view->setProperty("contentY", top);
        QVERIFY(settle());

        QQuickItem *last = one("hideCompleteButton");
        QVERIFY(last);
        last->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(settle());
        // Then the list is moved on, the head and the first cards out of sight.
        view->setProperty("contentY", (top + end) / 2);
        QVERIFY(settle());
        int row = -1;
        QPointF previous;
        QStringList path;
        for (int i = 0; i < 400; ++i) {
            QTest::keyClick(m_window, Qt::Key_Tab);
            QVERIFY(settle());
            QQuickItem *focused = m_window->activeFocusItem();
            QVERIFY(focused);
            path << QStringLiteral("%1:%2").arg(rowOf(focused)).arg(focused->objectName());
            const int now = rowOf(focused);
            QVERIFY2(now == row || now == row + 1, qPrintable(path.join(' ')));
            // Where it is in its card (or in the head or foot), which the list
            // may have scrolled to bring it into sight.
            QQuickItem *part = focused;
            while (part->parentItem() && part->parentItem() != view->property("contentItem").value<QQuickItem *>())
                part = part->parentItem();
            const QRectF r = focused->mapRectToItem(part, QRectF(0, 0, focused->width(), focused->height()));
            if (now == row) {
                // On in the card's reading order: below, or to the right on the same line.
                const bool sameLine = std::abs(r.center().y() - previous.y()) < 8;
                QVERIFY2(sameLine ? r.center().x() > previous.x() : r.center().y() > previous.y(), qPrintable(path.join(' ')));
            }
            if (now >= 0 && now < int(cards.size()))
                QVERIFY2(cardRegion().contains(sceneRect(focused)), qPrintable(focused->objectName() + " is out of sight"));
            previous = r.center();
            row = now;
            if (focused->objectName() == QStringLiteral("applyChangesButton"))
                break;
        }
        QCOMPARE(row, int(cards.size()));

        // Back from the apply bar, with the list at its top.
        view->setProperty("contentY", top);
        QVERIFY(settle());
        QTest::keyClick(m_window, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(settle());
        QCOMPARE(rowOf(m_window->activeFocusItem()), int(cards.size()) - 1);
        QTest::keyClick(m_window, Qt::Key_Tab);
        QVERIFY(settle());
        QCOMPARE(focusName(), QStringLiteral("applyChangesButton"));
        QVERIFY(m_window->activeFocusItem()->property("visualFocus").toBool());
    }

    // A new window size moves the cards by intent: with the pointer resting
    // on a card part-way down the list, under the end of the card before it,
    // the list keeps its place in its content while the cards reflow to the
    // new width (the note at the end of the card above takes more or fewer
    // lines, and the card under the pointer moves), rather than scrolling to
    // keep the card under the pointer.
    void aResizeLeavesTheListWhereItWas_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::newRow("narrower") << QSize(900, 840) << QSize(640, 840);
        QTest::newRow("wider") << QSize(640, 840) << QSize(900, 840);
        QTest::newRow("narrower and shorter") << QSize(900, 840) << QSize(640, 780);
    }

    void aResizeLeavesTheListWhereItWas()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        CardFiles files;
        QList<ArtworkCandidate> cards = standIns(8, files);
        for (ArtworkCandidate &card : cards)
            card.manualArtworkStatus = QStringLiteral("Selected source matched to Anna Lee — a note that takes one line "
                                                      "in a wide window and two in a narrow one.");
        QVERIFY(openArtworkWindow(from));
        cardList()->setCards(cards);
        QVERIFY(settle());
        QVERIFY(cardAt(3));
        QPointer<QQuickItem> target = cardAt(4);
        QVERIFY(target);
        QQuickItem *button = one("selectCardButton", target);
        QVERIFY(button);
        // The button in the middle of the list's part of the window.
        list()->setProperty("contentY", list()->property("contentY").toReal() + sceneRect(button).center().y()
                                            - cardRegion().center().y());
        QVERIFY(settle());
        QTest::mouseMove(m_window, sceneRect(button).center().toPoint());
        QVERIFY(settle());
        const qreal y = list()->property("contentY").toReal();
        const qreal at = button->mapToItem(list(), QPointF(0, 0)).y();
        m_window->resize(to);
        QVERIFY(settle());
        QVERIFY(settle());
        QVERIFY(target);
        QVERIFY2(std::abs(list()->property("contentY").toReal() - y) < 0.5,
                 qPrintable(QStringLiteral("the list scrolled from %1 to %2").arg(y).arg(list()->property("contentY").toReal())));
        // The cards did reflow: the note above the card took another number
        // of lines, and the card moved where the list shows it.
        QVERIFY2(std::abs(button->mapToItem(list(), QPointF(0, 0)).y() - at) > 1, "nothing reflowed");
    }

    // The control the keys reach is wholly in sight: within the window, within
    // every part of it that clips what it shows (the page, the review list,
    // the row of chips) and, in the review list, not under a head or foot
    // held over the cards.
    void expectFocusInSight(QQuickItem *focused, const QString &when)
    {
        const QRectF r = sceneRect(focused);
        const QString where = QStringLiteral("%1: %2 at %3-%4").arg(when, focused->objectName()).arg(r.top()).arg(r.bottom());
        const auto holds = [&](const QRectF &region) {
            return r.top() >= region.top() - 0.5 && r.bottom() <= region.bottom() + 0.5
                && r.left() >= region.left() - 0.5 && r.right() <= region.right() + 0.5;
        };
        QVERIFY2(holds(QRectF(0, 0, m_window->width(), m_window->height())), qPrintable(where + QStringLiteral(", out of the window")));
        for (QQuickItem *i = focused->parentItem(); i; i = i->parentItem())
            if (i->clip())
                QVERIFY2(holds(sceneRect(i)), qPrintable(where + QStringLiteral(", hidden by ") + i->objectName()));
        const int row = rowOf(focused);
        if (row >= 0 && row < list()->property("count").toInt())
            QVERIFY2(holds(cardRegion()), qPrintable(QStringLiteral("%1, under the list's head or foot (%2-%3)").arg(where)
                                                         .arg(cardRegion().top()).arg(cardRegion().bottom())));
    }

    // On windows shorter than the page, where the page scrolls and the head
    // scrolls with the cards (and at the smallest size the window is made
    // for), Tab from the window's first control through
    // the head, every card and the apply bar to the window's foot and round
    // to the start again, and Shift+Tab the whole way back: every control
    // the keys reach is wholly in sight.
    void tabKeepsTheFocusInSight_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("pageScrolls");
        for (const QSize size : {QSize(640, 460), QSize(760, 500)})
            QTest::addRow("%dx%d", size.width(), size.height()) << size << true;
        QTest::addRow("640x700") << QSize(640, 700) << false;
    }

    void tabKeepsTheFocusInSight()
    {
        QFETCH(QSize, size);
        QFETCH(bool, pageScrolls);
        CardFiles files;
        QVERIFY(openArtworkWindow(size));
        cardList()->setCards(standIns(3, files));
        QVERIFY(settle());
        QQuickItem *page = one("windowPage");
        QVERIFY(page);
        QCOMPARE(page->property("contentHeight").toReal() > page->height() + 0.5, pageScrolls);
        for (const bool forward : {true, false}) {
            QTest::keyClick(m_window, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QVERIFY(settle());
            QQuickItem *first = m_window->activeFocusItem();
            QVERIFY(first);
            int steps = 0;
            for (QQuickItem *focused = first;; ++steps) {
                expectFocusInSight(focused, QStringLiteral("%1 %2").arg(forward ? "Tab" : "Shift+Tab").arg(steps));
                if (QTest::currentTestFailed())
                    return;
                QVERIFY2(steps < 400, "the keys never came round");
                QTest::keyClick(m_window, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
                QVERIFY(settle());
                focused = m_window->activeFocusItem();
                QVERIFY(focused);
                if (focused == first)
                    break;
            }
            // Round the whole window: the three cards' controls on the way.
            QVERIFY2(steps > 3 * 20, qPrintable(QString::number(steps)));
        }
    }

    // ---- The focus after a Trash, a removal or "Keep both" by the keys ---------

    // Two duplicate pairs and a track after them, under "Duplicates" or
    // "All", an audit of another file running or not, at sizes where the
    // list shows less than a card: the list scrolled so that the control
    // pressed is in sight a little below the top of the part where cards
    // show, its card's top out of sight above. The user presses it by the
    // keys ("Move to Trash" and the question's Return, "Remove", "Keep
    // both"): the focus goes to the card that closes up into the gone one's
    // place (or the card itself, whose duplicate row went), on its "Select"
    // where that shows whole, else on the card, with its ring; the list does
    // not move for it; and a second Return and a Space change nothing.
    void focusGoesWhereTheKeysChangeNothing_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("audit");
        QTest::addColumn<QString>("what");
        QTest::addRow("640x700, Duplicates, an audit running, Trash")
            << QSize(640, 700) << "Duplicates" << true << "trashButton";
        QTest::addRow("640x700, All, Trash") << QSize(640, 700) << "All" << false << "trashButton";
        QTest::addRow("760x500, Duplicates, Trash") << QSize(760, 500) << "Duplicates" << false << "trashButton";
        QTest::addRow("640x700, Duplicates, an audit running, Keep both")
            << QSize(640, 700) << "Duplicates" << true << "keepBothButton";
        QTest::addRow("640x700, Duplicates, Remove") << QSize(640, 700) << "Duplicates" << false << "removeCardButton";
    }

    void focusGoesWhereTheKeysChangeNothing()
    {
        QFETCH(QSize, size);
        QFETCH(QString, chip);
        QFETCH(bool, audit);
        QFETCH(QString, what);
        QVERIFY(openArtworkWindow(size));
        CardFiles files(TestHome::trashFolder() + QStringLiteral("/../work"));
        QList<ArtworkCandidate> cards = standIns(5, files);
        for (int i = 0; i < 4; ++i) {
            cards[i].duplicateKind = DuplicateKind::exact;
            cards[i].duplicateGroup = i < 2 ? QStringLiteral("first pair") : QStringLiteral("second pair");
        }
        cardList()->setCards(cards);
        QVERIFY(settle());
        QTemporaryDir folder;
        std::unique_ptr<HeldFile> held;
        if (audit) {
            held = std::make_unique<HeldFile>(folder.filePath(QStringLiteral("Held.mp3")));
            QVERIFY(held->isHeld());
            m_model->findArtwork({QUrl::fromLocalFile(held->path())});
            QVERIFY(m_model->auditActive());
            QVERIFY(settle());
        }
        const auto release = qScopeGuard([&] {
            if (held)
                held->release();
        });
        if (chip != QStringLiteral("All")) {
            for (QQuickItem *item : shown("filterChip"))
                if (text(item) == chip)
                    click(item);
            QCOMPARE(m_model->batchFilterText(), chip);
            QVERIFY(settle());
        }
        // The second card's control, a little below the top of the part in
        // sight, its card's top above it.
        const QUuid id = cards[1].id;
        const auto cardShowing = [&](const QUuid &which) -> QQuickItem * {
            for (QQuickItem *item : shown("reviewCard"))
                if (QUuid::fromString(item->property("cardID").toString()) == which)
                    return item;
            return nullptr;
        };
        for (int i = 0; i < 40 && !cardShowing(id); ++i) {
            list()->setProperty("contentY", list()->property("contentY").toReal() + cardRegion().height() / 2);
            QVERIFY(settle());
        }
        QQuickItem *gone = cardShowing(id);
        QVERIFY(gone);
        QQuickItem *control = one(what, gone);
        QVERIFY(control);
        const qreal below = what == QStringLiteral("removeCardButton") ? 40 : 24;
        list()->setProperty("contentY", list()->property("contentY").toReal() + sceneRect(control).top()
                                            - cardRegion().top() - below);
        QVERIFY(settle());
        QVERIFY(inside(sceneRect(control), cardRegion()));
        const bool removes = what != QStringLiteral("keepBothButton");
        if (removes && what == QStringLiteral("trashButton"))
            QVERIFY(sceneRect(gone).top() < cardRegion().top());
        // Where the focus may go: the card that closes up into the place,
        // or the card itself.
        const QUuid next = removes ? cards[2].id : id;
        const qreal top = sceneRect(gone).top();
        control->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(settle());
        QTest::keyClick(m_window, Qt::Key_Return);
        if (what == QStringLiteral("trashButton")) {
            QTRY_VERIFY_WITH_TIMEOUT(one("trashQuestionTitle"), WorkCaps::inProcessMs());
            expectFocusWithRing(QStringLiteral("trashConfirmButton"));
            QTest::keyClick(m_window, Qt::Key_Return);
        }
        if (removes)
            QTRY_VERIFY_WITH_TIMEOUT(!cardList()->card(id), WorkCaps::inProcessMs());
        else
            QTRY_VERIFY_WITH_TIMEOUT(!cardList()->card(id)->hasDuplicateWarning(), WorkCaps::inProcessMs());
        QVERIFY(settle());
        QQuickItem *taker = cardShowing(next);
        QVERIFY(taker);
        // The card that took the place begins where the gone one began.
        if (removes)
            QCOMPARE(sceneRect(taker).top(), top);
        QQuickItem *select = one("selectCardButton", taker);
        QVERIFY(select);
        const bool selectShows = inside(sceneRect(select), cardRegion());
        expectFocusWithRing(selectShows ? QStringLiteral("selectCardButton") : QStringLiteral("reviewCard"),
                            cardRegion());
        QCOMPARE(m_window->activeFocusItem(), selectShows ? select : taker);
        // Return and Space there change nothing of the files'.
        if (!selectShows) {
            const auto state = [&] {
                QStringList all;
                for (const ArtworkCandidate &c : cardList()->cards())
                    all << QStringLiteral("%1 %2 %3 %4 %5").arg(c.title).arg(c.duplicateIgnored).arg(c.updateTags)
                               .arg(c.batchSelected).arg(int(c.filenameChoice));
                return all;
            };
            const QStringList before = state();
            QTest::keyClick(m_window, Qt::Key_Return);
            QTest::keyClick(m_window, Qt::Key_Space);
            QVERIFY(settle());
            QCOMPARE(state(), before);
            QVERIFY(!one("trashQuestionTitle"));
            QCOMPARE(m_window->activeFocusItem(), taker);
        }
    }

    // ---- The focus after a menu, dialog or window closes --------------------------

    void focusComesBack_data()
    {
        QTest::addColumn<QString>("what");
        for (const char *what : {"another window and back", "chooser by keys, Escape", "chooser by mouse, Escape", "chooser by mouse, click outside",
                                 "file dialog, Cancel", "file dialog, Escape", "output folder dialog, Cancel", "image-search window",
                                 "Trash question, Cancel", "Trash question, Escape", "Trash question, confirmed",
                                 "Remove by keys", "Clear batch", "Stop and Resume by keys"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }

    void focusComesBack()
    {
        QFETCH(QString, what);
        const bool download = what.startsWith("output folder");
        QVERIFY(openWindow(QSize(1280, 1300), download ? AppView::download : AppView::artwork));
        m_searches = std::make_shared<WindowedSearches>();
        m_model->setArtworkSearchControllerFactory(m_searches);
        CardFiles files(TestHome::trashFolder() + QStringLiteral("/../work"));
        QList<ArtworkCandidate> cards = standIns(3, files);
        cards[0].duplicateKind = DuplicateKind::exact;
        cards[1].duplicateKind = DuplicateKind::exact;
        cards[1].duplicateGroup = cards[0].duplicateGroup = QStringLiteral("pair");
        if (what.startsWith("chooser") || what.startsWith("file dialog") || what.startsWith("output") || what.startsWith("another"))
            cards.clear();
        cardList()->setCards(cards);
        QVERIFY(settle());

        if (what == "another window and back") {
            // The user goes to another window and comes back: the control
            // the keys were on has its ring again.
            tabTo(QStringLiteral("chooseArtworkButton"));
            QWidget other;
            other.resize(300, 200);
            other.show();
            other.activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(!m_window->isActive(), frameCap);
            other.close();
            windowManagerActivates();
            expectFocusWithRing(QStringLiteral("chooseArtworkButton"));
        } else if (what.startsWith("chooser") || what.startsWith("file dialog")) {
            openChooser(what.contains("keys") || what.startsWith("file dialog"));
            if (QTest::currentTestFailed())
                return;
            if (what.startsWith("file dialog")) {
                QTest::keyClick(m_window, Qt::Key_Down);
                QTest::keyClick(m_window, Qt::Key_Return);
                QPointer<QFileDialog> dialog = ScreenProbes::openFileDialog("reviewFilesDialog");
                QVERIFY(dialog);
                if (what.endsWith("Escape"))
                    QTest::keyClick(dialog, Qt::Key_Escape);
                else
                    ScreenProbes::pressDialogButton(dialog, "Cancel");
                QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), ScreenProbes::dialogCap);
                windowManagerActivates();
                if (what.endsWith("Escape")) {
                    expectFocusWithRing(QStringLiteral("chooseArtworkButton"));
                    // A window manager may hand the window the keys once more
                    // after that, which gives the focus back as the window's.
                    QQuickItem *focused = m_window->activeFocusItem();
                    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
                    QCoreApplication::sendEvent(focused, &out);
                    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
                    QCoreApplication::sendEvent(focused, &in);
                    QVERIFY(settle());
                }
            } else if (what.endsWith("Escape")) {
                QTest::keyClick(m_window, Qt::Key_Escape);
            } else {
                QQuickItem *drop = one("dropZone");
                click(drop);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!one("chooseFilesItem"), WorkCaps::inProcessMs());
            expectFocusWithRing(QStringLiteral("chooseArtworkButton"));
        } else if (what.startsWith("output folder")) {
            click(one("changeFolderButton"));
            QPointer<QFileDialog> dialog = ScreenProbes::openFileDialog("outputFolderDialog");
            QVERIFY(dialog);
            ScreenProbes::pressDialogButton(dialog, "Cancel");
            QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), ScreenProbes::dialogCap);
            windowManagerActivates();
            expectFocusWithRing(QStringLiteral("changeFolderButton"));
        } else if (what == "image-search window") {
            QQuickItem *card = cardAt(2);
            click(one("ownArtworkButton", card));
            QTRY_VERIFY_WITH_TIMEOUT(!m_window->isActive(), frameCap);
            m_searches->windows.last()->close();
            windowManagerActivates();
            expectFocusWithRing(QStringLiteral("ownArtworkButton"));
            QCOMPARE(rowOf(m_window->activeFocusItem()), 2);
        } else if (what.startsWith("Trash question")) {
            // Asked twice: its default button has its ring both times.
            for (int round = 0; round < (what.endsWith("confirmed") ? 1 : 2); ++round) {
                click(one("trashButton", cardAt(1)));
                QTRY_VERIFY_WITH_TIMEOUT(one("trashQuestionTitle"), WorkCaps::inProcessMs());
                expectFocusWithRing(QStringLiteral("trashConfirmButton"));
                if (what.endsWith("Cancel"))
                    click(one("trashCancelButton"));
                else if (what.endsWith("Escape"))
                    QTest::keyClick(m_window, Qt::Key_Escape);
                else
                    QTest::keyClick(m_window, Qt::Key_Return);
                QTRY_VERIFY_WITH_TIMEOUT(!one("trashQuestionTitle"), WorkCaps::inProcessMs());
                if (what.endsWith("confirmed"))
                    break;
                expectFocusWithRing(QStringLiteral("trashButton"));
                QCOMPARE(rowOf(m_window->activeFocusItem()), 1);
            }
            if (what.endsWith("confirmed")) {
                // The card goes once its file is in the Trash; the card that
                // takes its place has the focus.
                QTRY_COMPARE_WITH_TIMEOUT(cardList()->count(), 2, WorkCaps::inProcessMs());
                expectFocusWithRing(QStringLiteral("selectCardButton"));
                QCOMPARE(rowOf(m_window->activeFocusItem()), 1);
                QQuickItem *second = cardAt(1);
                QVERIFY(second);
                QCOMPARE(QUuid::fromString(second->property("cardID").toString()), cards[2].id);
            }
        } else if (what == "Remove by keys") {
            QQuickItem *remove = one("removeCardButton", cardAt(2));
            remove->forceActiveFocus(Qt::TabFocusReason);
            QVERIFY(settle());
            // The card above, as the list shows it (not brought into sight).
            QQuickItem *above = nullptr;
            QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, above), Q_ARG(int, 1));
            QVERIFY(above);
            const QRectF was = sceneRect(above);
            const QRectF fieldsWere = sceneRect(one("tagFields", above));
            // Its "Select" is under the list's head, out of sight.
            QVERIFY(sceneRect(one("selectCardButton", above)).top()
                    < sceneRect(list()).top() + list()->property("sightTop").toReal());
            QTest::keyClick(m_window, Qt::Key_Space);
            QTRY_COMPARE_WITH_TIMEOUT(cardList()->count(), 2, WorkCaps::inProcessMs());
            // The last card went: the one above it takes the focus, on the
            // card itself, where a Return or Space changes nothing, and what
            // shows of it stays where it was (its rows that went out of sight
            // as its duplicate warning went move nothing).
            expectFocusWithRing(QStringLiteral("reviewCard"), cardRegion());
            QCOMPARE(m_window->activeFocusItem(), above);
            QCOMPARE(sceneRect(above).bottom(), was.bottom());
            QCOMPARE(sceneRect(one("tagFields", above)), fieldsWere);
            // Tab goes on from there to the card's first control.
            QTest::keyClick(m_window, Qt::Key_Tab);
            QVERIFY(settle());
            QCOMPARE(focusName(), QStringLiteral("selectCardButton"));
            QCOMPARE(rowOf(m_window->activeFocusItem()), 1);
            // And Shift+Tab from the card back to the card before it.
            above->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(m_window, Qt::Key_Backtab);
            QVERIFY(settle());
            QCOMPARE(rowOf(m_window->activeFocusItem()), 0);
        } else if (what == "Clear batch") {
            // Every card built (the list builds those beyond sight later).
            QTRY_VERIFY_WITH_TIMEOUT(cardAt(2), WorkCaps::inProcessMs());
            click(one("clearBatchButton"));
            QCOMPARE(cardList()->count(), 0);
            expectFocusWithRing(QStringLiteral("chooseArtworkButton"));
            // And on into the window from there.
            QTest::keyClick(m_window, Qt::Key_Tab);
            QVERIFY(settle());
            QVERIFY(focusName() != QStringLiteral("logoLink"));
        } else if (what == "Stop and Resume by keys") {
            // A search held at its first step, so that it stays running.
            m_world = std::make_shared<OnlineFakes::World>();
            m_model->setOnlineLookups(OnlineFakes::World::lookups(m_world));
            m_world->gates.hold(QStringLiteral("read:") + cards[2].sourceURL.fileName());
            m_model->searchCandidate(cards[2].id.toString(QUuid::WithoutBraces));
            QVERIFY(settle());
            // Each takes the other's place, and the focus goes with it.
            one("stopButton")->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(m_window, Qt::Key_Space);
            QVERIFY(m_model->processingStopped());
            expectFocusWithRing(QStringLiteral("resumeButton"));
            QTest::keyClick(m_window, Qt::Key_Space);
            QVERIFY(!m_model->processingStopped());
            expectFocusWithRing(QStringLiteral("stopButton"));
        }
    }
};

int main(int argc, char **argv)
{
    OffscreenScreen screen(QSize(2560, 2200));
    return QmlWindowTest::run<ReviewFocusTest>(argc, argv);
}

#include "tst_reviewfocus.moc"
