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

#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "ReviewScreenTest.h"
#include "ScreenProbes.h"
#include "TestHome.h"
#include "WorkCaps.h"
#include "model/TunelarchModel.h"

#include <QDir>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The held file: a named pipe, whose reading waits for a writer.
    QString m_heldPath;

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
        m_heldPath = path(held);
        QVERIFY(::mkfifo(QFile::encodeName(m_heldPath).constData(), 0600) == 0);
        QList<QUrl> urls = copies({QStringLiteral("Other/Track 1.mp3"), QStringLiteral("Other/Track 2.mp3"),
                                   QStringLiteral("Other/Track 3.mp3")});
        QCOMPARE(urls.size(), 3);
        urls << QUrl::fromLocalFile(m_heldPath);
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

    // The held file's reading ends (it reads as empty) and it is a plain
    // file from then on.
    void releaseHeld()
    {
        if (m_heldPath.isEmpty())
            return;
        const QByteArray name = QFile::encodeName(m_heldPath);
        // Opened both ways, a pipe opens at once and lets a reader's open
        // return; closed, the reader reads its end.
        const int pipe = ::open(name.constData(), O_RDWR | O_NONBLOCK);
        QFile plain(m_heldPath + QStringLiteral(".plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(::rename(QFile::encodeName(plain.fileName()).constData(), name.constData()) == 0);
        if (pipe >= 0)
            ::close(pipe);
        m_heldPath.clear();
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
        // Where the cards before it in sight are drawn.
        QHash<QString, qreal> before;
        const int place = cardOf->property("index").toInt();
        for (QQuickItem *item : shown(QStringLiteral("reviewCard")))
            if (item->property("index").toInt() < place && sceneRect(item).intersects(cardRegion()))
                before.insert(text(one(QStringLiteral("currentFileLine"), item)), sceneRect(item).top());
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
        // they were (the one that was its twin a duplicate row shorter), the
        // next one closing up under them, or in its place when it was the
        // first in sight (or itself, a duplicate row shorter, where both
        // files are kept).
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QQuickItem *item = builtCard(it.key().mid(QStringLiteral("Current: ").size()));
            QVERIFY2(item && std::abs(sceneRect(item).top() - it.value()) < 1,
                     qPrintable(QStringLiteral("%1 moved from %2 to %3").arg(it.key()).arg(it.value())
                                    .arg(item ? sceneRect(item).top() : -1)));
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
