// Quitting the application's real window while the local audit of a folder
// runs, against quitting the same window with the folder's cards listed and
// no audit running, quiet and beside busy loops: the application is a child
// process (this program started again), closed as a user closes it, and the
// time runs from the close to the end of the process.
//
//     QT_QPA_PLATFORM=offscreen ./build/bench/bench_windowquit [files] [rounds] [busy loops]
//
// Busy loops default to the number of processors; 0 measures a quiet machine.
// Prints each round and then, per case, the median and the longest quit.

#include "BusyLoops.h"
#include "Mp3Fixtures.h"
#include "TestHome.h"
#include "WindowQuit.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Figures {
    std::vector<qint64> ms;
    qint64 median() const
    {
        std::vector<qint64> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    qint64 longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

} // namespace

int main(int argc, char **argv)
{
    if (WindowQuit::isChild(argc, argv))
        return WindowQuit::runChild(argc, argv);
    TestHome home;
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int busy = argc > 3 ? std::max(0, atoi(argv[3])) : int(std::thread::hardware_concurrency());

    QTemporaryDir folder;
    Mp3Fixtures::Spec spec;
    spec.tags = {{"artist", "Artist"}, {"title", "Title"}};
    spec.picture = Mp3Fixtures::Picture{};
    const QString first = folder.filePath("Track 1.mp3");
    if (!Mp3Fixtures::writeMp3(first, spec))
        return 1;
    for (int i = 2; i <= files; ++i)
        QFile::copy(first, folder.filePath(QStringLiteral("Track %1.mp3").arg(i)));

    BusyLoops loops(busy);
    std::printf("%d files, %d busy loops\n", files, busy);
    // A first start of each kind warms the caches up; it is not counted.
    WindowQuit::measure(QCoreApplication::applicationFilePath(), folder.path(), WindowQuit::When::listed);
    Figures listed, auditing;
    for (int round = 1; round <= rounds; ++round) {
        const WindowQuit::Result a = WindowQuit::measure(QCoreApplication::applicationFilePath(), folder.path(), WindowQuit::When::listed);
        const WindowQuit::Result b = WindowQuit::measure(QCoreApplication::applicationFilePath(), folder.path(), WindowQuit::When::auditing);
        if (!a.ended || !b.ended) {
            std::printf("round %d failed: %s %s\n", round, qPrintable(a.failure), qPrintable(b.failure));
            continue;
        }
        listed.ms.push_back(a.quitMs);
        auditing.ms.push_back(b.quitMs);
        std::printf("round %d: no audit %lld ms, auditing %lld ms (%d files still to audit, %d tools left)\n", round,
                    a.quitMs, b.quitMs, b.outstanding, b.toolsLeft);
        std::fflush(stdout);
    }
    loops.stop();
    std::printf("no audit: median %lld ms, longest %lld ms\n", listed.median(), listed.longest());
    std::printf("auditing: median %lld ms, longest %lld ms\n", auditing.median(), auditing.longest());
    return 0;
}
