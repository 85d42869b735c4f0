// Every review card is drawn whole whatever happens to the list, through
// the real QML over the real model: two exact-duplicate pairs and a complete
// track, read by the model's own local audit from real MP3 files. One file
// of each pair goes to the Trash through the card's "Move to Trash" and the
// window's question, under "All", "Duplicates" and "Artwork", with no audit
// and while an audit of other files runs (one of them a file whose reading
// the test holds, so the audit runs for as long as the row needs it); in
// the same way one of each pair is taken off the list with "Remove", or
// both are kept with "Keep both". Each row starts from a fresh window, and
// the rows repeat: the way a card's column is laid out depends on what the
// list builds when. After each of these every card in sight is whole (its
// details column's rows in their order, none over another, a marked
// duplicate with its duplicate row and its buttons) and the list stays
// where it was; then the list is wheeled down to its end, each card checked
// as it comes into sight.
//
// And what is in sight stays where it is while the cards above it change:
// 32 files added above the five read, whose reading the test holds, get
// what the audit learns (from real files, handed over through the model as
// its own audit does) while the wheel takes the list down to a duplicate's
// "Move to Trash" and then while the user aims at it, the last ending the
// audit (the duplicate marks recomputed); the button stays where it was
// aimed at, and a click there asks about that file's Trash and changes no
// card.

#include "HeldFile.h"
#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "ReviewScreenTest.h"
#include "ScreenProbes.h"
#include "TestHome.h"
#include "WorkCaps.h"
#include "model/ReviewAudit.h"
#include "model/TunelarchModel.h"

#include <QDir>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString complete = QStringLiteral("Nils Frahm - Says.mp3");
const QString dupA = QStringLiteral("Dup A.mp3");   // the same bytes twice,
const QString dupB = QStringLiteral("Dup B.mp3");   // no artwork
const QString pairC = QStringLiteral("Pair C.mp3"); // and a second pair
const QString pairD = QStringLiteral("Pair D.mp3");
const QString held = QStringLiteral("Held.mp3");    // read only once the test lets it

Mp3Fixtures::Spec tagged(const QString &artist, const QString &title, bool picture)
{
    Mp3Fixtures::Spec spec;
    spec.tags = {{"artist", artist}, {"title", title}, {"album", "Evening Sessions"}, {"album_artist", artist},
                 {"genre", "Ambient"}, {"date", "2021"}};
    if (picture)
        spec.picture = Mp3Fixtures::Picture{500, 500};
    return spec;
}

} // namespace

class ReviewCardsTest : public ReviewScreenTest
{
    Q_OBJECT

    QTemporaryDir m_fixtures;
    std::unique_ptr<QTemporaryDir> m_work;
    // The held file, whose reading waits until the test lets it.
    std::unique_ptr<HeldFile> m_held;

    QString path(const QString &name) const { return m_work->filePath(name); }

