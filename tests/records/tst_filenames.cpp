/*
 * Checks the name-building helpers in ArtworkService: making file and folder names safe,
 * suggesting and constructing file names from artist, title and album, naming playlist folders,
 * formatting durations, and cleaning video-style titles. Each data slot pairs inputs with the
 * exact expected string, and the matching slot calls one function and compares. safeFilename also
 * checks two properties of every result: it fits in 255 UTF-8 bytes and holds no control
 * character.
 */
#include <QtTest>

#include "records/FileNames.h"
#include "records/Text.h"

// Builds strings from UTF-8 literals so that non-ASCII test input arrives exactly as written.
static QString u8(const char *s) { return QString::fromUtf8(s); }

class FileNamesTest : public QObject
{
    Q_OBJECT
private slots:
    void safeFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        // Surrounding spaces are trimmed and the extension is lower-cased.
        QTest::newRow("extension in capitals, spaces") << " Night Drive.MP3 " << "Night Drive.mp3";
        // Slash, colon and backslash each become a spaced dash. With a double slash, each slash is
        // replaced on its own, giving two dashes.
        QTest::newRow("separators") << R"(Rock/Pop: Live\Loud)" << "Rock - Pop - Live - Loud.mp3";
        QTest::newRow("double slash") << "a//b" << "a - - b.mp3";
        // A name that is empty after dots are stripped falls back to "Untitled.mp3".
        QTest::newRow("only dots") << "..." << "Untitled.mp3";
        QTest::newRow("empty") << "" << "Untitled.mp3";
        // Only one trailing ".mp3" is removed before the extension is added back, so the doubled
        // extension survives.
        QTest::newRow("one extension removed, one added") << "Song.mp3.mp3" << "Song.mp3.mp3";
        QTest::newRow("non-breaking and ideographic spaces collapse") << u8("Night\u00a0\u00a0Drive\u3000Home")
                                                                      << "Night Drive Home.mp3";
        QTest::newRow("line breaks") << "Night\nDrive\r\n" << "Night Drive.mp3";
        QTest::newRow("leading dots cannot hide the file") << ".hidden" << "hidden.mp3";
        // The stem is capped at 180 characters before ".mp3" is added.
        QTest::newRow("200 letters") << QString(200, 'a') << QString(180, 'a') + ".mp3";
        // Cutting at 180 would split the combining accent from its letter, so the whole cluster
        // stays and the stem is 181 code units.
        QTest::newRow("accent at the cut stays with its letter")
            << QString(179, 'a') + u8("e\u0301") + "zzz" << QString(179, 'a') + u8("e\u0301") + ".mp3";
        // The emoji is a surrogate pair, and both halves are kept together at the cut.
        QTest::newRow("emoji at the cut") << QString(179, 'a') + u8("😀") + "zzz"
                                          << QString(179, 'a') + u8("😀") + ".mp3";
        // The character cut at 180 ends with a space, and the result shows no trimming after the
        // cut.
        QTest::newRow("cut keeps a trailing space") << QString(179, 'a') + " b" << QString(179, 'a') + " .mp3";
        // 180 CJK characters are 540 bytes: cut to 83 characters (249 bytes) + ".mp3".
        QTest::newRow("CJK title fits in 255 bytes") << QString(180, QChar(0x591C)) << QString(83, QChar(0x591C)) + ".mp3";
        // Each emoji is 4 UTF-8 bytes: 1 + 62 × 4 = 249, plus 4 for ".mp3" gives 253. One more
        // emoji would reach 257, over the limit.
        QTest::newRow("emoji cut by bytes, not split") << u8("a") + QString(u8("😀")).repeated(100)
                                                       << u8("a") + QString(u8("😀")).repeated(62) + ".mp3";
        // Control characters never reach a name; a NUL cannot cut it short.
        QTest::newRow("NUL at the end of a catalogue title")
            << QStringLiteral("Band - Song") + QChar(0) << "Band - Song.mp3";
        // The NUL is removed, so the ".mp3" after it is seen as the extension and is not doubled.
        QTest::newRow("NUL before the extension")
            << QStringLiteral("Band - Song") + QChar(0) + QStringLiteral(".mp3") << "Band - Song.mp3";
        // A control character inside a name becomes a space, and runs of spaces then collapse.
        QTest::newRow("NUL inside") << QStringLiteral("Ba") + QChar(0) + QStringLiteral("nd") << "Ba nd.mp3";
        QTest::newRow("tab in a title") << "Band - Song\tLive" << "Band - Song Live.mp3";
        QTest::newRow("bell, escape and delete")
            << QStringLiteral("A\x07" "B\x1b" "C\x7f" "D") << "A B C D.mp3";
        QTest::newRow("only control characters") << QStringLiteral("\x01\x02\x1f") << "Untitled.mp3";
    }
    void safeFilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        const QString result = ArtworkService::safeFilename(name);
        QCOMPARE(result, safe);
        // Both properties must hold for every row, not only for the exact expected string.
        QVERIFY(result.toUtf8().size() <= 255);
        for (QChar ch : result)
            QVERIFY2(ch.unicode() >= 0x20 && ch.unicode() != 0x7F, qPrintable(result));
    }

    void safeFolderName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        // Upper-case "NA" is rejected in favour of "Playlist", while lower-case "na" passes, so
        // the check is case-sensitive.
        QTest::newRow("NA") << "NA" << "Playlist";
        QTest::newRow("dots") << ".." << "Playlist";
        QTest::newRow("empty") << "" << "Playlist";
        QTest::newRow("separators") << " Road: Trip / Mix " << "Road - Trip - Mix";
        QTest::newRow("lower-case na stays") << "na" << "na";
        // Folder names get no extension handling, so ".mp3" is kept as plain text.
        QTest::newRow("no extension handling") << "Mix.mp3" << "Mix.mp3";
        // Folder names are capped at 120 characters.
        QTest::newRow("130 letters") << QString(130, 'x') << QString(120, 'x');
        // 85 characters of 3 UTF-8 bytes each fill exactly 255 bytes, so the byte limit is
        // inclusive.
        QTest::newRow("CJK name fits in 255 bytes") << QString(120, QChar(0x591C)) << QString(85, QChar(0x591C));
        QTest::newRow("NUL at the end") << QStringLiteral("Road Trip") + QChar(0) << "Road Trip";
        QTest::newRow("control characters inside")
            << QStringLiteral("Road\x01" "Trip\tMix\x7f") << "Road Trip Mix";
        // A name made only of control characters falls back to "Playlist".
        QTest::newRow("only control characters") << QString(QChar(0)) + QChar(0x1f) << "Playlist";
    }
    void safeFolderName()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(ArtworkService::safeFolderName(name), safe);
    }

    void suggestedFilename_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // A featured artist in the artist field moves to the end of the title as "(feat. …)".
        QTest::newRow("featured artist moves to the title") << "Anna Lee feat. Tom Ray" << "Night Drive"
                                                            << "Anna Lee - Night Drive (feat. Tom Ray).mp3";
        // "ft" in the artist is dropped without adding a second credit when the title already
        // carries one.
        QTest::newRow("title already has a featuring") << "Anna Lee ft Tom Ray" << "Night Drive (feat. Tom Ray)"
                                                       << "Anna Lee - Night Drive (feat. Tom Ray).mp3";
        QTest::newRow("no artist") << "" << "Night Drive" << "Night Drive.mp3";
        QTest::newRow("NUL and tab in a catalogue title")
            << "Band" << QStringLiteral("Song") + QChar(0) + QStringLiteral("\tLive") + QChar(0) << "Band - Song Live.mp3";
        // An empty title still leaves the artist followed by a bare dash.
        QTest::newRow("no title") << "Anna Lee" << "" << "Anna Lee -.mp3";
        // A marker with no name after it is left in the artist.
        QTest::newRow("marker at the very end") << "Anna Lee featuring" << "Night Drive"
                                                << "Anna Lee featuring - Night Drive.mp3";
        // No extension is stripped from the title, so ".mp3" appears twice.
        QTest::newRow("title with extension") << "Anna Lee" << "Night Drive.mp3" << "Anna Lee - Night Drive.mp3.mp3";
        QTest::newRow("slash in the artist") << "AC/DC" << "Thunder" << "AC - DC - Thunder.mp3";
        // Non-breaking spaces around the marker are matched like ordinary spaces.
        QTest::newRow("non-breaking space around the marker") << u8("Anna Lee\u00a0ft.\u00a0Tom Ray") << "Night Drive"
                                                              << "Anna Lee - Night Drive (feat. Tom Ray).mp3";
    }
    void suggestedFilename()
    {
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(ArtworkService::suggestedFilename(artist, title), name);
    }

    // The switches column packs four booleans as '0'/'1' in argument order: include artist,
    // include album, include title, clean the title.
    void constructedFilename_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("switches"); // artist album title clean, as 0/1
        QTest::addColumn<QString>("name");
        // A title that repeats the album is written only once.
        QTest::newRow("title repeats the album") << "Anna Lee" << "Night Drive" << "Night Drive" << "1110"
                                                 << "Anna Lee - Night Drive.mp3";
        // A title equal to the artist apart from its accent is dropped.
        QTest::newRow("title repeats the artist with an accent") << "Anna Lee" << u8("Ánna Lee") << "" << "1010"
                                                                 << "Anna Lee.mp3";
        // With the artist off, the album comes before the title.
        QTest::newRow("album before title") << "Anna Lee" << "Night Drive" << "Roads" << "0110"
                                            << "Roads - Night Drive.mp3";
        // This title uses no Latin letters and is dropped, leaving only the artist.
        QTest::newRow("non-Latin title dropped") << "Anna Lee" << u8("夜のドライブ") << "" << "1010"
                                                 << "Anna Lee.mp3";
        // With every part empty, the result falls back to "Untitled.mp3".
        QTest::newRow("all empty") << "" << "" << "" << "1111" << "Untitled.mp3";
        // Cleaning removes the repeated artist prefix and the video label.
        QTest::newRow("cleaned title") << "Anna Lee" << "Anna Lee - Night Drive (Official Video)" << "" << "1011"
                                       << "Anna Lee - Night Drive.mp3";
        // Without cleaning, the title is only trimmed.
        QTest::newRow("uncleaned title") << "Anna Lee" << " Night Drive (Official Video) " << "" << "1010"
                                         << "Anna Lee - Night Drive (Official Video).mp3";
    }
    void constructedFilename()
    {
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(QString, album);
        QFETCH(QString, switches);
        QFETCH(QString, name);
        QCOMPARE(ArtworkService::constructedFilename(artist, title, album, switches[0] == '1', switches[1] == '1',
                                                     switches[2] == '1', switches[3] == '1'),
                 name);
    }

    void playlistFolderName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<bool>("music");
        QTest::addColumn<QString>("folder");
        // With the music flag set, a leading "Album" plus separator is replaced by the artist.
        QTest::newRow("album with artist") << "Album - Coastal Lights" << "Anna Lee" << true
                                           << "Anna Lee - Coastal Lights";
        // "unknown artist" and "NA" are not used as a prefix, so only the album title remains.
        QTest::newRow("unknown artist") << "Album: Coastal Lights" << "unknown artist" << true << "Coastal Lights";
        QTest::newRow("NA artist") << "Album Coastal Lights" << "NA" << true << "Coastal Lights";
        // "Albums" is not the word "Album", so the title stays as it is.
        QTest::newRow("not the word album") << "Albums I Like" << "Anna Lee" << true << "Albums I Like";
        // Without the music flag, the title is used as is.
        QTest::newRow("ordinary YouTube link") << "Album - Coastal Lights" << "Anna Lee" << false
                                               << "Album - Coastal Lights";
        // An em dash counts as a separator, and both title and artist are trimmed.
        QTest::newRow("em dash") << u8(" Album — Coastal Lights ") << " Anna Lee " << true
                                 << "Anna Lee - Coastal Lights";
        QTest::newRow("playlist title made safe") << "Road: Trip" << "" << false << "Road - Trip";
    }
    void playlistFolderName()
    {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(bool, music);
        QFETCH(QString, folder);
        QCOMPARE(ArtworkService::playlistFolderName(title, artist, music), folder);
    }

    void timeString_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Output is minutes:seconds with fractions rounded down.
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("rounded down") << 59.99 << "0:59";
        QTest::newRow("one minute one") << 61.0 << "1:01";
        // 3725.4 seconds is 62 × 60 + 5.4, shown as "62:05" without an hours field.
        QTest::newRow("minutes not wrapped into hours") << 3725.4 << "62:05";
        // Negative, infinite and NaN inputs all give "0:00".
        QTest::newRow("negative") << -1.0 << "0:00";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0:00";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0:00";
    }
    void timeString()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(ArtworkService::timeString(seconds), text);
    }

    void timeStringOfHugeValues()
    {
        // Beyond 64-bit whole seconds the text is still minutes and seconds.
        const QString text = ArtworkService::timeString(1e300);
        QVERIFY(text.contains(':'));
        // 9.3e18 sits just above that largest value.
        QVERIFY(!ArtworkService::timeString(9.3e18).isEmpty());
    }

    void cleanedFilenameTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("cleaned");
        // Removes a leading artist and separator as well as a trailing video label in parentheses.
        QTest::newRow("artist and label") << "Anna Lee - Night Drive (Official Video)" << "Anna Lee" << ""
                                          << "Night Drive";
        // With pipe-separated parts, the parts equal to the artist or the album are dropped.
        QTest::newRow("artist and album parts") << "Night Drive | Anna Lee | Coastal Lights" << "Anna Lee"
                                                << "Coastal Lights" << "Night Drive";
        QTest::newRow("artist without separator") << "Anna Lee Night Drive" << "Anna Lee" << "" << "Night Drive";
        // Artist matching ignores accents, both composed and decomposed.
        QTest::newRow("artist with accent") << u8("Ánna Lee - Night Drive") << "Anna Lee" << "" << "Night Drive";
        QTest::newRow("decomposed accent") << u8("A\u0301nna Lee - Night Drive") << "Anna Lee" << ""
                                           << "Night Drive";
        // The artist is also matched inside words and regardless of case, so every "a" is removed.
        QTest::newRow("artist inside words") << "Banana Split" << "A" << "" << "Bnn Split";
        // A version part after the title is wrapped in parentheses. When the version comes first,
        // it still ends up after the title.
        QTest::newRow("version part") << "Anna Lee - Night Drive - Radio Edit" << "Anna Lee" << ""
                                      << "Night Drive (Radio Edit)";
        QTest::newRow("version first") << "Radio Edit - Night Drive" << "" << "" << "Night Drive (Radio Edit)";
        // An extra that the title already contains is not added again.
        QTest::newRow("extra already contained") << "Night Drive (Radio Edit) - Radio Edit" << "" << ""
                                                 << "Night Drive (Radio Edit)";
        // Only the first extra part is kept, and later ones are dropped.
        QTest::newRow("only the first extra") << "Night Drive - Acoustic Version | Live at Home" << "" << ""
                                              << "Night Drive (Acoustic Version)";
        // When every part is a version, the first serves as the title.
        QTest::newRow("every part a version") << "Remix - Live" << "" << "" << "Remix (Live)";
        // A third part after a bullet is dropped as a channel name.
        QTest::newRow("channel as third part") << u8("Night Drive - Extended Mix • AnnaLeeVEVO") << "" << ""
                                               << "Night Drive (Extended Mix)";
        QTest::newRow("VEVO label") << u8("Night Drive • Anna Lee VEVO") << "" << "" << "Night Drive";
        QTest::newRow("Topic label") << "Night Drive | Anna Lee - Topic" << "" << "" << "Night Drive";
        QTest::newRow("4K Lyrics") << "Night Drive 4K Lyrics" << "" << "" << "Night Drive";
        QTest::newRow("(Lyrics)") << "Night Drive (Lyrics)" << "" << "" << "Night Drive";
        QTest::newRow("extension") << "Night Drive.mp3" << "" << "" << "Night Drive";
        QTest::newRow("underscores") << "_Night Drive_" << "" << "" << "Night Drive";
        // Label words inside square brackets are removed, but the brackets stay with a space
        // between them.
        QTest::newRow("brackets left behind") << "Night Drive [Official Lyric Video]" << "" << "" << "Night Drive [ ]";
        QTest::newRow("HD brackets left behind") << "Anna Lee - Night Drive (Radio Edit) [HD]" << "Anna Lee" << ""
                                                 << "Night Drive (Radio Edit) [ ]";
        // A label phrase that would leave nothing is kept as the whole title.
        QTest::newRow("label name alone") << "The Records" << "" << "" << "The Records";
        QTest::newRow("only a label") << "Official Video" << "" << "" << "Official Video";
        QTest::newRow("spaces only") << "   " << "" << "" << "";
        // Only a dash with spaces around it splits the title into parts.
        QTest::newRow("dash inside a word does not split") << "Night-Drive - Remix" << "" << ""
                                                           << "Night-Drive (Remix)";
        // Non-breaking spaces around a dash count as spaces for splitting.
        QTest::newRow("non-breaking spaces around a dash") << u8("Anna Lee\u00a0-\u00a0Night Drive") << "Anna Lee"
                                                           << "" << "Night Drive";
        QTest::newRow("soundtrack") << "Night Drive - Official Soundtrack" << "" << "" << "Night Drive";
    }
    void cleanedFilenameTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, cleaned);
        QCOMPARE(ArtworkService::cleanedFilenameTitle(title, artist, album), cleaned);
    }
};

QTEST_GUILESS_MAIN(FileNamesTest)
#include "tst_filenames.moc"
