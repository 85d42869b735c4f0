// The online search with the lookups the application ships: real MP3 files
// read by the real ffprobe, a stand-in yt-dlp in the test's own ~/.local/bin
// that records how it was asked, and the catalogues answered by a loopback
// server. Only the hidden image search is a fake (no card needs one here).

#include "model/OnlineWork.h"
#include "model/TunelarchModel.h"

#include "FakeTime.h"
#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "OnlineFakes.h"
#include "ServiceFixtures.h"
#include "TestHome.h"
#include "WorkCaps.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString videoLink = QStringLiteral("https://www.youtube.com/watch?v=tunelarch42");

Mp3Fixtures::Spec song(const QList<QPair<QString, QString>> &tags, double seconds)
{
    Mp3Fixtures::Spec spec;
    spec.tags = tags;
    spec.seconds = seconds;
    spec.picture = Mp3Fixtures::Picture{500, 500}; // a fine cover: no image search
    return spec;
}

// What yt-dlp prints for the video: three entries. Only the third fits both
// the file's length and its name; the first fits the name alone, the second
// the length alone, so a search that lost either would pick another album.
QByteArray videoAnswer()
{
    const QJsonArray entries{
        QJsonObject{{"title", "Night Drive"}, {"duration", 103}, {"album", "Wrong Length"}},
        QJsonObject{{"title", "Evening Walk"}, {"duration", 3}, {"album", "Wrong Title"}},
        QJsonObject{{"title", "Night Drive (Official Audio)"},
                    {"duration", 3},
                    {"track", "Night Drive"},
                    {"album", "Roads"},
                    {"upload_date", "20210304"},
                    {"tags", QJsonArray{"piano", "ambient", "chill"}},
                    {"categories", QJsonArray{"Music"}}}};
    return QJsonDocument(QJsonObject{{"id", "tunelarch42"}, {"entries", entries}}).toJson();
}

// iTunes knows the song without a link twice: a long version first, then
// the one whose length fits the file.
QByteArray iTunesAnswer()
{
    const QJsonArray results{QJsonObject{{"trackName", "Sunrise"},
                                         {"artistName", "Bo Day"},
                                         {"collectionName", "Long Version"},
                                         {"primaryGenreName", "Jazz"},
                                         {"releaseDate", "2001-01-01T07:00:00Z"},
                                         {"collectionId", 11},
                                         {"trackTimeMillis", 400000}},
                             QJsonObject{{"trackName", "Sunrise"},
                                         {"artistName", "Bo Day"},
                                         {"collectionName", "Mornings"},
                                         {"primaryGenreName", "Pop"},
                                         {"releaseDate", "2019-06-01T07:00:00Z"},
                                         {"collectionId", 12},
                                         {"trackTimeMillis", 2000}}};
    return QJsonDocument(QJsonObject{{"resultCount", results.size()}, {"results", results}}).toJson();
}

} // namespace

class OnlineLookupsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString toolLog() const { return m_dir.filePath("yt-dlp.log"); }

    // The arguments of every yt-dlp run, one list per run.
    QList<QStringList> ytDlpRuns() const
    {
        QFile log(toolLog());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QList<QStringList> runs;
        for (const QString &run : QString::fromUtf8(log.readAll()).split("--end of run--\n", Qt::SkipEmptyParts))
            runs << run.split('\n', Qt::SkipEmptyParts);
        return runs;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The stand-in: writes its arguments to the log, then the answer.
        QFile answer(m_dir.filePath("answer.json"));
        QVERIFY(answer.open(QIODevice::WriteOnly));
        answer.write(videoAnswer());
        answer.close();
        const QString bin = QDir::homePath() + "/.local/bin";
        QVERIFY(QDir().mkpath(bin));
        QFile tool(bin + "/yt-dlp");
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\nfor a do printf '%s\\n' \"$a\"; done >> '" + QFile::encodeName(toolLog())
                   + "'\necho '--end of run--' >> '" + QFile::encodeName(toolLog()) + "'\ncat '"
                   + QFile::encodeName(answer.fileName()) + "'\n");
        tool.close();
        QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    // A downloaded file (its tags hold the video link) and a file from a
    // library (no link), both missing album, genre and date, searched
    // together: the first is completed from the video's metadata, the second
    // from the catalogue.
    void searchCompletesTagsFromTheVideoAndTheCatalogue()
    {
        const QString downloaded = m_dir.filePath("Night Drive (Official Video).mp3");
        const QString library = m_dir.filePath("Bo Day - Sunrise.mp3");
        QVERIFY(Mp3Fixtures::writeMp3s(
            {{downloaded, song({{"artist", "Anna Lee"}, {"title", "Night Drive"}, {"purl", videoLink},
                                {"comment", videoLink}}, 3)},
             {library, song({{"artist", "Bo Day"}, {"title", "Sunrise"}}, 2)}}));

        LoopbackServer catalogues;
        catalogues.setHandler([](const LoopbackServer::Request &r) -> std::optional<LoopbackServer::Response> {
            if (r.path == "/search" && r.item("term").contains("Sunrise"))
                return LoopbackServer::json(iTunesAnswer());
            return std::nullopt; // everything else: 404
        });
        pointServicesAt(catalogues);
        forgetLookupState();
        FakeTime time;

        TunelarchModel model;
        auto searches = std::make_shared<OnlineFakes::FakeSearchFactory>();
        model.setArtworkSearchControllerFactory(searches);
        QSignalSpy audited(&model, &TunelarchModel::localAuditFinished);
        model.findArtwork({QUrl::fromLocalFile(downloaded), QUrl::fromLocalFile(library)});
        QVERIFY(audited.wait(WorkCaps::auditedFiles(2).ms()));
        model.searchAllIssues();
        // Each file's probes (five tools), one run of the stand-in yt-dlp (its
        // shell and commands) and the catalogue searches.
        QTRY_COMPARE_WITH_TIMEOUT(model.status(), QStringLiteral("Search complete. 2 files ready to change."),
                                  WorkCaps::toolStarts(2 * 5 + 3).requests(2 * 10).ms());

        // One metadata query, for the linked file only, naming its link.
        const QList<QStringList> runs = ytDlpRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first(), (QStringList{"--skip-download", "--dump-single-json", "--no-warnings", videoLink}));
        // The catalogue was asked about the other file by its tags.
        const QList<LoopbackServer::Request> asked = catalogues.requests("/search");
        QVERIFY(!asked.isEmpty());
        for (const LoopbackServer::Request &r : asked)
            QVERIFY2(r.item("term").contains("Sunrise"), qPrintable(r.item("term")));
        QVERIFY(searches->made.isEmpty());

        const QList<ArtworkCandidate> cards = model.artworkCandidates();
        QCOMPARE(cards.size(), 2);
        const ArtworkCandidate &video = cards[0].sourceURL.toLocalFile() == downloaded ? cards[0] : cards[1];
        const ArtworkCandidate &other = &video == &cards[0] ? cards[1] : cards[0];
        // The video has no artist: a short track keeps the one of its tags.
        QCOMPARE(video.trackInfo(),
                 (TrackInfo{"Anna Lee", "Night Drive", "Roads", "Anna Lee", "Ambient", "2021-03-04"}));
        QCOMPARE(video.lookupState, ArtworkLookupState::ready);
        QCOMPARE(video.lookupMessage, QStringLiteral("Checked · changes ready for review"));
        QVERIFY(video.processed && video.hasChanges());
        QCOMPARE(other.trackInfo(), (TrackInfo{"Bo Day", "Sunrise", "Mornings", "Bo Day", "Pop", "2019-06-01"}));
        QCOMPARE(other.lookupState, ArtworkLookupState::ready);
        QCOMPARE(other.lookupMessage, QStringLiteral("Checked · changes ready for review"));
        // The file's own tags stay the card's original ones.
        QCOMPARE(video.originalInfo->album, QString());
        QCOMPARE(video.originalInfo->artist, QStringLiteral("Anna Lee"));
    }

    void cleanupTestCase() { QVERIFY(onlineThreadPool()->waitForDone(WorkCaps::inProcessMs())); }
};

int main(int argc, char **argv)
{
    TestHome home; // the stand-in yt-dlp goes into its ~/.local/bin
    QCoreApplication app(argc, argv);
    OnlineLookupsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_onlinelookups.moc"