    // Copies the files into the row's folder and lets the model take them in.
    QList<QUrl> copies(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            const QString to = path(QFileInfo(name).fileName());
            if (!QFile::copy(m_fixtures.filePath(name), to))
                return {};
            urls << QUrl::fromLocalFile(to);
        }
        return urls;
    }

    void load(const QStringList &names)
    {
        const QList<QUrl> urls = copies(names);
        QCOMPARE(urls.size(), names.size());
        QSignalSpy audited(m_model, &TunelarchModel::localAuditFinished);
        m_model->findArtwork(urls);
        QVERIFY(QTest::qWaitFor([&] { return audited.count() >= 1; }, WorkCaps::auditedFiles(int(names.size())).ms()));
        QCOMPARE(cards()->count(), names.size());
        QVERIFY(settle());
    }

    // Starts an audit of other files that goes on until releaseHeld().
    void startHeldAudit()
    {
        m_held = std::make_unique<HeldFile>(path(held));
        QVERIFY(m_held->isHeld());
        QList<QUrl> urls = copies({QStringLiteral("Other/Track 1.mp3"), QStringLiteral("Other/Track 2.mp3"),
                                   QStringLiteral("Other/Track 3.mp3")});
        QCOMPARE(urls.size(), 3);
        urls << QUrl::fromLocalFile(m_held->path());
        const qsizetype before = cards()->count();
        m_model->findArtwork(urls);
        QCOMPARE(cards()->count(), before + urls.size());
        // The other files are read; the held one keeps the audit running.
        QVERIFY(QTest::qWaitFor([&] {
            return std::count_if(cards()->cards().cbegin(), cards()->cards().cend(), [](const ArtworkCandidate &c) {
                       return c.lookupState == ArtworkLookupState::audited && c.sourceURL.fileName().startsWith(QStringLiteral("Track"));
                   }) == 3;
        }, WorkCaps::auditedFiles(3).ms()));
        QVERIFY(m_model->auditActive());
        QVERIFY(settle());
    }

    // The held files' reading ends.
    void releaseHeld()
    {
        if (m_held)
            QVERIFY(m_held->release());
        m_held.reset();
        for (const auto &file : m_heldAbove)
            QVERIFY(file->release());
        m_heldAbove.clear();
    }

    // ---- What is in sight while the cards above it are read ----

    // Files added above the others whose reading the test holds, each a
    // named pipe; and what the audit learns from real files, read once,
    // handed to their cards in place of what their own reading would bring.
    std::vector<std::unique_ptr<HeldFile>> m_heldAbove;
    QList<LocalAuditResult> m_learnt;

    void learn()
    {
        if (!m_learnt.isEmpty())
            return;
        for (const char *name : {"Other/Track 1.mp3", "Other/Track 2.mp3", "Other/Track 3.mp3"}) {
            const LocalAuditResult result
                = ReviewAudit::auditFile(QUrl::fromLocalFile(m_fixtures.filePath(QString::fromLatin1(name))), QUuid(), 0);
            QVERIFY2(!result.info.title.isEmpty() && result.duration > 0, name);
            m_learnt << result;
        }
    }

    // Adds `count` held files, which the list shows above the others; their
    // cards' ids in the list's order.
    void addHeldAbove(int count, QList<QUuid> *ids)
    {
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i) {
            m_heldAbove.push_back(std::make_unique<HeldFile>(path(QStringLiteral("New %1.mp3").arg(i, 2, 10, QLatin1Char('0')))));
            QVERIFY(m_heldAbove.back()->isHeld());
            urls << QUrl::fromLocalFile(m_heldAbove.back()->path());
        }
        const qsizetype before = cards()->count();
        m_model->findArtwork(urls);
        QCOMPARE(cards()->count(), before + count);
        const QList<ArtworkCandidate> all = cards()->cards();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (urls.contains(all[i].sourceURL)) {
                QVERIFY2(i < count, "a held card below the others");
                *ids << all[i].id;
            }
        QCOMPARE(ids->size(), count);
        QVERIFY(m_model->auditActive());
    }

    // What the audit learnt from one of the real files, as this card's.
    void handOver(const QUuid &id, int which)
    {
        LocalAuditResult result = m_learnt.at(which % m_learnt.size());
        result.id = id;
        result.revision = m_model->auditRevision();
        result.file = cards()->card(id)->sourceURL;
        m_model->applyLocalAuditResult(result);
    }

    // What a click on a card could change, for each of the five read files.
    QStringList choicesOfTheFive()
    {
        QStringList choices;
        for (const QString &name : {complete, dupA, dupB, pairC, pairD}) {
            const auto c = card(name);
            choices << (c ? QStringLiteral("%1 tags %2 selected %3 name %4 kept %5 searched %6")
                                .arg(name).arg(c->updateTags).arg(c->batchSelected).arg(int(c->filenameChoice))
                                .arg(c->duplicateIgnored).arg(m_model->isSearching(c->id))
                          : name + QStringLiteral(" gone"));
        }
        return choices;
    }

    static void addWheelRows()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pointer");
        QTest::addRow("mouse wheel, the pointer on the button") << int(ScreenProbes::WheelKind::mouse) << "on the button";
        QTest::addRow("mouse wheel, the pointer off the window") << int(ScreenProbes::WheelKind::mouse) << "off the window";
        QTest::addRow("touchpad, the pointer over the apply bar") << int(ScreenProbes::WheelKind::touchpad) << "over the apply bar";
        QTest::addRow("touchpad stroke, the pointer on the button")
            << int(ScreenProbes::WheelKind::touchpadStroke) << "on the button";
    }

    // Down the list to the second duplicate's "Move to Trash" while the
    // cards above get their results, the last turns of the wheel fast;
    // then the user aims at the button, and the rest of the results come,
    // the last ending the audit.
    void inSightWhileTheCardsAboveAreRead(QSize size)
    {
        QFETCH(int, kind);
        QFETCH(QString, pointer);
        const auto wheelKind = ScreenProbes::WheelKind(kind);
        QVERIFY(openWindow(size, AppView::artwork));
        learn();
        load({complete, dupA, dupB, pairC, pairD});
        if (QTest::currentTestFailed())
            return;
        QList<QUuid> pending;
        addHeldAbove(32, &pending);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(settle());
        // The results come from the cards nearest the five upwards; a third
        // of them while the list goes down, the rest while the user aims.
        std::reverse(pending.begin(), pending.end());
        int handed = 0;
        const auto handOne = [&] {
            if (!pending.isEmpty())
                handOver(pending.takeFirst(), handed++);
        };
        // Down until the card is built, a result at each of the first steps.
        for (int steps = 1; !builtCard(dupB); ++steps) {
            QVERIFY2(steps < 200, "the card never came");
            scrollDown();
            if (steps <= 6)
                handOne();
        }
        // Then the wheel, fast, until the button is a third of the way down
        // the part of the list in sight, a result in the middle of a turn
        // now and then.
        const qreal step = ScreenProbes::wheelStepPoints(wheelKind);
        const int most = wheelKind == ScreenProbes::WheelKind::mouse ? 8 : 24;
        QQuickItem *button = nullptr;
        for (int round = 0;; ++round) {
            QVERIFY2(round < 100, "the wheel never brought the button to where it is aimed at");
            const QRectF region = cardRegion();
            QQuickItem *target = builtCard(dupB);
            button = target ? one(QStringLiteral("trashButton"), target) : nullptr;
            const qreal off = button ? sceneRect(button).center().y() - (region.top() + region.height() / 3)
                                     : region.height();
            if (button && std::abs(off) <= step / 2 + 1)
                break;
            const int steps = std::clamp(int(std::lround(off / step)), -most, most);
            ScreenProbes::turnWheel(m_window, region.center(), wheelKind, steps != 0 ? steps : (off > 0 ? 1 : -1),
                                    [&](int sent) {
                                        if (sent % 4 == 2 && handed < 12)
                                            handOne();
                                    });
            QVERIFY(settle());
        }
        QVERIFY(button);
        const QRectF region = cardRegion();
        const QRectF aimed = sceneRect(button);
        QVERIFY2(aimed.top() >= region.top() && aimed.bottom() <= region.bottom(), "the button is not wholly in sight");
        // What is in sight: the cards read before, none of those still to
        // get their results.
        for (QQuickItem *item : shown(QStringLiteral("reviewCard")))
            if (sceneRect(item).intersected(region).height() > 0)
                QVERIFY2(item->property("index").toInt() >= 32,
                         qPrintable(text(one(QStringLiteral("currentFileLine"), item)) + QStringLiteral(" in sight")));
        QVERIFY(pending.size() >= 16);
        // The user aims.
        const QPoint at = aimed.center().toPoint();
        if (pointer == QStringLiteral("on the button")) {
            QTest::mouseMove(m_window, at);
        } else if (pointer == QStringLiteral("over the apply bar")) {
            QTest::mouseMove(m_window, sceneRect(one(QStringLiteral("applyChangesButton"))).center().toPoint());
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(m_window, &leave);
        }
        QVERIFY(settle());
        QCOMPARE(sceneRect(button), aimed);
        const QStringList choices = choicesOfTheFive();
        // The rest of the results, one at a time and now and then three at
        // once; the last ends the audit.
        for (int round = 0; !pending.isEmpty(); ++round) {
            for (int i = 0; i < (round % 5 == 4 ? 3 : 1); ++i)
                handOne();
            QVERIFY(settle());
            QVERIFY2(sceneRect(button) == aimed,
                     qPrintable(QStringLiteral("%1 results to go: the button moved from %2 to %3")
                                    .arg(pending.size()).arg(aimed.top()).arg(sceneRect(button).top())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->auditActive(), WorkCaps::inProcessMs());
        QVERIFY(settle());
        QVERIFY2(sceneRect(button) == aimed, qPrintable(QStringLiteral("once the audit ended, the button moved from %1 to %2")
                                                             .arg(aimed.top()).arg(sceneRect(button).top())));
        // The click where the user aimed: the Trash question for that file,
        // and no card changed.
        QTest::mouseMove(m_window, at);
        QVERIFY(settle());
        QCOMPARE(sceneRect(button), aimed);
        QTest::mouseClick(m_window, Qt::LeftButton, {}, at);
        QTRY_VERIFY_WITH_TIMEOUT(one(QStringLiteral("trashQuestionTitle")), WorkCaps::inProcessMs());
        QVERIFY2(text(one(QStringLiteral("trashQuestionTitle"))).contains(dupB)
                     || text(one(QStringLiteral("trashQuestionText"))).contains(dupB),
                 qPrintable(text(one(QStringLiteral("trashQuestionTitle")))));
        QCOMPARE(choicesOfTheFive(), choices);
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!one(QStringLiteral("trashQuestionTitle")), WorkCaps::inProcessMs());
        QVERIFY(QFile::exists(path(dupB)));
        QCOMPARE(choicesOfTheFive(), choices);
    }

    // Turns the wheel over the list until the item is wholly in the part of
    // the list where cards show, with room for its focus ring, checking the
    // cards in sight at every step.
    void wheelIntoView(QQuickItem *item)
    {
        QQuickItem *view = list();
        QVERIFY(view && item);
        for (int i = 0; i < 40; ++i) {
            const QRectF r = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
            const qreal top = view->property("headFixed").toBool() ? view->property("headHeight").toReal() : 0;
            const qreal bottom = view->height() - (view->property("footFixed").toBool() ? view->property("footHeight").toReal() : 0);
            if (r.top() >= top + 12 && r.bottom() <= bottom - 12)
                return;
            ScreenProbes::wheel(m_window, cardRegion().center(), r.top() < top + 12 ? 1 : -1);
            QVERIFY(settle());
            expectCardsInSightWhole(QStringLiteral("on the way to the button"));
            if (QTest::currentTestFailed())
                return;
        }
        QFAIL("the wheel did not bring the item into sight");
    }

    // The part of the window where the list shows cards: less a head or
    // foot that stays in place over them.
    QRectF cardRegion()
    {
        QQuickItem *view = list();
        QRectF r = listRegion();
        if (view->property("headFixed").toBool())
            r.setTop(r.top() + view->property("headHeight").toReal());
        if (view->property("footFixed").toBool())
            r.setBottom(r.bottom() - view->property("footHeight").toReal());
        return r;
    }

    void expectCardsInSightWhole(const QString &when)
    {
        QString why;
        QVERIFY2(QTest::qWaitFor([&] { return cardsInSightWhole(&why); }, WorkCaps::inProcessMs()),
                 qPrintable(when + QStringLiteral(": ") + why));
    }

    // The list scrolled on by half the part where it shows cards, so that
    // every card comes into sight on the way.
    void scrollDown()
    {
        QQuickItem *view = list();
        const qreal end = view->property("originY").toReal() + view->property("contentHeight").toReal()
                          + view->property("bottomMargin").toReal() - view->height();
        view->setProperty("contentY", std::min(end, view->property("contentY").toReal() + cardRegion().height() / 2));
        QVERIFY(settle());
    }

    // The list scrolled down to its end, each card checked as it is built
    // and comes into sight.
    void scrollToTheEnd()
    {
        QQuickItem *view = list();
        for (int i = 0; i < 100 && !view->property("atYEnd").toBool(); ++i) {
            scrollDown();
            expectCardsInSightWhole(QStringLiteral("scrolled down"));
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(view->property("atYEnd").toBool(), "the list did not come to its end");
    }

    // The first of a card's rows (in its artwork or its details column)
    // that starts in the part of the list in sight and stays: not its
    // duplicate row, which goes with the warning.
    QQuickItem *firstRowInSight(QQuickItem *card)
    {
        const qreal top = cardRegion().top();
        QQuickItem *best = nullptr;
        for (QQuickItem *column : card->childItems())
            for (QQuickItem *row : column->childItems()) {
                if (!row->isVisible() || row->height() <= 0 || row->objectName() == QStringLiteral("duplicateRow"))
                    continue;
                const qreal y = sceneRect(row).top();
                if (y >= top && (!best || y < sceneRect(best).top()))
                    best = row;
            }
        return best;
    }

    // The card of a file, if the list has built it.
    QQuickItem *builtCard(const QString &name)
    {
        for (QQuickItem *item : shown(QStringLiteral("reviewCard")))
            if (text(one(QStringLiteral("currentFileLine"), item)) == QStringLiteral("Current: ") + name)
                return item;
        return nullptr;
    }

    // What is done to one of each pair through its card's duplicate row or
    // its header, as a user does with the mouse.
    enum class Act { trash, remove, keepBoth };

    // Moves one file to the Trash through its card's button and the window's
    // question, takes its card off the list with "Remove", or keeps both
    // files of its pair.
    void act(const QString &name, Act what)
    {
        // Down the list until its card is built, then the wheel the rest of
        // the way to its button.
        QQuickItem *cardOf = builtCard(name);
        for (int i = 0; i < 100 && !cardOf; ++i) {
            scrollDown();
            expectCardsInSightWhole(QStringLiteral("on the way to ") + name);
            if (QTest::currentTestFailed())
                return;
            cardOf = builtCard(name);
        }
        QVERIFY2(cardOf, qPrintable(name));
        QVERIFY2(one(QStringLiteral("trashButton"), cardOf), qPrintable(name + QStringLiteral(" shows no duplicate row")));
        QQuickItem *button = one(what == Act::trash    ? QStringLiteral("trashButton")
                                 : what == Act::remove ? QStringLiteral("removeCardButton")
                                                       : QStringLiteral("keepBothButton"),
                                 cardOf);
        QVERIFY(button);
        wheelIntoView(button);
        if (QTest::currentTestFailed())
            return;
        // Where the cards before it in sight are drawn: their tops, or for
        // one cut off at the top, its first row in sight.
        QHash<QString, qreal> before;
        QHash<QString, QPointer<QQuickItem>> firstRows;
        const int place = cardOf->property("index").toInt();
        for (QQuickItem *item : shown(QStringLiteral("reviewCard")))
            if (item->property("index").toInt() < place && sceneRect(item).intersects(cardRegion())) {
                const QString key = text(one(QStringLiteral("currentFileLine"), item));
                QQuickItem *row = sceneRect(item).top() < cardRegion().top() ? firstRowInSight(item) : item;
                QVERIFY2(row, qPrintable(key + QStringLiteral(" shows no row whole")));
                firstRows.insert(key, row);
                before.insert(key, sceneRect(row).top());
            }
        const qreal top = sceneRect(cardOf).top();
        const QUuid id = card(name)->id;
        click(button);
        if (what == Act::trash) {
            QTRY_VERIFY_WITH_TIMEOUT(one(QStringLiteral("trashConfirmButton")), WorkCaps::inProcessMs());
            QVERIFY(settle());
            click(one(QStringLiteral("trashConfirmButton")));
        }
        // The card leaves the list (after a Trash, once it is done off the
        // main thread), or stays without its mark.
        if (what == Act::keepBoth)
            QVERIFY(card(name) && !card(name)->hasDuplicateWarning());
        else
            QTRY_VERIFY_WITH_TIMEOUT(!cards()->contains(id), WorkCaps::inProcessMs());
        QCOMPARE(QFile::exists(path(name)), what != Act::trash);
        QVERIFY(settle());
        expectCardsInSightWhole(QStringLiteral("after acting on ") + name);
        if (QTest::currentTestFailed())
            return;
        // The list stays where it was: the cards before it in sight where
        // they were (the one that was its twin a duplicate row shorter: cut
        // off at the top, what shows of it stays, its top going down), the
        // next one closing up under them, or in its place when it was the
        // first in sight (or itself, a duplicate row shorter, where both
        // files are kept).
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QQuickItem *row = firstRows.value(it.key());
            QVERIFY2(row && std::abs(sceneRect(row).top() - it.value()) < 1,
                     qPrintable(QStringLiteral("%1 moved from %2 to %3").arg(it.key()).arg(it.value())
                                    .arg(row ? sceneRect(row).top() : -1)));
        }
        if (before.isEmpty())
            for (QQuickItem *item : shown(QStringLiteral("reviewCard")))
                if (item->property("index").toInt() == place)
                    QVERIFY2(std::abs(sceneRect(item).top() - top) < 1,
                             qPrintable(QStringLiteral("the card after it at %1, it was at %2").arg(sceneRect(item).top()).arg(top)));
    }

    // The rows of a Trash case: a few fresh rounds.
    static void addRounds()
    {
        QTest::addColumn<int>("round");
        for (int round = 1; round <= 3; ++round)
            QTest::addRow("round %d", round) << round;
    }

    // A fresh window over the two pairs and the complete track, under a
    // chip, with or without an audit of other files running; one file of
    // each pair to the Trash (or off the list, or both kept), then the list
    // wheeled to its end.
    void trashRound(QSize size, const QString &chip, bool audit, Act what = Act::trash)
    {
        QVERIFY(openWindow(size, AppView::artwork));
        load({complete, dupA, dupB, pairC, pairD});
        if (QTest::currentTestFailed())
            return;
        if (chip != QStringLiteral("All"))
            pressChip(chip);
        if (audit)
            startHeldAudit();
        if (QTest::currentTestFailed())
            return;
        expectCardsInSightWhole(QStringLiteral("before the Trash"));
        for (const QString &name : {dupB, pairD}) {
            act(name, what);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!audit || m_model->auditActive());
        }
        scrollToTheEnd();
    }

