/*
 * Tests youtubeMetadata against a shell script named yt-dlp that sits in a temporary tool folder,
 * so every lookup runs the script instead of a real tool. The script counts its runs in a file,
 * saves each run's arguments to argsN, prints outN (or out when there is no outN) and exits with
 * the status in exitN, else 0. A FakeTime made fresh in init records pauses instead of sleeping
 * them, so retry delays can be compared exactly. Each test builds a StandInYtDlp, calls
 * youtubeMetadata, then reads back the run count, arguments or result.
 */
#include <QtTest>

#include "FakeTime.h"
#include "media/Shell.h"
#include "sources/Catalogue.h"
#include "sources/Seams.h"

#include <QTemporaryDir>

using namespace ArtworkService;

namespace {

// A stand-in yt-dlp in a tool folder of the test's own: it records the
// arguments of every run and prints the output (and exits with the status)
// the test gave for that run, else the one given for every run.
class StandInYtDlp
{
public:
    StandInYtDlp()
    {
        // The script finds its own folder through $0, so all of its state files live beside it and
        // each new StandInYtDlp counts runs from 1.
        QFile script(m_dir.filePath("yt-dlp"));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n"
                     "dir=$(dirname \"$0\")\n"
                     "n=$(cat \"$dir/count\" 2>/dev/null || echo 0)\n"
                     "n=$((n+1))\n"
                     "echo $n > \"$dir/count\"\n"
                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args$n\"\n"
                     "if [ -f \"$dir/out$n\" ]; then cat \"$dir/out$n\"; elif [ -f \"$dir/out\" ]; then cat \"$dir/out\"; fi\n"
                     "if [ -f \"$dir/exit$n\" ]; then exit $(cat \"$dir/exit$n\"); fi\n"
                     "exit 0\n");
        script.close();
        // Without the owner execute bit the script could not be started as a tool.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Makes Shell look for tools in this folder alone; the destructor hands it an empty list
        // again.
        Shell::setToolFoldersForTesting({m_dir.path() + "/"});
    }
    ~StandInYtDlp() { Shell::setToolFoldersForTesting({}); }

