#pragma once

// The application's window loaded from its real QML over a real model, for
// tests that use the screen as a user does: find items by object name, click
// and type into them, wait for frames. Any warning or error logged while a
// test runs is collected; a test fails on them in its cleanup().
//
//     class MyScreenTest : public QmlWindowTest
//     {
//         Q_OBJECT
//     private slots:
//         void initTestCase() { startCollectingWarnings(); }
//         void init() { forgetWarnings(); }
//         void cleanup() { closeWindow(); QVERIFY2(takeWarnings().isEmpty(), ...); }
//         void pressesPrepare()
//         {
//             QVERIFY(openWindow(QSize(760, 840)));
//             click(one("prepareButton"));
//             QCOMPARE(m_model->status(), ...);
//         }
//     };
//     TUNELARCH_QML_TEST_MAIN(MyScreenTest)
//
// The main() it makes runs the test in a home of its own (TestHome: settings,
// Trash, Downloads and the runtime folder), with the application's names,
// style, fonts and web engine set up as the application sets them up.

#include "TestHome.h"
#include "WorkCaps.h"
#include "model/TunelarchModel.h"
#include "views/Views.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

class QmlWindowTest : public QObject
{
protected:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    TunelarchModel *m_model = nullptr;

    // Loads Main.qml as the application does, sizes the window, switches to
    // `view` when given, and waits for its first frame.
    bool openWindow(QSize size = QSize(), std::optional<AppView> view = std::nullopt)
    {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        Views::install(*m_engine);
        m_engine->load(QUrl(QStringLiteral("qrc:/Tunelarch/Main.qml")));
        if (m_engine->rootObjects().size() != 1)
            return false;
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        if (!m_window)
            return false;
        m_model = qobject_cast<TunelarchModel *>(m_window->property("model").value<QObject *>());
        if (!m_model)
            return false;
        if (size.isValid())
            m_window->resize(size);
        if (view)
            m_model->setSelectedView(*view);
        if (!QTest::qWaitForWindowExposed(m_window, frameCap))
            return false;
        return settle();
    }

    // How long a frame may take at the most: a few milliseconds here, much
    // longer for a large window drawn in software on a busy machine.
    static constexpr int frameCap = 20000;
    // How long one run of ffmpeg or ffprobe may take in a screen test's
    // waits: it starts in well under a second here, in 2 s and more at a
    // load of 15–25 on 8 cores; the cap leaves that room several times over.
    static constexpr int toolRunCap = 15000;
    // A cap for work that runs `runs` tools one after another, plus the
    // screen's own share.
    static constexpr int capForToolRuns(int runs) { return 10000 + runs * toolRunCap; }

    // Drops the window, its engine and its model.
    void closeWindow()
    {
        m_model = nullptr;
        m_window = nullptr;
        m_engine.reset();
        QCoreApplication::processEvents();
    }

    // Waits until the scene has been laid out and drawn again, with every
    // item it is building built. A list builds the items beyond its edges
    // off the frame, a little after each one, and lays out what they bring
    // (its origin, its head and foot) only at the next: so after a list has
    // moved, its items can still be coming in when a frame has been drawn.
    bool settle()
    {
        QQmlIncubationController *builder = m_engine ? m_engine->incubationController() : nullptr;
        const auto building = [builder] { return builder && builder->incubatingObjectCount() > 0; };
        // Each item built can bring others into the list's reach; a list
        // holds few enough for this to end within a few rounds.
        for (int round = 0; round < 100; ++round) {
            if (!QTest::qWaitFor([&] { return !building(); }, frameCap))
                return false;
            QSignalSpy swapped(m_window, &QQuickWindow::frameSwapped);
            m_window->update();
            if (!swapped.wait(frameCap))
                return false;
            if (!building())
                return true;
        }
        return false;
    }

    // Whether an image below `root` is still being loaded (covers are read
    // and decoded off the main thread).
    static bool imagesLoading(QQuickItem *root)
    {
        if (root->inherits("QQuickImageBase") && root->property("status").toInt() == 2 /* Image.Loading */)
            return true;
        const QList<QQuickItem *> children = root->childItems();
        return std::any_of(children.cbegin(), children.cend(), [](QQuickItem *child) { return imagesLoading(child); });
    }

    // Waits until every image of the window has loaded, then for a frame.
    bool settleImages()
    {
        return QTest::qWaitFor([&] { return !imagesLoading(m_window->contentItem()); }, frameCap) && settle();
    }

