// The window on scaled displays that offer less room than the window's
// usual sizes: a 1600 × 1200 screen at twice the scale (800 × 600 in the
// window's units), and beside it two 1280 × 800 screens at 2 and at 1.5
// (640 × 400 and 853 × 533) and at 3 (426 × 266). The window, frame and all, opens and stays
// within its screen, its smallest size never asks for more than the screen
// has, and at that size every card, the apply button, the status line and
// the footer can still be reached. Every dialog of ours (the choosers, the
// image-search window, the Trash question) fits the screen too, its buttons
// in sight. On the short screens the header and footer give way to the
// review list; the work panel's shadow falls off evenly at twice the scale.

#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "QmlWindowTest.h"
#include "ReviewFixtures.h"
#include "ScreenProbes.h"
#include "WorkCaps.h"
#include "XServer.h"
#include "model/DesktopServices.h"
#include "model/TunelarchModel.h"
#include "sources/ArtworkSearchWindowController.h"
#include "sources/ImageSearchHost.h"

#include <QDialogButtonBox>
#include <QProcess>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QSettings>
#include <QtTest>

class ScaledWindowTest : public QmlWindowTest
{
    Q_OBJECT

    QRectF windowRect() const { return QRectF(0, 0, m_window->width(), m_window->height()); }
    static bool inside(const QRectF &item, const QRectF &region)
    {
        return item.top() >= region.top() - 0.5 && item.bottom() <= region.bottom() + 0.5 && item.height() > 0;
    }

