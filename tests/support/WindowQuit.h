#pragma once

// Quitting the application's real window, measured from outside: a child
// process (the calling test or benchmark binary, started again with
// "--quit-child [folder]") sets up as the application's main() does, loads
// the real QML, optionally hands the model a folder to audit and waits for
// the audit's tools to run, then closes its window as a user does and ends as
// main() ends. The parent times from the close to the end of the process.
//
//     int main(int argc, char **argv)
//     {
//         if (WindowQuit::isChild(argc, argv))
//             return WindowQuit::runChild(argc, argv);
//         ...
//         const WindowQuit::Result r = WindowQuit::measure(QCoreApplication::applicationFilePath(), folder);
//     }

#include "ChildProcesses.h"
#include "ReviewFixtures.h"
#include "WorkCaps.h"
#include "media/Media.h"
#include "model/TunelarchModel.h"
#include "views/Views.h"
#include "views/WebEngineSandbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <cstdio>

namespace WindowQuit {

inline int auditToolsRunning() { return childrenRunning("ffprobe") + childrenRunning("ffmpeg"); }

inline bool isChild(int argc, char **argv) { return argc >= 2 && qstrcmp(argv[1], "--quit-child") == 0; }

// The items of the review list: its cards, whether finished or still being
// built, and its head and foot.
inline int reviewListItems(QQuickWindow *window)
{
    auto *list = window->findChild<QQuickItem *>(QStringLiteral("reviewList"));
    auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
    return content ? int(content->childItems().size()) : -1;
}

// The child: with "auditing", closes the window while the audit runs; with
// "listed", once the folder's cards are listed and no audit runs. Prints
// "closing <files still to audit> <items still being built>" as it closes the
// window, and "left <audit tools still running> <review list items built
// since the close>" once the engine, the window and the model are gone.
inline int runChild(int argc, char **argv)
{
    const QString folder = argc >= 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    const bool whileAuditing = argc >= 4 && qstrcmp(argv[3], "auditing") == 0;
    int code = 0;
    int builtSinceClose = 0;
    {
        WebEngineSandbox::prepare();
        QtWebEngineQuick::initialize();
        QApplication app(argc, argv);
        QGuiApplication::setOrganizationName(QStringLiteral("Tunelarch"));
        QGuiApplication::setApplicationName(QStringLiteral("Tunelarch"));
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        Views::initialise();
        {
            QQmlApplicationEngine engine;
            Views::install(engine);
            engine.load(QUrl(QStringLiteral("qrc:/Tunelarch/Main.qml")));
            auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
            auto *model = window ? qobject_cast<TunelarchModel *>(window->property("model").value<QObject *>()) : nullptr;
            if (!model)
                return 2;
            if (!QTest::qWaitForWindowExposed(window, WorkCaps::inProcessMs()))
                return 3;
            qsizetype outstanding = 0;
            if (!folder.isEmpty()) {
                QSignalSpy audited(model, &TunelarchModel::localAuditFinished);
                model->findArtwork({QUrl::fromLocalFile(folder)});
                if (!QTest::qWaitFor([&] { return audited.count() > 0 || auditToolsRunning() > 0; }, WorkCaps::auditedFiles(1).ms()))
                    return 4;
                if (!whileAuditing) {
                        // The same cards as the audit leaves them, each with the
                    // picture of the folder's files (copies of one) as its
                    // cover, and no audit.
                    QList<ArtworkCandidate> cards;
                    std::optional<std::optional<QByteArray>> picture;
                    for (const ArtworkCandidate &card : model->artworkCandidatesModel()->cards()) {
                        ArtworkCandidate listed = ReviewFixtures::finishedCard(
                            card.sourceURL.toLocalFile(), TrackInfo{QStringLiteral("Artist"), QStringLiteral("Title"), {}, {}, {}, {}});
                        if (!picture)
                            picture = ArtworkService::embeddedArtwork(card.sourceURL);
                        listed.originalArtwork = *picture;
                        if (listed.originalArtwork)
                            listed.covers = {CoverMatch{.data = *listed.originalArtwork}};
                        cards << listed;
                    }
                    model->clearArtworkBatch();
                    model->artworkCandidatesModel()->setCards(cards);
                    model->setSelectedView(AppView::artwork);
                    // The jobs that were running finish their files, whose
                    // results are dropped.
                    if (!model->localAuditQueue.waitForDone(WorkCaps::auditedFiles(1).ms()))
                        return 5;
                    QCoreApplication::processEvents();
                }
                outstanding = model->auditingIDs.size();
            }
            const QQmlIncubationController *incubation = engine.incubationController();
            std::printf("closing %d %d\n", int(outstanding), incubation ? incubation->incubatingObjectCount() : 0);
            std::fflush(stdout);
            const int itemsAtClose = reviewListItems(window);
            QTimer::singleShot(0, window, &QWindow::close);
            code = QApplication::exec();
            builtSinceClose = reviewListItems(window) - itemsAtClose;
        }

        std::printf("left %d %d\n", auditToolsRunning(), builtSinceClose);
        std::fflush(stdout);
    }
    return code;
}

struct Result {
    bool ended = false;
    QString failure;
    qint64 quitMs = 0;
    int outstanding = 0;
    int incubating = 0;    // items still being built as the window closed
    int toolsLeft = -1;
    int builtSinceClose = -1;
};

// Starts the child, hands it `folder` unless it is empty, and times its quit
// while the folder's audit runs, or with the folder's cards listed as the
// audit leaves them and no audit running.
enum class When { auditing, listed };
inline Result measure(const QString &program, const QString &folder, When when = When::auditing)
{
    Result out;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--quit-child")};
    if (!folder.isEmpty())
        arguments << folder << (when == When::auditing ? QStringLiteral("auditing") : QStringLiteral("listed"));
    child.start(program, arguments);
    // The application's start, up to the close, as long as the child's own
    // waits allow: the process, the web engine and the first page of cards,
    // the window shown, the audit's first file read and, with the cards
    // listed, the files its jobs were still reading (side by side: counted
    // as two more).
    const int startCap = WorkCaps::toolStarts(1).pageLoads(1).auditedFiles(when == When::listed ? 3 : 1).ms()
                         + WorkCaps::inProcessMs();
    QByteArray output;
    QElapsedTimer clock;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains('\n') && waited.elapsed() < startCap && child.state() != QProcess::NotRunning)
        if (child.waitForReadyRead(int(startCap - waited.elapsed())))
            output += child.readAllStandardOutput();
    clock.start();
    const QList<QByteArray> first = output.split('\n').first().split(' ');
    if (first.size() != 3 || first.first() != "closing") {
        out.failure = QStringLiteral("the window did not get to closing: ") + QString::fromLocal8Bit(output);
        child.kill();
        child.waitForFinished(WorkCaps::toolStartMs);
        return out;
    }
    out.outstanding = first.at(1).toInt();
    out.incubating = first.at(2).toInt();
    // Ending the application: its own teardown and that of its tools.
    if (!child.waitForFinished(WorkCaps::toolStarts(2).ms())) {
        out.failure = QStringLiteral("the application did not end");
        child.kill();
        child.waitForFinished(WorkCaps::toolStartMs);
        return out;
    }
    out.quitMs = clock.elapsed();
    output += child.readAllStandardOutput();
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> left = line.split(' ');
        if (left.size() == 3 && left.first() == "left") {
            out.toolsLeft = left.at(1).toInt();
            out.builtSinceClose = left.at(2).toInt();
        }
    }
    out.ended = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!out.ended)
        out.failure = QStringLiteral("the application ended with %1").arg(child.exitCode());
    return out;
}

} // namespace WindowQuit
