// The window on a scaled display that offers less room than the window's
// usual sizes: a 1600 × 1200 screen at twice the scale (800 × 600 in the
// window's units). The window, frame and all, opens within the screen, its
// smallest size never asks for more than the screen has, and at that size
// every card, the apply button, the status line and the footer can still be
// reached.

#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "QmlWindowTest.h"
#include "ReviewFixtures.h"
#include "ScreenProbes.h"
#include "model/TunelarchModel.h"

#include <QScreen>
#include <QSettings>
#include <QtTest>

class ScaledWindowTest : public QmlWindowTest
{
    Q_OBJECT

    QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    QRectF windowRect() const { return QRectF(0, 0, m_window->width(), m_window->height()); }
    static bool inside(const QRectF &item, const QRectF &region)
    {
        return item.top() >= region.top() - 0.5 && item.bottom() <= region.bottom() + 0.5 && item.height() > 0;
    }

    // The window, its frame included, fits in the room the screen offers,
    // and so does its smallest size.
    void expectWithinTheScreen()
    {
        const QRect room = m_window->screen()->availableGeometry();
        const QSize frame = m_window->frameGeometry().size() - m_window->size();
        const QSize outer = m_window->frameGeometry().size();
        QVERIFY2(outer.width() <= room.width() && outer.height() <= room.height(),
                 qPrintable(QStringLiteral("window %1 × %2 on a screen of %3 × %4")
                                .arg(outer.width()).arg(outer.height()).arg(room.width()).arg(room.height())));
        QVERIFY(m_window->minimumWidth() + frame.width() <= room.width());
        QVERIFY(m_window->minimumHeight() + frame.height() <= room.height());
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

    void opensWithinTheScreen()
    {
        QVERIFY(openWindow());
        QCOMPARE(m_window->devicePixelRatio(), 2.0);
        QCOMPARE(m_window->screen()->availableGeometry().size(), QSize(800, 600));
        expectWithinTheScreen();
        // As wide as it usually opens, as tall as the screen lets it be.
        const int frameHeight = m_window->frameGeometry().height() - m_window->height();
        QCOMPARE(m_window->width(), 760);
        QTRY_COMPARE(m_window->height(), 600 - frameHeight);
        // Where the screen has the room, the usual smallest width holds.
        QCOMPARE(m_window->minimumWidth(), 640);
        QCOMPARE(m_window->minimumHeight(), 600 - frameHeight);
        // The footer is in sight.
        QQuickItem *footer = one(QStringLiteral("windowFooter"));
        QVERIFY(footer);
        QVERIFY(inside(sceneRect(footer), windowRect()));
    }

    // At the smallest size the screen allows, the whole album-art page can
    // be wheeled through: every card, the apply button and the status line
    // come into sight, and the footer stays in the window.
    void everythingReachableAtTheSmallestSize()
    {
        QVERIFY(openWindow(QSize(640, 598), AppView::artwork));
        CardFiles files;
        QList<ArtworkCandidate> cards;
        const QByteArray picture = Mp3Fixtures::image(Mp3Fixtures::Picture{120, 120});
        for (int i = 0; i < 6; ++i) {
            ArtworkCandidate card = files.standInCard(QStringLiteral("Song %1.mp3").arg(i));
            for (CoverMatch &cover : card.covers)
                cover.data = picture;
            card.originalArtwork = picture;
            cards << card;
        }
        cards[2].genre = QStringLiteral("Changed"); // one change ready to apply
        m_model->artworkCandidatesModel()->setCards(cards);
        QVERIFY(settle());
        expectWithinTheScreen();
        QQuickItem *list = one(QStringLiteral("reviewList"));
        QQuickItem *footer = one(QStringLiteral("windowFooter"));
        QVERIFY(list && footer);
        QVERIFY(inside(sceneRect(footer), windowRect()));
        QVERIFY(sceneRect(list).bottom() <= sceneRect(footer).top() + 0.5);
        const QRectF region = sceneRect(list).intersected(windowRect());
        QVERIFY2(region.height() >= 150, qPrintable(QStringLiteral("the list gets %1 points").arg(region.height())));

        QSet<QString> seen;
        bool apply = false, status = false;
        list->setProperty("contentY", list->property("originY"));
        for (int i = 0; i < 300 && !list->property("atYEnd").toBool(); ++i) {
            QVERIFY(settle());
            for (QQuickItem *card : shown(QStringLiteral("reviewCard")))
                if (sceneRect(card).intersected(region).height() > 20)
                    seen.insert(text(one(QStringLiteral("currentFileLine"), card)));
            apply = apply || inside(sceneRect(one(QStringLiteral("applyChangesButton"))), region);
            status = status || inside(sceneRect(one(QStringLiteral("statusText"))), region);
            ScreenProbes::wheel(m_window, region.center(), -3);
        }
        QVERIFY(list->property("atYEnd").toBool());
        QVERIFY(settle());
        apply = apply || inside(sceneRect(one(QStringLiteral("applyChangesButton"))), region);
        status = status || inside(sceneRect(one(QStringLiteral("statusText"))), region);
        QCOMPARE(seen.size(), 6);
        QVERIFY(apply);
        QVERIFY(status);
        QVERIFY(inside(sceneRect(footer), windowRect()));
    }
};

int main(int argc, char **argv)
{
    OffscreenScreen screen(QSize(1600, 1200), 2.0);
    return QmlWindowTest::run<ScaledWindowTest>(argc, argv);
}

#include "tst_scaledwindow.moc"