private slots:
    void initTestCase()
    {
        startCollectingWarnings();
        QDir fixtures(m_fixtures.path());
        QVERIFY(fixtures.mkpath("Other"));
        QVERIFY(Mp3Fixtures::writeMp3s({{fixtures.filePath(complete), tagged("Nils Frahm", "Says", true)},
                                        {fixtures.filePath(dupA), tagged("Jon Hopkins", "Emerald Rush", false)},
                                        {fixtures.filePath(pairC), tagged("Hania Rani", "Rain Study", false)},
                                        {fixtures.filePath("Other/Track 1.mp3"), tagged("Ólafur Arnalds", "Saman", true)},
                                        {fixtures.filePath("Other/Track 2.mp3"), tagged("Max Richter", "On the Nature of Daylight", false)},
                                        {fixtures.filePath("Other/Track 3.mp3"), tagged("Kiasmos", "Blurred", true)}}));
        QVERIFY(QFile::copy(fixtures.filePath(dupA), fixtures.filePath(dupB)));
        QVERIFY(QFile::copy(fixtures.filePath(pairC), fixtures.filePath(pairD)));
    }

    void init()
    {
        QSettings().clear();
        forgetWarnings();
        m_work = std::make_unique<QTemporaryDir>(TestHome::trashFolder() + QStringLiteral("/../work-XXXXXX"));
        QVERIFY(m_work->isValid());
    }

    void cleanup()
    {
        releaseHeld();
        closeWindow();
        for (const QString &name : {dupB, pairD}) {
            QFile::remove(TestHome::trashFolder() + QStringLiteral("/files/") + name);
            QFile::remove(TestHome::trashFolder() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        }
        ScreenProbes::expectNoWarnings(takeWarnings());
    }

    // One test function for each case and each size the fault was seen at,
    // so that each stays well within QtTest's limit for a function (300 s,
    // all its rows together) on a busy machine.
    void trashUnderAllAt760x840_data() { addRounds(); }
    void trashUnderAllAt760x840() { trashRound(QSize(760, 840), QStringLiteral("All"), false); }
    void trashUnderAllAt640x700_data() { addRounds(); }
    void trashUnderAllAt640x700() { trashRound(QSize(640, 700), QStringLiteral("All"), false); }
    void trashUnderAllWhileAuditingAt760x840_data() { addRounds(); }
    void trashUnderAllWhileAuditingAt760x840() { trashRound(QSize(760, 840), QStringLiteral("All"), true); }
    void trashUnderAllWhileAuditingAt640x700_data() { addRounds(); }
    void trashUnderAllWhileAuditingAt640x700() { trashRound(QSize(640, 700), QStringLiteral("All"), true); }
    void trashUnderDuplicatesAt760x840_data() { addRounds(); }
    void trashUnderDuplicatesAt760x840() { trashRound(QSize(760, 840), QStringLiteral("Duplicates"), false); }
    void trashUnderDuplicatesAt640x700_data() { addRounds(); }
    void trashUnderDuplicatesAt640x700() { trashRound(QSize(640, 700), QStringLiteral("Duplicates"), false); }
    void trashUnderArtworkWhileAuditingAt760x840_data() { addRounds(); }
    void trashUnderArtworkWhileAuditingAt760x840() { trashRound(QSize(760, 840), QStringLiteral("Artwork"), true); }
    void trashUnderArtworkWhileAuditingAt640x700_data() { addRounds(); }
    void trashUnderArtworkWhileAuditingAt640x700() { trashRound(QSize(640, 700), QStringLiteral("Artwork"), true); }
    // The same rounds with "Remove" and "Keep both" in place of the Trash.
    void removeUnderDuplicatesAt640x700_data() { addRounds(); }
    void removeUnderDuplicatesAt640x700() { trashRound(QSize(640, 700), QStringLiteral("Duplicates"), false, Act::remove); }
    void keepBothUnderAllWhileAuditingAt760x840_data() { addRounds(); }
    void keepBothUnderAllWhileAuditingAt760x840()
    {
        trashRound(QSize(760, 840), QStringLiteral("All"), true, Act::keepBoth);
    }

    // A card in sight while the 32 cards above it get their results.
    void aCardInSightStaysWhileTheCardsAboveAreReadAt640x700_data() { addWheelRows(); }
    void aCardInSightStaysWhileTheCardsAboveAreReadAt640x700() { inSightWhileTheCardsAboveAreRead(QSize(640, 700)); }
    void aCardInSightStaysWhileTheCardsAboveAreReadAt760x840_data() { addWheelRows(); }
    void aCardInSightStaysWhileTheCardsAboveAreReadAt760x840() { inSightWhileTheCardsAboveAreRead(QSize(760, 840)); }

    // Without any Trash: the cards built as the wheel takes the list down,
    // in the wide window too, and with files added and read meanwhile.
    void scrollingBuildsWholeCards_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("audit");
        for (const QSize size : {QSize(1280, 900), QSize(760, 840), QSize(640, 700)})
            for (const bool audit : {false, true})
                QTest::addRow("%dx%d%s", size.width(), size.height(), audit ? ", an audit running" : "") << size << audit;
    }

    void scrollingBuildsWholeCards()
    {
        QFETCH(QSize, size);
        QFETCH(bool, audit);
        QVERIFY(openWindow(size, AppView::artwork));
        load({complete, dupA, dupB, pairC, pairD});
        if (QTest::currentTestFailed())
            return;
        if (audit)
            startHeldAudit();
        if (QTest::currentTestFailed())
            return;
        expectCardsInSightWhole(QStringLiteral("at the top"));
        scrollToTheEnd();
    }
};

int main(int argc, char **argv)
{
    OffscreenScreen screen(QSize(2560, 1600));
    return QmlWindowTest::run<ReviewCardsTest>(argc, argv);
}

#include "tst_reviewcards.moc"