    // Every item below `root` with this object name, shown or not.
    static void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> *out)
    {
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName() == name)
                out->append(child);
            collect(child, name, out);
        }
    }

    static bool reallyVisible(QQuickItem *item)
    {
        for (QQuickItem *i = item; i; i = i->parentItem())
            if (!i->isVisible())
                return false;
        return true;
    }

    // The items with this object name that are shown (they and every parent
    // visible), below `root` or anywhere in the window.
    QList<QQuickItem *> shown(const QString &name, QQuickItem *root = nullptr)
    {
        QList<QQuickItem *> all;
        collect(root ? root : m_window->contentItem(), name, &all);
        QList<QQuickItem *> visible;
        for (QQuickItem *item : all)
            if (reallyVisible(item))
                visible << item;
        return visible;
    }

    // The one shown item with this name; null when there is none or more.
    QQuickItem *one(const QString &name, QQuickItem *root = nullptr)
    {
        const auto items = shown(name, root);
        return items.size() == 1 ? items.first() : nullptr;
    }

    bool shownWithin(QQuickItem *root, const char *name) { return !shown(QString::fromLatin1(name), root).isEmpty(); }

    // The item's rectangle in the window's coordinates.
    static QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

    // The part of the window the review list takes (empty without one).
    QRectF listRegion()
    {
        QQuickItem *list = one(QStringLiteral("reviewList"));
        return list ? sceneRect(list).intersected(QRectF(0, 0, m_window->width(), m_window->height())) : QRectF();
    }

    // The review list rests at its top with the head in sight: the counters,
    // the filter chips and "Search all issues" show.
    void expectHeadInSight()
    {
        QQuickItem *list = one(QStringLiteral("reviewList"));
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("contentY").toReal(), list->property("originY").toReal(),
                                  WorkCaps::inProcessMs());
        QVERIFY(settle());
        for (const char *name : {"issueCounter", "filterChips", "searchAllButton"}) {
            QQuickItem *item = one(QString::fromLatin1(name));
            QVERIFY2(item, name);
            const QRectF r = sceneRect(item);
            QVERIFY2(r.top() >= listRegion().top() - 0.5 && r.bottom() <= listRegion().bottom() + 0.5,
                     qPrintable(QStringLiteral("%1 at %2-%3, the list shows %4-%5").arg(name).arg(r.top()).arg(r.bottom())
                                    .arg(listRegion().top()).arg(listRegion().bottom())));
        }
    }

    // A left click in the middle of the item, through the window.
    void click(QQuickItem *item)
    {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }

    // Types Latin-1 text into whatever has keyboard focus.
    void typeText(const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }

    // The text an item shows; for a button, its label's.
    static QString text(QQuickItem *item)
    {
        if (!item)
            return QStringLiteral("<missing>");
        if (QObject *label = item->property("contentItem").value<QObject *>())
            if (label->property("text").isValid())
                return label->property("text").toString();
        return item->property("text").toString();
    }

    // ---- Warnings ---------------------------------------------------------------

    // Starts collecting every warning, critical and fatal message (they still
    // reach the test log). Call it from initTestCase(): QTest puts in its own
    // message handler when it starts, and this one goes in front of it.
    static void startCollectingWarnings()
    {
        static bool installed = false;
        if (installed)
            return;
        installed = true;
        previousHandler() = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (type != QtDebugMsg && type != QtInfoMsg)
                    warnings() << message;
                if (previousHandler())
                    previousHandler()(type, context, message);
            });
    }
    // The messages collected since the last take or forget.
    static QStringList takeWarnings() { return std::exchange(warnings(), {}); }
    static void forgetWarnings() { warnings().clear(); }

private:
    static QStringList &warnings()
    {
        static QStringList collected;
        return collected;
    }
    static QtMessageHandler &previousHandler()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }

public:
    // What TUNELARCH_QML_TEST_MAIN runs.
    template <typename Test>
    static int run(int argc, char **argv)
    {
        TestHome home;
        QtWebEngineQuick::initialize();
        QApplication app(argc, argv);
        QGuiApplication::setOrganizationName(QStringLiteral("Tunelarch"));
        QGuiApplication::setApplicationName(QStringLiteral("Tunelarch"));
        QGuiApplication::setApplicationVersion(QStringLiteral(TUNELARCH_VERSION));
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        Views::initialise();
        Test test;
        return QTest::qExec(&test, argc, argv);
    }
};

#define TUNELARCH_QML_TEST_MAIN(TestClass) \
    int main(int argc, char **argv) { return QmlWindowTest::run<TestClass>(argc, argv); }
