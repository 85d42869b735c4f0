// The review list with 1,000 cards: the time to show the album-art view, the
// frame times while scrolling through the whole list, and the memory.
//
//     QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 build/bench/bench_reviewlist [cards]

#include "model/TunelarchModel.h"
#include "views/Views.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <algorithm>
#include <cstdio>

static qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

static QQuickItem *find(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = find(child, name))
            return found;
    }
    return nullptr;
}

static void waitFrame(QQuickWindow *window)
{
    bool swapped = false;
    auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window->update();
    QElapsedTimer guard;
    guard.start();
    while (!swapped && guard.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("TunelarchBench"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    Views::initialise();
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    QQmlApplicationEngine engine;
    Views::install(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Tunelarch/Main.qml")));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    auto *model = qobject_cast<TunelarchModel *>(window->property("model").value<QObject *>());
    waitFrame(window);
    const qint64 before = residentKiB();

    QList<ArtworkCandidate> cards;
    for (int i = 0; i < count; ++i) {
        ArtworkCandidate card;
        card.sourceURL = QUrl::fromLocalFile(QStringLiteral("/music/Artist %1 - Song %1.mp3").arg(i));
        card.artist = QStringLiteral("Artist %1").arg(i);
        card.title = QStringLiteral("Song %1").arg(i);
        card.album = QStringLiteral("Album %1").arg(i / 12);
        card.lookupState = ArtworkLookupState::audited;
        card.lookupMessage = QStringLiteral("Artwork missing");
        card.processed = true;
        card.artworkMissing = i % 3 == 0;
        card.duration = 180 + i % 60;
        card.sampleRate = 44100;
        card.codec = QStringLiteral("mp3");
        card.bitrate = 320;
        card.fileSize = 7'000'000 + i;
        cards << card;
    }

    QElapsedTimer timer;
    timer.start();
    model->artworkCandidatesModel()->setCards(cards);
    model->setSelectedView(AppView::artwork);
    waitFrame(window);
    const double showMs = timer.nsecsElapsed() / 1e6;

    auto *list = find(window->contentItem(), QStringLiteral("reviewList"));
    if (!list)
        return 2;
    QList<double> frames;
    QElapsedTimer scrollTimer;
    scrollTimer.start();
    const double step = 120;
    for (;;) {
        const double maxY = list->property("contentHeight").toDouble() - list->height()
            + list->property("originY").toDouble();
        const double y = list->property("contentY").toDouble();
        if (y >= maxY - 0.5)
            break;
        timer.restart();
        list->setProperty("contentY", std::min(maxY, y + step));
        waitFrame(window);
        frames << timer.nsecsElapsed() / 1e6;
    }
    const double scrollMs = scrollTimer.nsecsElapsed() / 1e6;
    std::sort(frames.begin(), frames.end());
    double sum = 0;
    for (double f : frames)
        sum += f;
    const auto at = [&](double q) { return frames.isEmpty() ? 0.0 : frames.at(int(q * (frames.size() - 1))); };
    std::printf("cards: %d\nshow: %.1f ms\nscroll: %lld frames in %.0f ms (step %.0f px)\n"
                "frame: mean %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms\n"
                "memory: %lld KiB resident before, %lld KiB after (+%lld KiB)\n",
                count, showMs, qint64(frames.size()), scrollMs, step, frames.isEmpty() ? 0 : sum / frames.size(),
                at(0.5), at(0.95), at(1.0), before, residentKiB(), residentKiB() - before);
    return 0;
}
