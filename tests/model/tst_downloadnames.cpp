// Output folders and playlist names of every kind, run through Debian's real
// yt-dlp and ffmpeg against a loopback page: each download lands in exactly the
// folder the app names (the chosen output folder, plus the playlist folder for
// a playlist), its row is finished there, and nothing is written anywhere else.

#include "model/TunelarchModel.h"
#include "records/FileNames.h"

#include "FakeTime.h"
#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "ServiceFixtures.h"
#include "WorkCaps.h"

#include <QtTest>
#include <QDirIterator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// One item; a playlist page has a second one that is missing (404), since
// yt-dlp reads a page with a single item as a single video.
QByteArray page(const QString &title, bool playlist)
{
    return (QStringLiteral("<!DOCTYPE html><html><head><title>") + title.toHtmlEscaped()
            + QStringLiteral("</title></head><body>\n<audio src=\"/media/item.mp3\"></audio>\n")
            + (playlist ? QStringLiteral("<audio src=\"/media/missing.mp3\"></audio>\n") : QString())
            + QStringLiteral("</body></html>\n"))
        .toUtf8();
}

// Every file and link under `root`, hidden ones included, symbolic links not
// followed, as canonical paths.
QStringList everyFileUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QFileInfo(it.next()).canonicalFilePath());
    out.sort();
    return out;
}

// A title whose first 120 characters end in a space, so the playlist folder's
// name ends in one.
QString titleCutOnASpace()
{
    QString title = QStringLiteral("Night Lofi Session ").repeated(7).left(119);
    title.replace(title.size() - 1, 1, u'x');
    return title + QStringLiteral(" and the rest of it");
}

struct Case {
    const char *name;
    QString folder; // the chosen output folder's name
    QString title;  // the page's (and so the item's) title
    bool playlist;  // a playlist link: the title names a subfolder
    bool throughLink; // the output folder is reached through a symbolic link
};

// Each row puts some of the characters yt-dlp rewrites or expands in paths
// ("|", "?", "*", "<", ">", ":", quote, backslash, a trailing space or dot,
// "$NAME", "~", "%(...)s") into the output folder and into the playlist name.
QList<Case> cases()
{
    const QString cjk = QString(u'\u97F3').repeated(50) + QString(u'\u697D').repeated(50);
    return {
        {"| ? * < > \"", "Music | YT? *<Best>\"", "Chill | Lofi? *<Best>\"", true, false},
        {": \\ and a trailing dot", "Ratio 1:2 Back\\slash.", "Say: A\\B", true, false},
        {"trailing space, 120-character cut on a space", "Space ", titleCutOnASpace(), true, false},
        {"$HOME ~ %(id)s", "~cash$HOME %(id)s", "~ $HOME %(id)s Mix %%", true, false},
        {"100 CJK characters, through a symbolic link", "Out | YT", cjk, true, true},
        // "?" and "|" grow from one byte to three in yt-dlp's file names
        {"full-width growth in the file name", "Out", QStringLiteral("?|").repeated(60), false, false},
    };
}

} // namespace

class DownloadNamesTest : public QObject
{
    Q_OBJECT

    LoopbackServer m_site;
    LoopbackServer m_catalogues; // answers 404 to everything: no catalogue match
    std::unique_ptr<FakeTime> m_time;

