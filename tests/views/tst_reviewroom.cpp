// Where the album-art screen puts its parts at the window sizes users have,
// through the real QML over the real model: at 640 × 700, 760 × 840 and
// 1280 × 900, and the same at scale factors 1.5 and 2 (this test run again
// as a child process on a scaled screen). With every kind of card shown
// first, the tall duplicate cards included, the filters are walked from
// each filter to every other: the apply bar and the status line stay on the
// screen without scrolling wherever they and a 160-point strip of the list
// fit, and stay there while the list is wheeled. The wheel moves the list
// with the pointer over the head (counters, filter chips, heading), and
// the head never covers most of the list.

#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "QmlWindowTest.h"
#include "ReviewFixtures.h"
#include "ScreenProbes.h"
#include "model/TunelarchModel.h"

#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <vector>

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
    QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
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

    void filtersKeepTheFootInSight_data()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : {QSize(640, 700), QSize(760, 840), QSize(1280, 900)})
            QTest::addRow("%dx%d", size.width(), size.height()) << size;
    }

    void filtersKeepTheFootInSight()
    {
        QFETCH(QSize, size);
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

    // With the pointer over the head, on its counters, its filter chips and
    // the heading, the wheel moves the list as it does over the cards.
    void theWheelOverTheHeadMovesTheList_data()
    {
        filtersKeepTheFootInSight_data();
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

    // The same on scaled screens: this test again, as two child processes at
    // the same time, one at 1.5 and one at 2 (a scale factor holds for a
    // whole process).
    void theSameAtScaleFactors()
    {
        if (!qEnvironmentVariableIsEmpty("TUNELARCH_TEST_SCALE"))
            QSKIP("this is the scaled run");
        struct Run {
            QString scale;
            std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        };
        std::vector<Run> runs;
        for (const char *scale : {"1.5", "2"})
            runs.push_back({QString::fromLatin1(scale)});
        for (Run &run : runs) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TUNELARCH_TEST_SCALE"), run.scale);
            run.process->setProcessEnvironment(environment);
            run.process->setProcessChannelMode(QProcess::MergedChannels);
            run.process->start(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("filtersKeepTheFootInSight"), QStringLiteral("theWheelOverTheHeadMovesTheList")});
        }
        // Each run does what this process did at scale 1 (under a minute on a
        // quiet machine); the cap leaves room for a machine many times busier.
        for (Run &run : runs) {
            QVERIFY2(run.process->waitForFinished(480000), qPrintable(run.scale + QStringLiteral(": no end")));
            const QString output = QString::fromLocal8Bit(run.process->readAll());
            QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0,
                     qPrintable(QStringLiteral("at scale %1:\n%2").arg(run.scale, output)));
            QVERIFY2(output.contains(QStringLiteral("PASS   : ReviewRoomTest::filtersKeepTheFootInSight(760x840)")),
                     qPrintable(output));
        }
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