    static QString describe(const QRect &r)
    {
        return QStringLiteral("%1 × %2 at %3, %4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    }

    // The window, its frame included, lies in the room the screen offers,
    // and its smallest size fits there too.
    void expectWithinTheScreen()
    {
        const QRect room = m_window->screen()->availableGeometry();
        const QSize frame = m_window->frameGeometry().size() - m_window->size();
        const QRect outer = m_window->frameGeometry();
        QVERIFY2(room.contains(outer),
                 qPrintable(QStringLiteral("window %1 on a screen of %2").arg(describe(outer), describe(room))));
        QVERIFY(m_window->minimumWidth() + frame.width() <= room.width());
        QVERIFY(m_window->minimumHeight() + frame.height() <= room.height());
    }

    static QScreen *screenNamed(const QString &name)
    {
        for (QScreen *screen : QGuiApplication::screens())
            if (screen->name() == name)
                return screen;
        return nullptr;
    }

    // A widget window of ours, frame and all, within its screen's room, its
    // smallest size too, and `bottom` (its buttons) wholly inside it.
    static bool widgetWithinTheScreen(QWidget *window, QWidget *bottom, QString *why)
    {
        const QRect room = window->screen()->availableGeometry();
        const QRect outer = window->frameGeometry();
        const QSize frame = outer.size() - window->size();
        if (!room.contains(outer)) {
            *why = QStringLiteral("%1 %2 on a screen of %3").arg(window->objectName(), describe(outer), describe(room));
            return false;
        }
        if (window->minimumWidth() + frame.width() > room.width() || window->minimumHeight() + frame.height() > room.height()) {
            *why = QStringLiteral("smallest size %1 × %2").arg(window->minimumWidth()).arg(window->minimumHeight());
            return false;
        }
        const QRect inside(bottom->mapTo(window, QPoint(0, 0)), bottom->size());
        if (!bottom->isVisible() || !window->rect().contains(inside) || inside.height() < 10) {
            *why = QStringLiteral("buttons at %1 in a window of %2").arg(describe(inside), describe(window->rect()));
            return false;
        }
        return true;
    }

    // Puts the window on the screen a little way in from its corner, as a
    // user drags it there.
    bool moveTo(QScreen *screen)
    {
        m_window->setFramePosition(screen->availableGeometry().topLeft() + QPoint(40, 30));
        m_window->setScreen(screen);
        return QTest::qWaitFor([&] { return m_window->screen() == screen; }, 10000) && settle();
    }

    // Wheel notches over a point of the window (negative: towards the end),
    // time-stamped as a mouse sends them, then a wait for the list to come
    // to rest (a short flick; the cap is for a busy machine).
    void wheelList(QQuickItem *list, QPointF at, int notches)
    {
        static quint64 timestamp = 1'000'000;
        for (int i = 0; i < std::abs(notches); ++i) {
            timestamp += 250;
            QWheelEvent event(at, m_window->mapToGlobal(at), QPoint(), QPoint(0, notches < 0 ? -120 : 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            event.setTimestamp(timestamp);
            QCoreApplication::sendEvent(m_window, &event);
            QCoreApplication::processEvents();
        }
        QVERIFY(QTest::qWaitFor([&] { return !list->property("moving").toBool(); }, 20000));
    }

    // Runs one test function of this binary again as a child process on an
    // X server of its own at twice the scale, where Qt Quick draws with
    // OpenGL, and expects it to pass. Skips where no X server can be started.
    void drawOnAnXServer(const QString &function)
    {
        XServer server(QStringLiteral("2000x2000x24"));
        if (!server.start()) {
            QVERIFY2(!server.timedOut(), qPrintable(server.whyNot()));
            QSKIP(qPrintable(server.whyNot()));
        }
        // The child's own start and frames.
        const int childCap = WorkCaps::toolStarts(2).ms() + 4 * frameCap;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), server.display());
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        environment.insert(QStringLiteral("TUNELARCH_EXPECT_OPENGL"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {function});
        const bool ended = child.waitForFinished(childCap);
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(ended, "the child did not end");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : ScaledWindowTest::") + function.section(QLatin1Char(':'), 0, 0)),
                 qPrintable(output));
    }

    // The review on one of the short screens (see below).
    void reviewKeepsItsRoom(const QString &screen)
    {
        QScreen *target = screenNamed(screen);
        QVERIFY(target);
        QVERIFY(openWindow());
        QVERIFY(moveTo(target));
        QVERIFY(QTest::qWaitFor([&] { return target->availableGeometry().contains(m_window->frameGeometry()); },
                                WorkCaps::inProcessMs()));
        m_model->setSelectedView(AppView::artwork);
        QVERIFY(settle());
        QVERIFY(m_window->height() < 700);
        CardFiles files;
        QList<ArtworkCandidate> cards;
        const QByteArray picture = Mp3Fixtures::image(Mp3Fixtures::Picture{120, 120});
        for (int i = 0; i < 8; ++i) {
            ArtworkCandidate card = files.standInCard(QStringLiteral("Song %1.mp3").arg(i));
            for (CoverMatch &cover : card.covers)
                cover.data = picture;
            card.originalArtwork = picture;
            cards << card;
        }
        m_model->artworkCandidatesModel()->setCards(cards);
        QVERIFY(settle());
        QVERIFY(settle());
        QQuickItem *list = one(QStringLiteral("reviewList"));
        QQuickItem *page = one(QStringLiteral("windowPage"));
        QQuickItem *header = one(QStringLiteral("themeSelector"));
        QQuickItem *footer = one(QStringLiteral("windowFooter"));
        QVERIFY(list && page && header && footer);
        QQuickItem *foot = list->property("footerItem").value<QQuickItem *>();
        QVERIFY(foot);
        const QRectF window = windowRect();
        QVERIFY2(list->height() >= std::min(foot->height() + 160, window.height()) - 0.5,
                 qPrintable(QStringLiteral("the list gets %1 points").arg(list->height())));
        QVERIFY2(inside(sceneRect(list), window), "the list is not wholly in sight after the files came in");
        QVERIFY(!inside(sceneRect(footer), window));
        for (const char *name : {"applyChangesButton", "statusText"})
            QVERIFY2(inside(sceneRect(one(QString::fromLatin1(name))), sceneRect(list)), name);
        QVERIFY2(std::abs(sceneRect(foot).bottom() - sceneRect(list).bottom()) < 0.5, "the apply bar is not held at the bottom");

        // The cards go by under the wheel, the page staying where it is.
        const qreal atList = page->property("contentY").toReal();
        QSet<QString> seen;
        for (int i = 0; i < 100 && !list->property("atYEnd").toBool(); ++i) {
            for (QQuickItem *card : shown(QStringLiteral("reviewCard")))
                if (sceneRect(card).intersected(sceneRect(list)).height() > 40)
                    seen.insert(text(one(QStringLiteral("currentFileLine"), card)));
            wheelList(list, sceneRect(list).center(), -2);
            QVERIFY(settle());
            QCOMPARE(page->property("contentY").toReal(), atList);
        }
        QVERIFY(list->property("atYEnd").toBool());
        QCOMPARE(seen.size(), 8);
        // Past the list's end the footer comes up; back at the top, the header.
        for (int i = 0; i < 10 && !inside(sceneRect(footer), window); ++i)
            wheelList(list, sceneRect(list).center(), -1);
        QVERIFY2(inside(sceneRect(footer), window), "the footer never came into sight");
        for (int i = 0; i < 200 && !(list->property("atYBeginning").toBool() && page->property("contentY").toReal() < 0.5); ++i)
            wheelList(list, sceneRect(list).center(), 2);
        QVERIFY(list->property("atYBeginning").toBool());
        QVERIFY2(inside(sceneRect(header), window), "the header never came back");

        // The footer's link, out of sight now, comes into sight when the
        // keyboard reaches it.
        QQuickItem *option = one(QStringLiteral("makerLink"));
        QVERIFY(option);
        QVERIFY(!inside(sceneRect(option), window));
        option->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(settle());
        QVERIFY2(inside(sceneRect(option), window), "the focused link stays out of sight");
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
        // A dialog a failed test left open would keep every later one from the window.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<QFileDialog *>(widget))
                widget->close();
        closeWindow();
        // The image-search window's web view has no graphics under the
        // offscreen platform and says so.
        QStringList warnings = takeWarnings();
        warnings.removeIf([](const QString &w) {
            return w.startsWith(QStringLiteral("No suitable graphics backend found"))
                || w.startsWith(QStringLiteral("WebEngineContext used before QtWebEngineCore::initialize() or OpenGL context creation failed"));
        });
        ScreenProbes::expectNoWarnings(warnings);
    }

    void opensWithinTheScreen()
    {
        QVERIFY(openWindow());
        QCOMPARE(m_window->devicePixelRatio(), 2.0);
        QCOMPARE(m_window->screen()->availableGeometry().size(), QSize(800, 600));
        expectWithinTheScreen();
        // As wide as it usually opens, as tall as the screen lets it be (a
        // pixel spared at the top and the bottom for rounding at a scale).
        const int frameHeight = m_window->frameGeometry().height() - m_window->height();
        QCOMPARE(m_window->width(), 760);
        QTRY_COMPARE(m_window->height(), 600 - 2 - frameHeight);
        // Where the screen has the room, the usual smallest width holds.
        QCOMPARE(m_window->minimumWidth(), 640);
        QCOMPARE(m_window->minimumHeight(), 600 - 2 - frameHeight);
        // The footer is in sight.
        QQuickItem *footer = one(QStringLiteral("windowFooter"));
        QVERIFY(footer);
        QVERIFY(inside(sceneRect(footer), windowRect()));
    }

    // Taken to a smaller screen, the window gives up what the screen has
    // not, and comes back within it, frame and all.
    void followsToASmallerScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("1280 × 800 at 2") << "2-laptop";
        QTest::newRow("1280 × 800 at 1.5") << "3-short";
    }
    void followsToASmallerScreen()
    {
        QFETCH(QString, screen);
        QScreen *target = screenNamed(screen);
        QVERIFY(target);
        QVERIFY(openWindow());
        QVERIFY(moveTo(target));
        QVERIFY(QTest::qWaitFor([&] { return target->availableGeometry().contains(m_window->frameGeometry()); }, 10000));
        expectWithinTheScreen();
        QQuickItem *footer = one(QStringLiteral("windowFooter"));
        QVERIFY(footer);
        QVERIFY(inside(sceneRect(footer), windowRect()));
    }

    // The output-folder chooser, the review choosers and the image-search
    // window opened on a screen with less room than they usually take: each
    // fits, frame and all, its buttons in sight; and so does the question
    // before a file goes to the Trash, however long the file's path.
    void dialogsFitTheScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("1600 × 1200 at 2") << "1-wide";
        QTest::newRow("1280 × 800 at 2") << "2-laptop";
        QTest::newRow("1280 × 800 at 1.5") << "3-short";
        QTest::newRow("1280 × 800 at 3") << "4-tiny";
    }
    void dialogsFitTheScreen()
    {
        QFETCH(QString, screen);
        QScreen *target = screenNamed(screen);
        QVERIFY(target);
        QVERIFY(openWindow());
        if (target != m_window->screen())
            QVERIFY(moveTo(target));
        QString why;

        // The output-folder chooser, from its button, wheeled into sight.
        QQuickItem *change = one(QStringLiteral("changeFolderButton"));
        QQuickItem *page = one(QStringLiteral("centralScroll"));
        QVERIFY(change && page);
        QQuickItem *pageList = page->property("contentItem").value<QQuickItem *>();
        QVERIFY(pageList);
        const QRectF shownPage = sceneRect(page).intersected(windowRect());
        for (int i = 0; i < 40 && !inside(sceneRect(change), shownPage); ++i)
            wheelList(pageList, shownPage.center(), -1);
        QVERIFY(inside(sceneRect(change), shownPage));
        click(change);
        QPointer<QFileDialog> folder = ScreenProbes::openFileDialog(QStringLiteral("outputFolderDialog"));
        QVERIFY(folder);
        QCOMPARE(folder->screen(), target);
        auto *buttons = folder->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        QVERIFY2(QTest::qWaitFor([&] { return widgetWithinTheScreen(folder, buttons, &why); }, 10000), qPrintable(why));
        ScreenProbes::pressDialogButton(folder, QStringLiteral("Cancel"));
        QTRY_VERIFY(!folder);

        // The review choosers, made as the album-art panel makes them.
        for (QFileDialog *made : {ChooserDialogs::mp3Files(QStringLiteral("Files"), QUrl::fromLocalFile(QDir::homePath()), QPalette()),
                                  ChooserDialogs::folders(QStringLiteral("Folders"), QUrl::fromLocalFile(QDir::homePath()), QPalette())}) {
            QPointer<QFileDialog> dialog = made;
            dialog->setScreen(target);
            dialog->open();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            QVERIFY(buttons);
            QVERIFY2(QTest::qWaitFor([&] { return widgetWithinTheScreen(dialog, buttons, &why); }, 10000), qPrintable(why));
            dialog->reject();
            QTRY_VERIFY(!dialog);
        }

        // The image-search window, 900 × 720 as it opens, then taken to the screen.
        LoopbackServer site;
        site.on(QStringLiteral("/search"), LoopbackServer::text("<html><body><p>No results</p></body></html>"));
        ImageSearchHost::setSearchBaseForTesting(QUrl(site.base()));
        {
            auto search = std::make_unique<ArtworkSearchWindowController>(
                QStringLiteral("Rain Study"), [](const QByteArray &, const QString &) {}, [] {});
            search->show();
            QWidget *window = search->window();
            QVERIFY(window);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            window->windowHandle()->setScreen(target);
            auto *label = window->findChild<QLabel *>();
            QVERIFY(label);
            QVERIFY2(QTest::qWaitFor([&] { return window->screen() == target && widgetWithinTheScreen(window, label, &why); },
                                     10000),
                     qPrintable(why));
            // Its usual smallest size where the screen has the room (less a
            // pixel or two at a fractional scale).
            const QSize room = target->availableGeometry().size() - (window->frameGeometry().size() - window->size());
            const QSize smallest = QSize(640, 500).boundedTo(room);
            QVERIFY2(qAbs(window->minimumWidth() - smallest.width()) <= 2 && qAbs(window->minimumHeight() - smallest.height()) <= 2,
                     qPrintable(describe(QRect(QPoint(), window->minimumSize()))));
        }
        ImageSearchHost::setSearchBaseForTesting(QUrl());
    }