    // Run 0 writes the shared "out" file, which serves every run that has no outN of its own;
    // print(x) then print(y, 2) gives x to run 1 and y to run 2.
    void print(const QByteArray &output, int run = 0) { write(run ? QString("out%1").arg(run) : "out", output); }
    // The status is set for one run only; a run without an exitN file ends with status 0.
    void exitWith(int status, int run) { write(QString("exit%1").arg(run), QByteArray::number(status)); }
    int runs() const
    {
        QFile f(m_dir.filePath("count"));
        // A missing count file means the script never ran, so the count is 0.
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
    }
    QStringList arguments(int run) const
    {
        QFile f(m_dir.filePath(QString("args%1").arg(run)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The script writes one argument per line; SkipEmptyParts drops the empty piece after the
        // last newline, but it would also drop an empty argument.
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    void write(const QString &name, const QByteArray &data)
    {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    QTemporaryDir m_dir;
};

// Parameters follow TrackInfo's member order; the album, album artist, genre and date default to
// empty.
TrackInfo tags(const QString &artist, const QString &title, const QString &album = {}, const QString &albumArtist = {},
               const QString &genre = {}, const QString &date = {})
{
    return TrackInfo{artist, title, album, albumArtist, genre, date};
}

QByteArray doc(const QJsonObject &o) { return QJsonDocument(o).toJson(); }
// Wraps entries in a playlist object, the shape these tests use for search results.
QByteArray entries(const QJsonArray &list) { return doc(QJsonObject{{"_type", "playlist"}, {"entries", list}}); }

} // namespace

class YouTubeMetadataTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeTime> time;

private slots:
    void init()
    {
        // Resets the seams before FakeTime installs its own, so nothing left over from an earlier
        // test stays in place.
        Seams::reset();
        time = std::make_unique<FakeTime>();
    }
    void cleanup()
    {
        time.reset();
        Seams::reset();
    }

    void notInstalled()
    {
        // An empty tool folder means no yt-dlp is found: the call must give nothing and must not
        // pause.
        QTemporaryDir empty;
        Shell::setToolFoldersForTesting({empty.path() + "/"});
        QCOMPARE(youtubeMetadata(tags("A", "B"), "A - B.mp3", 200, "https://www.youtube.com/watch?v=x"), std::nullopt);
        QVERIFY(time->pauses().isEmpty());
        Shell::setToolFoldersForTesting({});
    }

    void commandLine()
    {
        StandInYtDlp tool;
        tool.print(doc({{"title", "Night Drive"}}));
        youtubeMetadata(tags("Tag Artist", "Tag Title"), "Anna Lee - Night Drive (Official Video).mp3", 0, "");
        // The query comes from the file name without its extension and its "(Official Video)"
        // part, not from the tags; ytsearch5 asks for five results.
        QCOMPARE(tool.arguments(1), (QStringList{"--skip-download", "--dump-single-json", "--no-warnings",
                                                 "ytsearch5:Anna Lee - Night Drive"}));
        const QString link = "https://www.youtube.com/watch?v=abc&list=x";
        youtubeMetadata(tags("", ""), "x.mp3", 0, link);
        // A web link goes through unchanged as the last argument, in place of a search.
        QCOMPARE(tool.arguments(2), (QStringList{"--skip-download", "--dump-single-json", "--no-warnings", link}));
    }

    void onlyWebLinksAreTargets_data()
    {
        QTest::addColumn<QString>("link");
        // Each row is a link that must be refused before the tool runs at all, so runs() stays 0.
        QTest::newRow("option") << "--exec=touch /tmp/owned";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("other extractor") << "ytsearch5:anything";
        QTest::newRow("no host") << "https://";
    }

    void onlyWebLinksAreTargets()
    {
        QFETCH(QString, link);
        StandInYtDlp tool;
        tool.print(doc({{"title", "Night Drive"}, {"artist", "Anna Lee"}}));
        QCOMPARE(youtubeMetadata(tags("", ""), "Night Drive.mp3", 0, link), std::nullopt);
        QCOMPARE(tool.runs(), 0);
    }

    void attempts_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("firstExit");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QList<double>>("pauses");

        const QByteArray good = doc({{"title", "Night Drive"}, {"artist", "Anna Lee"}});
        // A failing exit or empty output earns one retry after a 0.8 s pause; output that is not a
        // JSON object ends the lookup after a single run with no pause.
        QTest::newRow("first run answers") << good << 0 << QByteArray() << true << 1 << QList<double>{};
        QTest::newRow("first fails, second answers") << QByteArray("ERROR: unable to download\n") << 1 << good << true << 2
                                                     << QList<double>{0.8};
        QTest::newRow("first empty, second answers") << QByteArray() << 0 << good << true << 2 << QList<double>{0.8};
        QTest::newRow("both empty") << QByteArray() << 0 << QByteArray() << false << 2 << QList<double>{0.8};
        QTest::newRow("not JSON is not retried") << QByteArray("[download] nothing") << 0 << good << false << 1
                                                 << QList<double>{};
        // The trailing warning makes the whole output invalid JSON, so even a good second answer
        // is never asked for.
        QTest::newRow("JSON with other text") << good + "\nWARNING: extra" << 0 << good << false << 1 << QList<double>{};
        QTest::newRow("JSON that is no object") << QByteArray("[1]") << 0 << good << false << 1 << QList<double>{};
    }

    void attempts()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, firstExit);
        QFETCH(QByteArray, second);
        QFETCH(bool, found);
        QFETCH(int, runs);
        QFETCH(QList<double>, pauses);
        StandInYtDlp tool;
        // Only run 1 is given an exit status; run 2 ends with 0.
        tool.print(first, 1);
        tool.exitWith(firstExit, 1);
        tool.print(second, 2);
        const auto match = youtubeMetadata(tags("", ""), "Night Drive.mp3", 0, "");
        QCOMPARE(bool(match), found);
        QCOMPARE(tool.runs(), runs);
        // Rounding to milliseconds lets the recorded 0.8 compare exactly.
        QCOMPARE(time->roundedPauses(), pauses);
    }

    void choice_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("chosen"); // the chosen entry's track member, "" for nothing

        // Stores the id in the track member, which becomes the match's title, so the test can read
        // which entry was chosen; a duration is added only when positive.
        auto e = [](const QString &title, const QString &id, double seconds = 0) {
            QJsonObject o{{"title", title}, {"track", id}};
            if (seconds > 0)
                o.insert("duration", seconds);
            return o;
        };
        const QString link = "https://www.youtube.com/watch?v=abc";
        // Expects "Night Drive (Official Video)" to match "Night Drive" better than "Night Drive
        // Live Forever", while "Other Song" is ignored.
        QTest::newRow("best title of five")
            << "Night Drive.mp3" << 0.0 << ""
            << entries({e("Night Drive Live Forever", "1"), e("Night Drive (Official Video)", "2"), e("Other Song", "3")})
            << "2";
        QTest::newRow("equal scores: first") << "Night Drive.mp3" << 0.0 << ""
                                             << entries({e("Night Drive", "1"), e("Night Drive", "2")}) << "1";
        QTest::newRow("entries empty") << "Night Drive.mp3" << 0.0 << "" << entries({}) << "";
        QTest::newRow("nothing similar") << "Night Drive.mp3" << 0.0 << "" << entries({e("Other Song", "1")}) << "";
        // With a link the tool returns the video's own object, and its +1 lets even an unlike
        // title be accepted.
        QTest::newRow("a link's own object, +1") << "Night Drive.mp3" << 0.0 << link << doc(e("Something Else", "1"))
                                                 << "1";
        // Against a 200 s file, 206 is 6 s away and 195 only 5 s, so entry 2 wins over the earlier
        // entry 1.
        QTest::newRow("d = 5 beats d = 6") << "Night Drive.mp3" << 200.0 << ""
                                           << entries({e("Night Drive", "1", 206), e("Night Drive", "2", 195)}) << "2";
        // 221 is 21 s away and 180 is 20 s away: the nearer length wins again.
        QTest::newRow("d = 20 beats d = 21") << "Night Drive.mp3" << 200.0 << ""
                                             << entries({e("Night Drive", "1", 221), e("Night Drive", "2", 180)}) << "2";
        // 1 - 22/100 = 0.78 is accepted, 1 - 23/100 is not.
        QTest::newRow("0.78 accepted") << "Night Drive.mp3" << 100.0 << "" << entries({e("Night Drive", "1", 122)}) << "1";
        // 123 s on a 100 s file costs 23/100, leaving 0.77, below the accepted 0.78.
        QTest::newRow("0.77 refused") << "Night Drive.mp3" << 100.0 << "" << entries({e("Night Drive", "1", 123)}) << "";
        // d = 30 on a 60 s track costs 0.35, not 0.5: 0.65 beats a title at 0.6.
        QTest::newRow("penalty capped at 0.35")
            << "Night Drive Home.mp3" << 60.0 << link
            << entries({e("Night Drive Home X Y", "1"), e("Night Drive Home", "2", 90)}) << "2";
        // d = 30 on a 200 s track costs 0.15: 0.85 is accepted.
        QTest::newRow("penalty d / duration") << "Night Drive.mp3" << 200.0 << "" << entries({e("Night Drive", "1", 230)})
                                              << "1";
        // A file duration of 0 leaves out the duration term, so even a 999 s entry is chosen.
        QTest::newRow("no duration: no term") << "Night Drive.mp3" << 0.0 << "" << entries({e("Night Drive", "1", 999)})
                                              << "1";
        QTest::newRow("search text from the file, not the tag")
            << "Anna Lee - Night Drive.mp3" << 0.0 << "" << entries({e("Anna Lee - Night Drive (Lyrics)", "1")}) << "1";
    }

    void choice()
    {
        QFETCH(QString, filename);
        QFETCH(double, duration);
        QFETCH(QString, link);
        QFETCH(QByteArray, output);
        QFETCH(QString, chosen);
        StandInYtDlp tool;
        tool.print(output);
        // Tags unlike every entry show that scoring uses only the file name.
        const auto match = youtubeMetadata(tags("Tag Artist", "Completely Different"), filename, duration, link);
        // An empty string stands for no match and compares equal to the "" rows.
        QCOMPARE(match ? match->title : QString(), chosen);
    }

    void mapping_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<TrackInfo>("given");
        QTest::addColumn<TrackInfo>("expected");

        // The given tags hold every member, so each row shows which ones the entry replaces and
        // which it keeps.
        const TrackInfo given = tags("Given Artist", "Given Title", "Given Album", "Given AA", "Given Genre", "2000");
        // The track member wins over the full title, the tag "deep house" becomes the title-cased
        // genre, and 20210304 becomes 2021-03-04.
        QTest::newRow("full entry")
            << 200.0
            << QJsonObject{{"title", "Anna Lee - Night Drive (Official Video)"}, {"track", "Night Drive"},
                           {"artist", "Anna Lee"}, {"album", "Roads"}, {"album_artist", "Anna Lee & Co"},
                           {"upload_date", "20210304"}, {"tags", QJsonArray{"synth", "deep house"}}}
            << given << tags("Anna Lee", "Night Drive", "Roads", "Anna Lee & Co", "Deep House", "2021-03-04");
        // Without a track member the title loses its "(Official Video)" part, and the album artist
        // falls back to the given artist.
        QTest::newRow("bare entry of a short track")
            << 200.0 << QJsonObject{{"title", "Night Drive (Official Video)"}} << given
            << tags("Given Artist", "Night Drive", "Given Album", "Given Artist", "Given Genre", "2000");
        // No artist in the entry or the tags leaves the artist empty while the given album artist
        // is kept; the date and genre stay empty as given.
        QTest::newRow("short track, no artist anywhere")
            << 200.0 << QJsonObject{{"title", "Night Drive"}} << tags("", "T", "", "Kept AA")
            << tags("", "Night Drive", "", "Kept AA", "", "");
        // At 3600 s the artist becomes Various Artists and the album artist the channel, trimmed
        // of spaces and newline, ahead of the uploader.
        QTest::newRow("long track: Various Artists and the channel")
            << 3600.0 << QJsonObject{{"title", "Night Drive Mix"}, {"channel", "  Night Channel \n"}, {"uploader", "Up"}}
            << given << tags("Various Artists", "Night Drive Mix", "Given Album", "Night Channel", "Given Genre", "2000");
        QTest::newRow("long track: the uploader without a channel")
            << 3600.0 << QJsonObject{{"title", "Night Drive Mix"}, {"uploader", " Up "}} << given
            << tags("Various Artists", "Night Drive Mix", "Given Album", "Up", "Given Genre", "2000");
        // Empty album and album_artist members clear those fields, yet the empty title, artist and
        // track keep the given values.
        QTest::newRow("present but empty members stay empty")
            << 200.0 << QJsonObject{{"title", ""}, {"album", ""}, {"album_artist", ""}, {"artist", ""}, {"track", ""}}
            << given << tags("Given Artist", "Given Title", "", "", "Given Genre", "2000");
        QTest::newRow("upload date of another length")
            << 200.0 << QJsonObject{{"title", "Night Drive"}, {"upload_date", "2021034"}} << given
            << tags("Given Artist", "Night Drive", "Given Album", "Given Artist", "Given Genre", "2000");
        // Eight characters are split into year, month and day even when they are not digits; the
        // seven-character date above is ignored.
        QTest::newRow("upload date that is not digits")
            << 200.0 << QJsonObject{{"title", "Night Drive"}, {"upload_date", "abcdefgh"}} << given
            << tags("Given Artist", "Night Drive", "Given Album", "Given Artist", "Given Genre", "abcd-ef-gh");
        // With only a Music category, the genre is taken from the word Techno in the title.
        QTest::newRow("genre from categories and the title")
            << 200.0 << QJsonObject{{"title", "Night Drive (Techno Edit)"}, {"categories", QJsonArray{"Music"}}} << given
            << tags("Given Artist", "Night Drive (Techno Edit)", "Given Album", "Given Artist", "Techno", "2000");
        // A number, an array or a plain string where another type is expected is treated as if the
        // member were missing.
        QTest::newRow("members of the wrong type count as absent")
            << 200.0 << QJsonObject{{"title", "Night Drive"}, {"album", 5}, {"artist", QJsonArray{"x"}}, {"tags", "rock"}}
            << given << tags("Given Artist", "Night Drive", "Given Album", "Given Artist", "Given Genre", "2000");
    }

    void mapping()
    {
        QFETCH(double, duration);
        QFETCH(QJsonObject, entry);
        QFETCH(TrackInfo, given);
        QFETCH(TrackInfo, expected);
        StandInYtDlp tool;
        tool.print(doc(entry));
        // A link is passed so the single object is accepted directly instead of being scored
        // against a search.
        const auto match = youtubeMetadata(given, "x.mp3", duration, "https://www.youtube.com/watch?v=abc");
        QVERIFY(match);
        const TrackInfo got{match->artist, match->title, match->album, match->albumArtist, match->genre, match->releaseDate};
        QCOMPARE(got.artist, expected.artist);
        QCOMPARE(got.title, expected.title);
        QCOMPARE(got.album, expected.album);
        QCOMPARE(got.albumArtist, expected.albumArtist);
        QCOMPARE(got.genre, expected.genre);
        QCOMPARE(got.releaseDate, expected.releaseDate);
        // No catalogue ids come from this source: every id stays empty.
        QVERIFY(match->recordingID.isEmpty() && match->releaseID.isEmpty() && match->releaseGroupID.isEmpty());
    }
};

// Runs the tests with a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(YouTubeMetadataTest)
#include "tst_youtubemetadata.moc"
