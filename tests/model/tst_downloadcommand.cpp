// The pure parts of a download run: accepted links, the command lines, reading
// the output and the summary texts.

#include "model/DownloadCommand.h"

#include <QtTest>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace DownloadCommand;

namespace {
// Creates every missing parent folder, then writes a single byte so the file exists with content;
// a failed open marks the running test as failed.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}
} // namespace

class DownloadCommandTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a link with whether acceptedLink should return a value. These pass:
    // youtube.com bare or with www, m or music, and youtu.be, over http or https in any letter
    // case. These fail: a missing scheme, another scheme, a host that only starts with
    // youtube.com, any other subdomain, a loopback address, an empty string and text shaped like a
    // command-line option.
    void acceptedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("watch") << "https://www.youtube.com/watch?v=abc" << true;
        QTest::newRow("bare host") << "https://youtube.com/watch?v=abc" << true;
        QTest::newRow("mobile") << "https://m.youtube.com/watch?v=abc" << true;
        QTest::newRow("music") << "https://music.youtube.com/playlist?list=OLAK" << true;
        QTest::newRow("short") << "https://youtu.be/abc" << true;
        QTest::newRow("http") << "http://youtu.be/abc" << true;
        QTest::newRow("capital host") << "https://WWW.YouTube.COM/watch?v=abc" << true;
        QTest::newRow("capital scheme") << "HTTPS://youtu.be/abc" << true;
        QTest::newRow("no scheme") << "youtube.com/watch?v=abc" << false;
        QTest::newRow("other host") << "https://vimeo.com/123" << false;
        QTest::newRow("look-alike host") << "https://youtube.com.example.org/watch" << false;
        QTest::newRow("subdomain") << "https://gaming.youtube.com/watch" << false;
        QTest::newRow("ftp") << "ftp://youtube.com/x" << false;
        QTest::newRow("file") << "file://youtube.com/etc/passwd" << false;
        QTest::newRow("javascript") << "javascript://youtube.com/%0Aalert(1)" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("loopback") << "http://127.0.0.1:8080/list.html" << false;
        QTest::newRow("option-looking") << "--exec=rm" << false;
    }
    void acceptedLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        // Only whether a value came back is checked, so the returned link itself is not compared
        // here.
        QCOMPARE(acceptedLink(link).has_value(), accepted);
    }

    // A link counts as a playlist when it has a list parameter with a non-empty value, or a path
    // containing "playlist" in any case. A bare list key or an empty list= does not count, and a
    // youtu.be link with neither is a single video.
    void playlistFlag_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("playlist");
        QTest::newRow("video") << "https://www.youtube.com/watch?v=abc" << false;
        QTest::newRow("video in playlist") << "https://www.youtube.com/watch?v=abc&list=PL123" << true;
        QTest::newRow("empty list value") << "https://www.youtube.com/watch?v=abc&list=" << false;
        QTest::newRow("list without value") << "https://www.youtube.com/watch?v=abc&list" << false;
        QTest::newRow("playlist path") << "https://music.youtube.com/playlist?x=1" << true;
        QTest::newRow("Playlist path any case") << "https://www.youtube.com/MyPlayList" << true;
        QTest::newRow("short link") << "https://youtu.be/abc" << false;
    }
    void playlistFlag()
    {
        QFETCH(QString, link);
        QFETCH(bool, playlist);
        QCOMPARE(isPlaylistLink(link), playlist);
    }

    void playlistNameQuery()
    {
        // --flat-playlist with --playlist-end 1 limits the listing to one flat entry, and the
        // print template falls back to "Playlist" when there is no title; the link goes last.
        QCOMPARE(playlistNameArguments("L", false),
                 (QStringList{"--flat-playlist", "--playlist-end", "1", "--no-warnings", "--print",
                              "%(playlist_title|Playlist)s", "L"}));
        // With the second argument true, the print template at index 5 gains a tab and an artist
        // field that falls back to "Unknown Artist"; the other arguments are pinned only in the
        // false form.
        QCOMPARE(playlistNameArguments("L", true).at(5),
                 QStringLiteral("%(playlist_title|Playlist)s\t%(artist,creator|Unknown Artist)s"));

        // Empty output still yields the title "Playlist" and an empty artist, and a WARNING line
        // and trailing blank lines do not end up as the title. A tab splits title from artist, and
        // any third field is dropped, so "A\tB\tC" gives artist "B".
        QCOMPARE(parsePlaylistName("").title, QStringLiteral("Playlist"));
        QCOMPARE(parsePlaylistName("").artist, QString());
        QCOMPARE(parsePlaylistName("WARNING: x\nMy Mix\n\n").title, QStringLiteral("My Mix"));
        const PlaylistName two = parsePlaylistName("Album\tThe Band");
        QCOMPARE(two.title, QStringLiteral("Album"));
        QCOMPARE(two.artist, QStringLiteral("The Band"));
        QCOMPARE(parsePlaylistName("A\tB\tC").artist, QStringLiteral("B"));
    }

    void downloadCommandLineYouTube()
    {
        // For a plain YouTube link with the second argument false, the whole argument list is
        // pinned in order, so any added, dropped or reordered option fails here.
        const QStringList args = downloadArguments("https://youtu.be/abc", false);
        // Index 15 holds a rule that, when the uploader reads Music in any case, splits a title of
        // the form artist - title - album into those three fields. The TUNELARCH_START,
        // TUNELARCH_PROGRESS and TUNELARCH_FILE print lines are the tab-separated markers the
        // output readers parse. The last two rules feed the output name, cut to 60 and 150 bytes.
        const QStringList expected = {
            "--ignore-errors", "--no-overwrites", "--windows-filenames", "--yes-playlist", "--playlist-end", "100",
            "--format", "bestaudio/best", "--extract-audio", "--audio-format", "mp3", "--audio-quality", "0",
            "--embed-metadata",
            "--parse-metadata", "%(uploader)s|%(title)s:(?i:Music)\\|(?P<artist>.+?) - (?P<title>.+?) - (?P<album>.+)",
            "--parse-metadata", "webpage_url:%(meta_comment)s",
            "--embed-thumbnail", "--convert-thumbnails", "jpg",
            "--progress", "--newline",
            "--print",
            "before_dl:TUNELARCH_START:%(id)s\t%(track,title)s\t%(playlist_index)s\t%(n_entries)s\t"
            "%(artist,creator,uploader)s\t%(album,playlist_title)s",
            "--progress-template",
            "download:TUNELARCH_PROGRESS:%(info.id)s\t%(progress._percent_str)s\t%(progress._eta_str)s\t"
            "%(progress._speed_str)s",
            "--print", "after_move:TUNELARCH_FILE:%(id)s\t%(filepath)s",
            "--parse-metadata", "%(artist,creator,uploader|Unknown Artist)S:(?P<tunelarch_artist>.+)",
            "--parse-metadata", "%(track,title)S:(?P<tunelarch_title>.+)",
            "--output", "%(tunelarch_artist|Unknown Artist).60B - %(tunelarch_title).150B.%(ext)s",
            "https://youtu.be/abc",
        };
        QCOMPARE(args, expected);
        // 36 entries means 35 options and values plus the link last. The rule checks confirm the
        // C++ "\\|" leaves one backslash, so the regex sees an escaped bar, and that no tab is in
        // it; no --progress-delta option is passed.
        QCOMPARE(args.size(), 36);
        const QString rule = args.at(15);
        QCOMPARE(rule.size(), 83);
        QCOMPARE(rule.count(u'\\'), 1);
        QVERIFY(!rule.contains(u'\t'));
        QVERIFY(!args.contains("--progress-delta"));
    }

    void downloadCommandLineYouTubeMusic()
    {
        // The Music form drops the two-argument Music-uploader rule, so 36 becomes 34 and
        // --parse-metadata falls from 4 to 3. Its artist fallback omits uploader, and that rule's
        // value sits three places before --output (index 28 when --output is at 31).
        const QStringList args = downloadArguments("https://music.youtube.com/playlist?list=X", true);
        QCOMPARE(args.size(), 34);
        QCOMPARE(args.count("--parse-metadata"), 3);
        QCOMPARE(args.at(args.indexOf("--output") - 3),
                 QStringLiteral("%(artist,creator|Unknown Artist)S:(?P<tunelarch_artist>.+)"));
        QCOMPARE(args.at(args.indexOf("--output") + 1),
                 QStringLiteral("%(tunelarch_artist|Unknown Artist).60B - %(tunelarch_title).150B.%(ext)s"));
        QCOMPARE(args.last(), QStringLiteral("https://music.youtube.com/playlist?list=X"));
    }

    // No folder reaches yt-dlp: the template names a file only, and nothing in
    // it is expanded as a path ("~", "$NAME").
    void outputTemplateNamesAFileOnly()
    {
        const QString name = outputTemplate();
        QVERIFY(!name.contains(u'/'));
        QVERIFY(!name.startsWith(u'~'));
        QVERIFY(!name.contains(u'$'));
    }

    void harvest()
    {
        // Only files named in TUNELARCH_FILE lines that exist directly in the target and end in
        // .mp3 in any case are kept, once each and in line order. The duplicate, ./ and relative
        // spellings and the indented line add no second A. The webm, the missing file, both routes
        // to outside.mp3, the subfolder file and the line with no tab are all dropped.
        QTemporaryDir dir;
        const QString target = dir.filePath("Mix");
        touch(target + "/A - One.mp3");
        touch(target + "/B - Two.MP3");
        // A tab inside the file name survives, so only the first tab after the id separates it
        // from the path.
        touch(target + "/tab\there.mp3");
        touch(target + "/C - Three.webm");
        touch(target + "/sub/D - Four.mp3");
        touch(dir.filePath("outside.mp3"));
        const QString output = QStringList{
            "TUNELARCH_START:1\tOne",
            "TUNELARCH_FILE:1\t" + target + "/A - One.mp3",
            "TUNELARCH_FILE:1\t" + target + "/./A - One.mp3", // the same file again
            "TUNELARCH_FILE:1\tA - One.mp3",                   // and relative to the target
            "TUNELARCH_FILE:2\t" + target + "/B - Two.MP3",
            "TUNELARCH_FILE:3\t" + target + "/C - Three.webm",
            "TUNELARCH_FILE:4\t" + target + "/missing.mp3",
            "TUNELARCH_FILE:5\t" + target + "/tab\there.mp3",
            "TUNELARCH_FILE:6\t" + target + "/../outside.mp3", // printed through a crafted title
            "TUNELARCH_FILE:7\t" + dir.filePath("outside.mp3"),
            "TUNELARCH_FILE:8\t" + target + "/sub/D - Four.mp3", // yt-dlp writes no subfolder
            "TUNELARCH_FILE:onlyone",
            "  TUNELARCH_FILE:9\t" + target + "/A - One.mp3",
        }.join("\n");
        const QList<QUrl> files = harvestedMP3Files(output, target);
        QCOMPARE(files, (QList<QUrl>{QUrl::fromLocalFile(target + "/A - One.mp3"),
                                     QUrl::fromLocalFile(target + "/B - Two.MP3"),
                                     QUrl::fromLocalFile(target + "/tab\there.mp3")}));
        // a sibling folder whose name starts like the target is outside too
        touch(dir.filePath("Mix2/x.mp3"));
        // Mix2 begins with the characters of Mix, so a plain string-prefix test would let it
        // through; the empty result shows the folder boundary is respected.
        QVERIFY(harvestedMP3Files("TUNELARCH_FILE:1\t" + dir.filePath("Mix2/x.mp3"), target).isEmpty());
    }

    // yt-dlp reports its working folder as the system resolves it: through a
    // symbolic link, the files are still found, in the spelling the app shows,
    // and the marker lines the rows read say the same.
    void harvestThroughSymbolicLink()
    {
        // The printed path is the canonical one through disk, while the app's target is spelled
        // through Link. Both the harvested URLs and the rewritten marker line must come back in
        // the Link spelling; the folder name keeps its spaces and bar.
        QTemporaryDir dir;
        const QString real = dir.filePath("disk/Music | YT");
        touch(real + "/A - One.mp3");
        QVERIFY(QFile::link(dir.filePath("disk"), dir.filePath("Link")));
        const QString shown = dir.filePath("Link/Music | YT");
        const QString line = "TUNELARCH_FILE:1\t" + QFileInfo(real).canonicalFilePath() + "/A - One.mp3";
        QCOMPARE(harvestedMP3Files(line, shown), (QList<QUrl>{QUrl::fromLocalFile(shown + "/A - One.mp3")}));
        QCOMPARE(lineInTargetFolder(line, shown), "TUNELARCH_FILE:1\t" + shown + "/A - One.mp3");
        // other lines, and files elsewhere, pass unchanged
        const QString elsewhere = "TUNELARCH_FILE:1\t" + dir.filePath("disk/A.mp3");
        QCOMPARE(lineInTargetFolder(elsewhere, shown), elsewhere);
        QCOMPARE(lineInTargetFolder("TUNELARCH_START:1\tOne", shown), QStringLiteral("TUNELARCH_START:1\tOne"));
    }

    // Through a link to a folder whose name is not UTF-8 text: yt-dlp reads
    // the bytes that are no text as stand-ins of their own and prints the
    // folder without them (what Python's "ignore" makes of them); the files
    // are still found, in the link's spelling.
    void harvestThroughALinkToAFolderThatIsNotText_data()
    {
        QTest::addColumn<QByteArray>("name");    // the real folder's name
        QTest::addColumn<QByteArray>("printed"); // as yt-dlp prints it
        QTest::newRow("a Latin-1 letter") << QByteArray("Caf\xe9") << QByteArray("Caf");
        QTest::newRow("a sequence cut short") << QByteArray("x\xe2\x82y") << QByteArray("xy");
        QTest::newRow("a surrogate") << QByteArray("s\xed\xa0\x80t") << QByteArray("st");
        QTest::newRow("an overlong slash") << QByteArray("o\xc0\xafp") << QByteArray("op");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80z") << QByteArray("z");
        QTest::newRow("text around it kept") << QByteArray("\xef\xbf\xbd \xf0\x9f\x8e\xb5 \xe9")
                                             << QByteArray("\xef\xbf\xbd \xf0\x9f\x8e\xb5 ");
    }

    void harvestThroughALinkToAFolderThatIsNotText()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, printed);
        QTemporaryDir dir;
        // The folder is made with mkdir and the file with fopen on the raw bytes, so the names on
        // disk are exactly these bytes; the symbolic link Music then gives the app a text path to
        // them.
        const QByteArray real = QFile::encodeName(dir.path()) + '/' + name;
        QVERIFY(::mkdir(real.constData(), 0755) == 0);
        const QByteArray file = real + "/A - One.mp3";
        FILE *f = std::fopen(file.constData(), "w");
        QVERIFY(f && std::fputs("x", f) >= 0 && std::fclose(f) == 0);
        // Declared after both exist, the guard removes the file and then the folder through the
        // same byte paths when the function returns, also after a failed check further down.
        const auto remove = qScopeGuard([&] {
            ::unlink(file.constData());
            ::rmdir(real.constData());
        });
        QVERIFY(::symlink(real.constData(), QFile::encodeName(dir.filePath("Music")).constData()) == 0);
        const QString shown = dir.filePath("Music");
        // The line is built as yt-dlp would print it: the temporary folder, then the printed form
        // of the name, in which the bytes that are not text are gone.
        const QString line = "TUNELARCH_FILE:1\t" + dir.path() + '/' + QString::fromUtf8(printed) + "/A - One.mp3";
        QCOMPARE(harvestedMP3Files(line, shown), (QList<QUrl>{QUrl::fromLocalFile(shown + "/A - One.mp3")}));
        QCOMPARE(lineInTargetFolder(line, shown), "TUNELARCH_FILE:1\t" + shown + "/A - One.mp3");
        // A folder elsewhere that yt-dlp would print so is still elsewhere.
        const QString other = "TUNELARCH_FILE:1\t" + dir.path() + "/Other/" + QString::fromUtf8(printed) + "/A - One.mp3";
        QVERIFY(harvestedMP3Files(other, shown).isEmpty());
    }

    void failureText()
    {
        // Output with no ERROR line gives the generic sentence. Otherwise the later of the two
        // ERROR lines comes back whole, leading spaces included, rather than the first one or the
        // line after it.
        QCOMPARE(noMP3Message("[generic] x\nplain"),
                 QStringLiteral("The audio download finished without producing an MP3 file."));
        QCOMPARE(noMP3Message("ERROR: first\nx\n  ERROR: [generic] second: HTTP Error 404: Not Found\nlast"),
                 QStringLiteral("  ERROR: [generic] second: HTTP Error 404: Not Found"));
    }

    // One saved file alone reads "Finished MP3" and more reads "N finished MP3s". Any skipped
    // count switches to "Saved N MP3s" with item or items by count. With both review and skipped
    // counts only the skipped note appears, and only that row carries the music-mode prefix, not
    // the review row.
    void summaryTexts_data()
    {
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<qint64>("review");
        QTest::addColumn<qint64>("skipped");
        QTest::addColumn<bool>("music");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1LL << 0LL << 0LL << false << "Finished MP3 saved to Mix.";
        QTest::newRow("two") << 2LL << 0LL << 0LL << false << "2 finished MP3s saved to Mix.";
        QTest::newRow("one skipped") << 1LL << 0LL << 1LL << false
                                     << "Saved 1 MP3s; 1 playlist item was unavailable or skipped.";
        QTest::newRow("two skipped, music") << 3LL << 1LL << 2LL << true
                                            << "YouTube Music audio mode: Saved 3 MP3s; 2 playlist items were "
                                               "unavailable or skipped.";
        QTest::newRow("review") << 1LL << 1LL << 0LL << true << "Saved 1 MP3s; 1 still need review in Find album art.";
    }
    void summaryTexts()
    {
        QFETCH(qint64, saved);
        QFETCH(qint64, review);
        QFETCH(qint64, skipped);
        QFETCH(bool, music);
        // QTEST compares the result with the row's "text" column, with the folder name Mix passed
        // directly.
        QTEST(summary(saved, review, skipped, music, "Mix"), "text");
    }
};

// Builds a main that runs the tests under a QCoreApplication, so no display is needed; the moc
// include supplies the meta-object code through which the private slots are found as test
// functions.
QTEST_GUILESS_MAIN(DownloadCommandTest)
#include "tst_downloadcommand.moc"