    // The question before a file goes to the Trash, for the longest name a
    // file can have: it fits the window, its words scroll where the window
    // is too short for them, and both buttons stay in sight and work.
    void trashQuestionFitsTheWindow_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("1600 × 1200 at 2") << "1-wide" << false;
        QTest::newRow("1280 × 800 at 2") << "2-laptop" << false;
        QTest::newRow("1280 × 800 at 1.5") << "3-short" << false;
        QTest::newRow("1280 × 800 at 3") << "4-tiny" << true;
    }
    void trashQuestionFitsTheWindow()
    {
        QFETCH(QString, screen);
        QFETCH(bool, scrolls);
        QScreen *target = screenNamed(screen);
        QVERIFY(target);
        QVERIFY(openWindow());
        if (target != m_window->screen())
            QVERIFY(moveTo(target));
        expectWithinTheScreen();
        CardFiles files;
        ArtworkCandidate card = files.standInCard(QString(240, u'W') + QStringLiteral(".mp3"));
        const QByteArray picture = Mp3Fixtures::image(Mp3Fixtures::Picture{120, 120});
        for (CoverMatch &cover : card.covers)
            cover.data = picture;
        card.originalArtwork = picture;
        m_model->artworkCandidatesModel()->setCards({card});
        m_model->setSelectedView(AppView::artwork);
        QVERIFY(settle());
        m_model->moveToTrash(card.id);
        QTRY_VERIFY(one(QStringLiteral("trashConfirmButton")));
        QVERIFY(settle());
        QQuickItem *words = one(QStringLiteral("trashQuestionWords"));
        QVERIFY(words);
        QQuickItem *question = one(QStringLiteral("trashQuestionText"));
        QVERIFY(question && question->height() > 0);
        QVERIFY(inside(sceneRect(words), windowRect()));
        QCOMPARE(words->property("contentHeight").toReal() > words->height() + 0.5, scrolls);
        for (const char *name : {"trashConfirmButton", "trashCancelButton"}) {
            QQuickItem *button = one(QString::fromLatin1(name));
            QVERIFY2(button && inside(sceneRect(button), windowRect()), name);
            QVERIFY(sceneRect(button).top() >= sceneRect(words).bottom() - 0.5);
        }
        click(one(QStringLiteral("trashCancelButton")));
        QTRY_VERIFY(!one(QStringLiteral("trashConfirmButton")));
        QCOMPARE(m_model->artworkCandidates().size(), 1);
        QVERIFY(QFileInfo::exists(card.sourceURL.toLocalFile()));
    }

    // On the short screens the window is shorter than it is made for: the
    // header, the introduction and the footer give way to the review list,
    // which keeps its apply bar and status line held under a strip of cards.
    // After files come in the whole list is in sight; the wheel takes the
    // cards past the head, then brings the footer up at the end, and back
    // at the top the header again. A control reached with the keyboard out
    // of sight on the page comes into sight. One test function for each
    // screen, each well within QtTest's limit for a function (300 s, all its
    // rows together) on a busy machine.
    void theReviewKeepsItsRoomOnAShortScreenAt2() { reviewKeepsItsRoom(QStringLiteral("2-laptop")); }
    void theReviewKeepsItsRoomOnAShortScreenAt1_5() { reviewKeepsItsRoom(QStringLiteral("3-short")); }

    // The work panel's shadow at twice the scale falls off evenly beside the
    // panel's sides and lies evenly under it: drawn here by the software renderer, and by OpenGL (the
    // renderer the application gets beside its web engine) in this test run
    // again as a child process on an X server of its own, where one can be
    // started.
    void theShadowFallsOffEvenly_data()
    {
        QTest::addColumn<bool>("openGL");
        QTest::newRow("here") << false;
        QTest::newRow("OpenGL on an X server") << true;
    }
    void theShadowFallsOffEvenly()
    {
        QFETCH(bool, openGL);
        if (openGL) {
            drawOnAnXServer(QStringLiteral("theShadowFallsOffEvenly:here"));
            return;
        }
        QVERIFY(openWindow());
        m_model->setSelectedView(AppView::artwork);
        QVERIFY(settle());
        QCOMPARE(m_window->devicePixelRatio(), 2.0);
        if (!qEnvironmentVariableIsEmpty("TUNELARCH_EXPECT_OPENGL"))
            QCOMPARE(m_window->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
        QQuickItem *panel = one(QStringLiteral("workPanel"));
        QVERIFY(panel);
        const QImage image = m_window->grabWindow();
        const qreal dpr = m_window->devicePixelRatio();
        const QRectF r = sceneRect(panel);
        // From just outside the panel's outline outwards, as far as the
        // shadow reaches (its blur radius) or the window goes.
        const qreal reach = 28;
        for (const int side : {-1, 1}) {
            for (const qreal at : {0.3, 0.5, 0.7}) {
                const int y = int((r.top() + at * r.height()) * dpr);
                const int from = side < 0 ? int((r.left() - 2) * dpr) : int((r.right() + 2) * dpr);
                const int to = side < 0 ? std::max(0, int((r.left() - reach) * dpr))
                                        : std::min(image.width() - 1, int((r.right() + reach) * dpr));
                QList<int> shades;
                for (int x = from; side < 0 ? x >= to : x <= to; x += side)
                    shades << qGray(image.pixel(x, y));
                QStringList drawn;
                for (int shade : shades)
                    drawn << QString::number(shade);
                const QString where = QStringLiteral("%1 side at %2 of the panel's height: %3")
                                          .arg(side < 0 ? QStringLiteral("left") : QStringLiteral("right")).arg(at)
                                          .arg(drawn.join(QLatin1Char(' ')));
                QVERIFY2(shades.size() >= 20, qPrintable(where));
                // A shadow is there, lighter and lighter outwards, in small steps.
                QVERIFY2(shades.last() - shades.first() >= 12, qPrintable(QStringLiteral("no fall-off: ") + where));
                for (int i = 1; i < shades.size(); ++i)
                    QVERIFY2(shades[i] - shades[i - 1] >= -2 && shades[i] - shades[i - 1] <= 6,
                             qPrintable(QStringLiteral("a hard step: ") + where));
            }
        }
        // Along the bottom, just under the panel, from its middle to each
        // corner: the shade lightens only towards the corner, without a seam
        // where the corner's piece meets the side's.
        const int y = int((r.bottom() + 8) * dpr);
        for (const int side : {-1, 1}) {
            QList<int> shades;
            for (int x = int(r.center().x() * dpr); side < 0 ? x >= int(r.left() * dpr) : x <= int(r.right() * dpr); x += side)
                shades << qGray(image.pixel(x, y));
            for (int i = 1; i < shades.size(); ++i)
                QVERIFY2(shades[i] - shades[i - 1] >= -1 && shades[i] - shades[i - 1] <= 3,
                         qPrintable(QStringLiteral("a seam under the panel, %1 points from its middle: %2 then %3")
                                        .arg(i / dpr).arg(shades[i - 1]).arg(shades[i])));
        }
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
            wheelList(list, region.center(), -3);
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
    OffscreenScreen screens({{QStringLiteral("1-wide"), QSize(1600, 1200), 2.0},
                             {QStringLiteral("2-laptop"), QSize(1280, 800), 2.0},
                             {QStringLiteral("3-short"), QSize(1280, 800), 1.5},
                             {QStringLiteral("4-tiny"), QSize(1280, 800), 3.0}});
    return QmlWindowTest::run<ScaledWindowTest>(argc, argv);
}

#include "tst_scaledwindow.moc"