    // One download per row, all run at once in models of their own (each
    // model runs one job at a time); the rows are checked one by one after.
    struct Run {
        std::unique_ptr<QTemporaryDir> work;
        QString output;
        std::unique_ptr<TunelarchModel> model;
        bool finished = false;
        QString status; // when the job ended (the audit writes its own later)
    };
    QHash<QString, std::shared_ptr<Run>> m_runs;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString ytDlp = QStandardPaths::findExecutable("yt-dlp");
        if (ytDlp.isEmpty() || QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("yt-dlp and ffmpeg are needed");
        {
            QTemporaryDir work;
            Mp3Fixtures::Spec spec;
            spec.tags = {{"artist", "Loop Artist"}, {"album", "Loop Album"}, {"album_artist", "Loop Artist"},
                         {"genre", "Electronic"}, {"date", "2020"}};
            spec.picture = Mp3Fixtures::Picture{500, 500};
            QVERIFY(Mp3Fixtures::writeMp3(work.filePath("item.mp3"), spec));
            QFile item(work.filePath("item.mp3"));
            QVERIFY(item.open(QIODevice::ReadOnly));
            m_site.on("/media/item.mp3", LoopbackServer::bytes(item.readAll(), "audio/mpeg"));
        }
        pointServicesAt(m_catalogues);
        forgetLookupState();
        m_time = std::make_unique<FakeTime>();

        int pages = 0;
        for (const Case &c : cases()) {
            auto run = std::make_shared<Run>();
            run->work = std::make_unique<QTemporaryDir>();
            QString parent = run->work->path();
            if (c.throughLink) {
                QVERIFY(QDir().mkpath(run->work->filePath("disk")));
                QVERIFY(QFile::link(run->work->filePath("disk"), run->work->filePath("Link")));
                parent = run->work->filePath("Link");
            }
            run->output = parent + u'/' + c.folder;
            const QString path = QStringLiteral("/page/%1.html").arg(++pages);
            m_site.on(path, LoopbackServer::text(page(c.title, c.playlist)));
            const QString link = m_site.url(path + (c.playlist ? "?list=names" : "")).toString();

            run->model = std::make_unique<TunelarchModel>();
            run->model->setOutputFolder(QUrl::fromLocalFile(run->output));
            connect(run->model.get(), &TunelarchModel::downloadFinished, this, [run = run.get()] {
                run->finished = true;
                run->status = run->model->status();
            });
            run->model->startDownloadJob({link, QUrl(link), run->model->outputFolder(), false, ytDlp,
                                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()});
            m_runs.insert(QString::fromUtf8(c.name), run);
        }
        // The rows run side by side but are counted one after another: each
        // takes up to two runs of yt-dlp (a Python start worth five tool
        // starts), its ffprobe and ffmpeg runs for the item, the requests for
        // the page and the media, and the finishing of the file.
        const int rows = int(m_runs.size());
        QVERIFY(QTest::qWaitFor(
            [&] { return std::all_of(m_runs.cbegin(), m_runs.cend(), [](const auto &r) { return r->finished; }); },
            WorkCaps::toolStarts(rows * (2 * 5 + 4)).requests(rows * 3).finishedDownloads(rows).ms()));
    }
    void cleanupTestCase()
    {
        m_runs.clear();
        m_time.reset();
        ArtworkService::Seams::reset();
    }

    void landsInTheFolderTheAppShows_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("playlist");
        for (const Case &c : cases())
            QTest::newRow(c.name) << c.title << c.playlist;
    }
    void landsInTheFolderTheAppShows()
    {
        QFETCH(QString, title);
        QFETCH(bool, playlist);
        const std::shared_ptr<Run> run = m_runs.value(QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY(run && run->finished);
        const TunelarchModel &m = *run->model;

        // the folder the app names: the output folder, plus the playlist's
        const QString target =
            playlist ? run->output + u'/' + ArtworkService::playlistFolderName(title, QString(), false) : run->output;
        if (title == titleCutOnASpace())
            QVERIFY(target.endsWith(u' '));

        // the item's row finished, its file in that folder
        QCOMPARE(m.downloadItems().size(), playlist ? 2 : 1);
        const DownloadItem row = m.downloadItems().first();
        QVERIFY2(row.complete && row.fileURL, qPrintable(row.stage + " / " + run->status));
        QCOMPARE(row.stage, QStringLiteral("Downloaded and normalized \u00B7 review unverified artwork"));
        const QFileInfo file(row.fileURL->toLocalFile());
        QCOMPARE(file.absolutePath(), target);
        QVERIFY(file.isFile());
        QCOMPARE(file.completeBaseName(), row.title);
        QVERIFY(file.fileName().toUtf8().size() <= 255);
        QFile written(file.filePath());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.read(4), QByteArray("ID3\x03", 4));

        // that file is the only one the run left anywhere: no working files,
        // nothing in a rewritten or expanded folder
        QCOMPARE(everyFileUnder(run->work->path()), QStringList{file.canonicalFilePath()});

        const QString added = QStringLiteral(" Added to Find album art; running the local review audit…");
        if (playlist) {
            QCOMPARE(m.downloadItems().at(1).stage, QStringLiteral("Skipped or unavailable; no MP3 was created"));
            QCOMPARE(run->status, "Saved 1 MP3s; 1 playlist item was unavailable or skipped." + added);
        } else {
            QCOMPARE(run->status, "Saved 1 MP3s; 1 still need review in Find album art." + added);
        }
        QCOMPARE(m.artworkCandidates().size(), 1);
        QCOMPARE(m.artworkCandidates().first().sourceURL, *row.fileURL);
    }
};

QTEST_MAIN(DownloadNamesTest)
#include "tst_downloadnames.moc"
