// Every button and menu entry of the album-art screen, pressed through the
// real QML over the real model: the intake panel and its choosers, the
// filter chips and selection row, the batch editor, every control of a card
// (the duplicate row's Trash with its question, checked on disk in the
// test's own Trash), the search buttons and the apply bar. The model's own
// local audit reads real MP3 files made by ffmpeg; the online search runs on
// the fake lookups and image-search controllers of tests/support, the file
// manager and the preview player are fakes too. Each row starts from a
// fresh window over fresh copies of the files.

#include "FakePreviewPlayer.h"
#include "GioTrash.h"
#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "OnlineFakes.h"
#include "QmlWindowTest.h"
#include "RecordingRevealer.h"
#include "ReviewScreenTest.h"
#include "ScreenProbes.h"
#include "TestHome.h"
#include "WorkCaps.h"
#include "model/OnlineWork.h"
#include "model/TunelarchModel.h"

#include <QDir>
#include <QFileDialog>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

using namespace OnlineFakes;

namespace {

// Fixture names. dupB holds dupA's bytes, and pairC and pairD hold those of "Album/Rain
// Study.mp3", so the list can show two separate duplicate pairs.
const QString complete = QStringLiteral("Nils Frahm - Says.mp3");      // tags, cover and name all fine
const QString untitled = QStringLiteral("untitled 01.mp3");            // nothing: needs every tag and art
const QString dupA = QStringLiteral("Dup A.mp3");                      // the same bytes twice:
const QString dupB = QStringLiteral("Dup B.mp3");                      // an exact duplicate pair
const QString pairC = QStringLiteral("Pair C.mp3");                    // and a second one
const QString pairD = QStringLiteral("Pair D.mp3");

// A file with every tag filled and a 500 by 500 picture. Each file built from it sets album
// "Evening Sessions", genre "Ambient" and date 2021.
Mp3Fixtures::Spec tagged(const QString &artist, const QString &title, double seconds = 1)
{
    Mp3Fixtures::Spec spec;
    spec.tags = {{"artist", artist}, {"title", title}, {"album", "Evening Sessions"}, {"album_artist", artist},
                 {"genre", "Ambient"}, {"date", "2021"}};
    spec.seconds = seconds;
    spec.picture = Mp3Fixtures::Picture{500, 500};
    return spec;
}

// Reads the title tag from the probe's JSON. Any missing level yields an empty object and so an
// empty string, never a crash.
QString fileTitle(const QString &path)
{
    return Mp3Fixtures::probe(path).value("format").toObject().value("tags").toObject().value("title").toString();
}

} // namespace

// Declared ahead, so that Press can hold a function that takes the test.
class ReviewButtonsTest;

// One row: what the user presses, and what must follow.
struct Press {
    // The files loaded into the list before the press (none: the empty face).
    QStringList files;
    // Runs after the files are loaded, with the test to press through and check against.
    std::function<void(ReviewButtonsTest &)> run;
};
// Lets Press be a column of QtTest's data table.
Q_DECLARE_METATYPE(Press)

class ReviewButtonsTest : public ReviewScreenTest
{
    Q_OBJECT

public:
    // Built once in initTestCase and only ever copied from, so no row changes what the next row
    // loads.
    QTemporaryDir m_fixtures;
    // Replaced in init for each row, so every row copies its files into an empty folder. It sits
    // beside the test's Trash folder.
    std::unique_ptr<QTemporaryDir> m_work;
    // The fake online world, whose gates can hold a search at a step. Cleanup releases them before
    // the window closes.
    std::shared_ptr<World> m_world;
    // Records every image-search controller the model asks for, with its limit and how often it
    // was shown.
    std::shared_ptr<FakeSearchFactory> m_searches;
    std::unique_ptr<FakePlayers> m_players;
    // The URLs the recording revealer was asked to show, cleared for each row.
    QList<QUrl> m_revealed;

    QString path(const QString &name) const { return m_work->filePath(name); }

    // Copies the row's files into a fresh folder and lets the model take
    // them in and audit them.
    void load(const QStringList &files)
    {
        // QFile::copy refuses to overwrite, so a name listed twice in a row fails here.
        QList<QUrl> urls;
        for (const QString &name : files) {
            QVERIFY(QFile::copy(m_fixtures.filePath(name), path(name)));
            urls << QUrl::fromLocalFile(path(name));
        }
        // With no files the window stays on its empty face and nothing is awaited.
        if (urls.isEmpty())
            return;
        // The spy exists before findArtwork, so the signal cannot be emitted before anyone
        // listens.
        QSignalSpy audited(m_model, &TunelarchModel::localAuditFinished);
        m_model->findArtwork(urls);
        // The audit reads each file with ffprobe.
        QVERIFY(QTest::qWaitFor([&] { return audited.count() >= 1; }, capForToolRuns(int(files.size()))));
        // Exact copies still get a card each; duplicates are flagged, not merged.
        QCOMPARE(cards()->count(), files.size());
        QVERIFY(settle());
    }

    // Holds the online search of a file at its first step, so that it stays running.
    void holdSearch(const QString &name) { m_world->gates.hold(QStringLiteral("read:") + name); }

    // The chooser menu, open under the button that asked for it.
    void expectMenuUnder(const QString &button)
    {
        // Waits for the menu's first item, then requires the menu's top to lie between the
        // button's bottom and 16 pixels below it, and the two to overlap sideways.
        QQuickItem *menu = nullptr;
        QTRY_VERIFY((menu = one(QStringLiteral("chooseFilesItem"))) != nullptr);
        QQuickItem *anchor = one(button);
        QVERIFY(anchor);
        QVERIFY(settle());
        // Both rectangles are mapped into scene coordinates, so items in different parents can be
        // compared.
        const QRectF a = anchor->mapRectToScene(QRectF(0, 0, anchor->width(), anchor->height()));
        const QRectF m = menu->mapRectToScene(QRectF(0, 0, menu->width(), menu->height()));
        QVERIFY2(m.top() >= a.bottom() && m.top() <= a.bottom() + 16,
                 qPrintable(QStringLiteral("menu at %1, button ends at %2").arg(m.top()).arg(a.bottom())));
        QVERIFY2(m.right() > a.left() && m.left() < a.right(), "the menu does not line up with its button");
    }

private slots:
    void initTestCase()
    {
        startCollectingWarnings();
        QDir fixtures(m_fixtures.path());
        QVERIFY(fixtures.mkpath("Mixed") && fixtures.mkpath("Album") && fixtures.mkpath("More"));
        Mp3Fixtures::Spec bare;
        bare.seconds = 40;
        // untitled.mp3 has no tags and no picture and lasts 40 seconds; the playback row relies on
        // that length.
        QVERIFY(Mp3Fixtures::writeMp3s({{fixtures.filePath(complete), tagged("Nils Frahm", "Says")},
                                        {fixtures.filePath(untitled), bare},
                                        {fixtures.filePath(dupA), tagged("Jon Hopkins", "Emerald Rush")},
                                        {fixtures.filePath("Album/Rain Study.mp3"), tagged("Hania Rani", "Rain Study")}}));
        // Copies where only the name differs; "UPPER.MP3" shouts its extension.
        QVERIFY(QFile::copy(fixtures.filePath(dupA), fixtures.filePath(dupB)));
        // pairC and pairD make a second duplicate pair. "Album/Rain Study II.mp3" gives the Album
        // folder two files.
        QVERIFY(QFile::copy(fixtures.filePath("Album/Rain Study.mp3"), fixtures.filePath(pairC)));
        QVERIFY(QFile::copy(fixtures.filePath("Album/Rain Study.mp3"), fixtures.filePath(pairD)));
        QVERIFY(QFile::copy(fixtures.filePath(complete), fixtures.filePath("Mixed/a.mp3")));
        QVERIFY(QFile::copy(fixtures.filePath(untitled), fixtures.filePath("Mixed/b.mp3")));
        QVERIFY(QFile::copy(fixtures.filePath(dupA), fixtures.filePath("Mixed/UPPER.MP3")));
        QVERIFY(QFile::copy(fixtures.filePath("Album/Rain Study.mp3"), fixtures.filePath("Album/Rain Study II.mp3")));
        QVERIFY(QFile::copy(fixtures.filePath(untitled), fixtures.filePath("More/c.mp3")));
        // A file that is not an MP3 in the Mixed folder, which the files dialog must leave out.
        QVERIFY(Mp3Fixtures::writeGarbage(fixtures.filePath("Mixed/notes.txt")));
    }

    void init()
    {
        // Settings written by one row's presses are cleared, so every row starts from the
        // defaults.
        QSettings().clear();
        forgetWarnings();
        m_work = std::make_unique<QTemporaryDir>(TestHome::trashFolder() + QStringLiteral("/../work-XXXXXX"));
        QVERIFY(m_work->isValid());
        m_revealed.clear();
    }

    // Gates are released first so held searches can finish. The online pool is drained after the
    // window closes and before the fake world and players go, so no job outlives what it uses.
    // Warnings are checked last.
    void cleanup()
    {
        if (m_world)
            m_world->gates.releaseAll();
        closeWindow();
        onlineThreadPool()->waitForDone();
        m_players.reset();
        m_world.reset();
        m_searches.reset();
        ScreenProbes::expectNoWarnings(takeWarnings());
    }

public:
    // The rows of one part of the screen.
    void addRows(const QString &part)
    {
        // Every part has the single Press column. The part name decides which rows are added, so
        // each test function gets only its own.
        QTest::addColumn<Press>("press");
        // A complete file, an untitled one and the exact duplicate pair, used by most filter and
        // search rows.
        const QStringList four{complete, untitled, dupA, dupB};

        // ---- The intake panel and its choosers ----------------------------------
        if (part == "intake") {
        // Mixed holds a.mp3, b.mp3, UPPER.MP3 and notes.txt. Ctrl+A must select exactly three and
        // open three cards, so the extension is matched without case and the text file is left
        // out.
        QTest::newRow("Choose MP3s or a folder, MP3 files…") << Press{{}, [](ReviewButtonsTest &t) {
            t.press("chooseArtworkButton");
            t.expectMenuUnder("chooseArtworkButton");
            t.press("chooseFilesItem");
            QPointer<QFileDialog> dialog = ScreenProbes::openFileDialog("reviewFilesDialog");
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose MP3 files or folders to update"));
            ScreenProbes::goTo(dialog, t.m_fixtures.filePath("Mixed"));
            // ".MP3" in capitals is shown; a text file is not.
            const QStringList names = ScreenProbes::shownNames(dialog, 3);
            QVERIFY2(names.contains("UPPER.MP3") && names.contains("a.mp3") && !names.contains("notes.txt"),
                     qPrintable(names.join(", ")));
            // Ctrl+A takes every file at once.
            QAbstractItemView *view = ScreenProbes::fileList(dialog);
            view->setFocus();
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            QTRY_COMPARE_WITH_TIMEOUT(dialog->selectedFiles().size(), 3, ScreenProbes::dialogCap);
            ScreenProbes::pressDialogButton(dialog, "Open");
            QTRY_COMPARE_WITH_TIMEOUT(t.cards()->count(), 3, capForToolRuns(0)); // read in from disk
            QVERIFY(t.card("UPPER.MP3") && t.card("a.mp3") && t.card("b.mp3"));
        }};
        // Starts with one card. Album adds two files and More adds one, so the list ends at four
        // cards.
        QTest::newRow("Add MP3s or folder…, Folders…") << Press{{complete}, [](ReviewButtonsTest &t) {
            t.press("addArtworkButton");
            t.expectMenuUnder("addArtworkButton");
            t.press("chooseFoldersItem");
            QPointer<QFileDialog> dialog = ScreenProbes::openFileDialog("reviewFoldersDialog");
            QVERIFY(dialog);
            ScreenProbes::goTo(dialog, t.m_fixtures.path());
            ScreenProbes::shownNames(dialog, 3);
            // Two folders at once: a click, then a Ctrl-click.
            QAbstractItemView *view = ScreenProbes::fileList(dialog);
            const QModelIndex album = ScreenProbes::shownIndex(dialog, "Album");
            const QModelIndex more = ScreenProbes::shownIndex(dialog, "More");
            QVERIFY(album.isValid() && more.isValid());
            // The second click holds Ctrl, so it adds More to the selection instead of replacing
            // Album.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(album).center());
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, view->visualRect(more).center());
            QTRY_COMPARE_WITH_TIMEOUT(dialog->selectedFiles().size(), 2, ScreenProbes::dialogCap);
            ScreenProbes::pressDialogButton(dialog, "Choose");
            QTRY_COMPARE_WITH_TIMEOUT(t.cards()->count(), 4, capForToolRuns(0)); // read in from disk
            QVERIFY(t.card("Rain Study.mp3") && t.card("Rain Study II.mp3") && t.card("c.mp3"));
        }};
        QTest::newRow("Folders…, Choose inside a folder of MP3s") << Press{{}, [](ReviewButtonsTest &t) {
            t.press("chooseArtworkButton");
            t.press("chooseFoldersItem");
            QPointer<QFileDialog> dialog = ScreenProbes::openFileDialog("reviewFoldersDialog");
            QVERIFY(dialog);
            ScreenProbes::goTo(dialog, t.m_fixtures.filePath("Album"));
            // Nothing selected: "Choose" takes the folder shown.
            ScreenProbes::pressDialogButton(dialog, "Choose");
            QTRY_COMPARE_WITH_TIMEOUT(t.cards()->count(), 2, capForToolRuns(0)); // read in from disk
            QVERIFY(t.card("Rain Study.mp3") && t.card("Rain Study II.mp3"));
        }};
        // Escape closes the menu without opening any dialog.
        QTest::newRow("chooser menu, Escape") << Press{{}, [](ReviewButtonsTest &t) {
            t.press("chooseArtworkButton");
            QTRY_VERIFY(t.one("chooseFilesItem"));
            QTest::keyClick(t.m_window, Qt::Key_Escape);
            QTRY_VERIFY(!t.one("chooseFilesItem"));
            QVERIFY(!QApplication::activeModalWidget());
        }};
        QTest::newRow("Stop, then Resume") << Press{{untitled}, [](ReviewButtonsTest &t) {
            // Holding the search keeps it running, so Stop has something to stop and the card ends
            // in the stopped state.
            t.holdSearch(untitled);
            t.press("searchCardButton", untitled);
            QVERIFY(t.m_model->artworkSearchActive());
            t.press("stopButton");
            QVERIFY(t.m_model->processingStopped());
            QVERIFY(t.m_model->status().startsWith("Processing stopped. "));
            QCOMPARE(t.card(untitled)->lookupState, ArtworkLookupState::stopped);
            QVERIFY(!t.one("stopButton"));
            t.press("resumeButton");
            QVERIFY(!t.m_model->processingStopped());
            // The resumed search starts at once; its text replaces the resume text.
            QCOMPARE(t.m_model->status(), QStringLiteral("Searching 1 file now · 0 waiting…"));
            QVERIFY(t.m_model->isSearching(t.card(untitled)->id.toString(QUuid::WithoutBraces)));
        }};
        // The choose button comes back, which means the empty face is shown again.
        QTest::newRow("Clear batch") << Press{{complete, untitled}, [](ReviewButtonsTest &t) {
            t.press("clearBatchButton");
            QCOMPARE(t.cards()->count(), 0);
            QCOMPARE(t.m_model->status(), QStringLiteral("Artwork batch cleared. Ready for new files."));
            QVERIFY(t.one("chooseArtworkButton"));
        }};
        }

        // ---- The filter chips, the selection and search rows ------------------------
        if (part == "controls") {
        for (const QString chip : {"All", "Needs attention", "Missing metadata", "Artwork", "Filenames", "Duplicates",
                                   "Long tracks", "Complete"})
            QTest::addRow("filter chip %s", qPrintable(chip)) << Press{four, [chip](ReviewButtonsTest &t) {
                // For "All", the Duplicates chip is pressed first, so that pressing All is a real
                // change. The shown count must equal the model's own filter applied to every card.
                if (chip == "All")
                    t.pressChip("Duplicates");
                t.pressChip(chip);
                QCOMPARE(t.m_model->batchFilterText(), chip);
                int matching = 0;
                for (const ArtworkCandidate &c : t.cards()->cards())
                    matching += t.m_model->matchesCurrentFilter(c) ? 1 : 0;
                QTRY_COMPARE(t.list()->property("count").toInt(), matching);
            }};
        QTest::newRow("Refresh filter") << Press{four, [](ReviewButtonsTest &t) {
            t.pressChip("Duplicates");
            QCOMPARE(int(t.shown("reviewCard").size()), 2);
            // The filter is not run again when a card changes, so the list keeps its two cards
            // until Refresh is pressed. After it, one track remains.
            t.press("keepBothButton", dupA); // it leaves the duplicates once refreshed
            QCOMPARE(int(t.shown("reviewCard").size()), 2); // the list stays fixed
            t.press("refreshFilterButton");
            QCOMPARE(t.m_model->status(), QStringLiteral("Refreshed the duplicates list. 1 track remains."));
            QTRY_COMPARE(int(t.shown("reviewCard").size()), 1);
        }};
        QTest::newRow("Select all tracks, Deselect all tracks") << Press{four, [](ReviewButtonsTest &t) {
            QCOMPARE(text(t.one("selectAllButton")->property("contentItem").value<QQuickItem *>()->childItems().first()),
                     QStringLiteral("Select all tracks (4)"));
            // The same button selects all, then deselects all when pressed again.
            t.press("selectAllButton");
            QCOMPARE(t.m_model->batchSelectedCount(), 4);
            QCOMPARE(t.m_model->status(), QStringLiteral("Selected all 4 tracks for batch editing."));
            t.press("selectAllButton");
            QCOMPARE(t.m_model->batchSelectedCount(), 0);
            QCOMPARE(t.m_model->status(), QStringLiteral("Deselected all tracks."));
        }};
        QTest::newRow("Select filtered") << Press{four, [](ReviewButtonsTest &t) {
            t.pressChip("Duplicates");
            QCOMPARE(t.text(t.one("selectFilteredButton")), QStringLiteral("Select filtered (2)"));
            t.press("selectFilteredButton");
            QCOMPARE(t.m_model->batchSelectedCount(), 2);
            // Only the two cards the Duplicates filter shows are selected; the complete file is
            // not.
            QVERIFY(t.card(dupA)->batchSelected && t.card(dupB)->batchSelected && !t.card(complete)->batchSelected);
            QCOMPARE(t.m_model->status(), QStringLiteral("Selected 2 tracks for batch editing."));
        }};
        QTest::newRow("Batch edit metadata") << Press{{complete}, [](ReviewButtonsTest &t) {
            t.press("batchEditorButton");
            QVERIFY(t.m_window->property("batchEditorExpanded").toBool());
            QVERIFY(t.one("batchMetadataEditor"));
            t.press("batchEditorButton");
            QVERIFY(!t.m_window->property("batchEditorExpanded").toBool());
            QVERIFY(!t.one("batchMetadataEditor"));
        }};
        QTest::newRow("Search all issues") << Press{four, [](ReviewButtonsTest &t) {
            for (const QString &name : {untitled, dupA, dupB})
                t.holdSearch(name);
            // Only the three files with something to fix are searched; the complete file is not.
            // All three are held, so none has finished when the status is read.
            t.press("searchAllButton");
            QCOMPARE(t.m_model->status(), QStringLiteral("Searching 3 files now · 0 waiting…"));
            QVERIFY(!t.m_model->isSearching(t.card(complete)->id.toString(QUuid::WithoutBraces)));
            QVERIFY(t.m_model->isSearching(t.card(untitled)->id.toString(QUuid::WithoutBraces)));
        }};
        QTest::newRow("Search all filtered files") << Press{four, [](ReviewButtonsTest &t) {
            t.holdSearch(untitled);
            t.pressChip("Missing metadata");
            // Only untitled.mp3 lacks metadata, so the filter shows one file and the search starts
            // only for it.
            QCOMPARE(t.text(t.one("searchFilteredButton")), QStringLiteral("Search all 1 filtered file"));
            t.press("searchFilteredButton");
            QCOMPARE(t.m_model->status(), QStringLiteral("Searching 1 file now · 0 waiting…"));
            QVERIFY(!t.m_model->isSearching(t.card(dupA)->id.toString(QUuid::WithoutBraces)));
        }};
        QTest::newRow("Hide complete") << Press{{complete, untitled}, [](ReviewButtonsTest &t) {
            t.press("hideCompleteButton");
            QCOMPARE(t.m_model->status(), QStringLiteral("Removed 1 complete file from this working list."));
            QVERIFY(!t.card(complete));
            QVERIFY(t.card(untitled));
        }};

        }

        // ---- The batch editor -----------------------------------------------------
        if (part == "editor") {
        QTest::newRow("batch fields: toggle, type, Apply selected fields, Clear fields") << Press{{complete, untitled}, [](ReviewButtonsTest &t) {
            // Only untitled.mp3 is selected, so the staged genre reaches it alone, and the
            // complete file keeps "Ambient" from its tags.
            t.press("selectCardButton", untitled);
            t.press("batchEditorButton");
            const QList<QQuickItem *> toggles = t.shown("batchFieldToggle");
            QCOMPARE(toggles.size(), 6);
            // The editor can open partly out of sight; the toggle is scrolled into view before it
            // is clicked.
            t.bringIntoView(toggles[4]);
            t.click(toggles[4]); // GENRE
            QVERIFY(t.m_model->batchGenreEnabled());
            QQuickItem *genre = t.shown("batchFieldValue")[4];
            QVERIFY(genre->isEnabled());
            t.click(genre);
            t.typeText("Neoclassical");
            QCOMPARE(t.m_model->batchGenre(), QStringLiteral("Neoclassical"));
            t.press("applyBatchFieldsButton");
            QCOMPARE(t.card(untitled)->genre, QStringLiteral("Neoclassical"));
            QCOMPARE(t.card(complete)->genre, QStringLiteral("Ambient"));
            QCOMPARE(t.m_model->status(),
                     QStringLiteral("Batch metadata staged for 1 track. Review the cards, then press Apply changes to write the files."));
            // Clear fields turns the toggle off and empties the typed value.
            t.press("clearFieldsButton");
            QVERIFY(!t.m_model->batchGenreEnabled());
            QCOMPARE(t.m_model->batchGenre(), QString());
        }};
        // Each row gives a preset and the artist, album and title toggles it must leave on.
        const QList<std::tuple<QString, bool, bool, bool>> presets{
            {"presetArtistTitle", true, false, true}, {"presetTitleOnly", false, false, true},
            {"presetAlbumTitle", false, true, true}, {"presetAll", true, true, true}};
        for (const auto &[preset, artist, album, title] : presets)
            QTest::addRow("filename preset %s", qPrintable(preset)) << Press{{complete}, [=](ReviewButtonsTest &t) {
                t.press("batchEditorButton");
                // Artist and title without album is where Reset filename leaves the toggles.
                // Another preset is pressed first, so this row sees a change.
                if (preset == "presetArtistTitle")
                    t.press("presetTitleOnly");
                t.press(preset);
                QCOMPARE(t.m_model->batchFilenameArtistEnabled(), artist);
                QCOMPARE(t.m_model->batchFilenameAlbumEnabled(), album);
                QCOMPARE(t.m_model->batchFilenameTitleEnabled(), title);
            }};
        QTest::newRow("filename toggles, Reset filename, Stage filenames") << Press{{complete, dupA}, [](ReviewButtonsTest &t) {
            t.press("selectCardButton", dupA);
            t.press("batchEditorButton");
            t.press("filenameAlbumToggle");
            QVERIFY(t.m_model->batchFilenameAlbumEnabled());
            t.press("filenameArtistToggle");
            QVERIFY(!t.m_model->batchFilenameArtistEnabled());
            t.press("updateTitleTagToggle");
            QVERIFY(!t.m_model->batchFilenameUpdateTitleTag());
            t.press("cleanTitleToggle");
            QVERIFY(!t.m_model->batchFilenameCleanTitle());
            // With title cleaning off, updating the title tag is disabled.
            QVERIFY(!t.one("updateTitleTagToggle")->isEnabled());
            t.press("filenameTitleToggle");
            QVERIFY(!t.m_model->batchFilenameTitleEnabled());
            t.press("resetFilenameButton");
            // Reset leaves artist and title on, album off and title cleaning on. Album is then
            // turned on, so the staged name runs artist, album, title.
            QVERIFY(t.m_model->batchFilenameArtistEnabled() && t.m_model->batchFilenameTitleEnabled()
                    && !t.m_model->batchFilenameAlbumEnabled() && t.m_model->batchFilenameCleanTitle());
            t.press("filenameAlbumToggle");
            t.press("stageFilenamesButton");
            QCOMPARE(t.card(dupA)->filenameChoice, FilenameChoice::custom);
            QCOMPARE(t.card(dupA)->customName, QStringLiteral("Jon Hopkins - Evening Sessions - Emerald Rush.mp3"));
            QCOMPARE(t.m_model->status(),
                     QStringLiteral("Filenames staged for 1 track. Review the previews, then press Apply changes to rename the files."));
        }};

        }

        // ---- A card ---------------------------------------------------------------
        if (part == "card") {
        QTest::newRow("cover navigator") << Press{{untitled}, [](ReviewButtonsTest &t) {
            const ArtworkCandidate c = *t.card(untitled);
            // Three covers of different sizes are put straight onto the card, so the navigator has
            // something to step through.
            t.cards()->update(c.id, [](ArtworkCandidate &x) {
                for (int i = 0; i < 3; ++i)
                    x.covers << CoverMatch{.data = Mp3Fixtures::image(Mp3Fixtures::Picture{300 + i, 300 + i})};
            });
            QVERIFY(t.settle());
            QCOMPARE(t.text(t.one("coverPosition", t.cardItem(untitled))), QStringLiteral("1 / 3"));
            t.press("previousCoverButton", untitled);
            // Previous from the first cover wraps to the last, index 2 shown as "3 / 3". Next from
            // the last wraps back to index 0.
            QCOMPARE(t.card(untitled)->selectedCoverIndex, 2);
            QCOMPARE(t.text(t.one("coverPosition", t.cardItem(untitled))), QStringLiteral("3 / 3"));
            t.press("nextCoverButton", untitled);
            QCOMPARE(t.card(untitled)->selectedCoverIndex, 0);
            t.press("nextCoverButton", untitled);
            QCOMPARE(t.card(untitled)->selectedCoverIndex, 1);
        }};
        QTest::newRow("Use for selected") << Press{{complete, untitled}, [](ReviewButtonsTest &t) {
            // The button is disabled while no track is selected. Afterwards only untitled.mp3 gets
            // a cover, the one complete.mp3 shows.
            QVERIFY(!t.one("useForSelectedButton", t.cardItem(complete))->isEnabled());
            t.press("selectCardButton", untitled);
            t.press("useForSelectedButton", complete);
            QCOMPARE(t.card(untitled)->covers.size(), 1);
            QCOMPARE(t.card(untitled)->covers.first().data, t.card(complete)->selectedCover()->data);
            QCOMPARE(t.m_model->status(), QStringLiteral("Staged this artwork for 1 selected track. Metadata and filenames were not changed."));
        }};
        QTest::newRow("Select, Selected") << Press{{dupB}, [](ReviewButtonsTest &t) {
            t.press("selectCardButton", dupB);
            QVERIFY(t.card(dupB)->batchSelected);
            QCOMPARE(t.text(t.one("selectCardButton", t.cardItem(dupB))->property("contentItem").value<QQuickItem *>()->childItems().last()),
                     QStringLiteral("Selected"));
            t.press("selectCardButton", dupB);
            QVERIFY(!t.card(dupB)->batchSelected);
        }};
        // Removing a card leaves its file on disk.
        QTest::newRow("Remove") << Press{{untitled, dupB}, [](ReviewButtonsTest &t) {
            t.press("removeCardButton", dupB);
            QVERIFY(!t.card(dupB));
            QCOMPARE(t.m_model->status(), QStringLiteral("Removed one MP3 from the batch."));
            QVERIFY(QFile::exists(t.path(dupB)));
        }};
        QTest::newRow("Search this file") << Press{{untitled}, [](ReviewButtonsTest &t) {
            t.holdSearch(untitled);
            t.press("searchCardButton", untitled);
            QCOMPARE(t.m_model->status(), QStringLiteral("Searching 1 file now · 0 waiting…"));
            QVERIFY(t.m_model->isSearching(t.card(untitled)->id.toString(QUuid::WithoutBraces)));
            // The attention row shows the search instead of the button.
            QTRY_VERIFY(!t.one("searchCardButton", t.cardItem(untitled)));
        }};
        QTest::newRow("play, pause, back 15, forward 15, slider") << Press{{untitled}, [](ReviewButtonsTest &t) {
            // The fake player stands in for the real one. finishLoading(40) gives the 40-second
            // length of untitled.mp3.
            t.press("playButton", untitled);
            QCOMPARE(t.m_players->size(), 1);
            FakePreviewPlayer *player = t.m_players->last();
            QVERIFY(player && player->playing);
            QCOMPARE(player->file.fileName(), untitled);
            player->finishLoading(40);
            QTRY_COMPARE(t.one("playSymbol", t.cardItem(untitled))->property("name").toString(), QStringLiteral("pause.fill"));
            // Forward 15 goes from 0 to 15, and back 15 returns to 0.
            t.press("skipForwardButton", untitled);
            QCOMPARE(player->time, 15.0);
            t.press("skipBackButton", untitled);
            QCOMPARE(player->time, 0.0);
            QQuickItem *slider = t.one("playbackSlider", t.cardItem(untitled));
            QVERIFY(slider);
            // Dragging from the slider's left edge to its middle should seek to about half of 40
            // seconds, that is 20, within 2 seconds either way.
            const QPointF start = slider->mapToScene(QPointF(2, slider->height() / 2));
            const QPointF middle = slider->mapToScene(QPointF(slider->width() / 2, slider->height() / 2));
            QTest::mousePress(t.m_window, Qt::LeftButton, {}, start.toPoint());
            QTest::mouseMove(t.m_window, middle.toPoint());
            QTest::mouseRelease(t.m_window, Qt::LeftButton, {}, middle.toPoint());
            QVERIFY2(std::abs(player->time - 20) < 2, qPrintable(QString::number(player->time)));
            // The play button pauses while playing, so the player stops and the model reports
            // nothing playing.
            t.press("playButton", untitled);
            QVERIFY(!player->playing);
            QVERIFY(!t.m_model->isPlaying());
        }};
        QTest::newRow("Keep both") << Press{{dupA, dupB}, [](ReviewButtonsTest &t) {
            QVERIFY(t.card(dupA)->hasDuplicateWarning());
            // Keep both clears the warning on the card pressed, and its duplicate row goes away.
            t.press("keepBothButton", dupA);
            QVERIFY(!t.card(dupA)->hasDuplicateWarning());
            QTRY_VERIFY(!t.one("duplicateRow", t.cardItem(dupA)));
        }};
        QTest::newRow("Reveal") << Press{{dupA, dupB}, [](ReviewButtonsTest &t) {
            t.press("revealButton", dupB);
            QCOMPARE(t.m_revealed, QList<QUrl>{QUrl::fromLocalFile(t.path(dupB))});
        }};
        // The Trash: the question as the model words it, each way of answering it.
        for (const QString answer : {"Move to Trash", "Return", "Cancel", "Escape"})
            QTest::addRow("Move to Trash, %s", qPrintable(answer)) << Press{{dupA, dupB, complete}, [answer](ReviewButtonsTest &t) {
                const QString trashed = TestHome::trashFolder() + QStringLiteral("/files/") + dupB;
                QFile::remove(trashed);
                QFile::remove(TestHome::trashFolder() + QStringLiteral("/info/") + dupB + QStringLiteral(".trashinfo"));
                const QString before = t.m_model->status();
                t.press("trashButton", dupB);
                QTRY_VERIFY(t.one("trashQuestionTitle"));
                QCOMPARE(t.text(t.one("trashQuestionTitle")), QStringLiteral("Move this MP3 to Trash?"));
                QCOMPARE(t.text(t.one("trashQuestionText")), dupB + QStringLiteral("\n\nThe file can be recovered from the Trash."));
                // The window behind cannot be used while it is open.
                QVERIFY(QFile::exists(t.path(dupB)));
                if (answer == "Move to Trash")
                    t.click(t.one("trashConfirmButton"));
                else if (answer == "Cancel")
                    t.click(t.one("trashCancelButton"));
                else
                    QTest::keyClick(t.m_window, answer == "Return" ? Qt::Key_Return : Qt::Key_Escape);
                QTRY_VERIFY(!t.one("trashQuestionTitle"));
                const bool confirmed = answer == "Move to Trash" || answer == "Return";
                if (confirmed) {
                    QTRY_VERIFY_WITH_TIMEOUT(!t.card(dupB), capForToolRuns(0)); // the Trash is written off the main thread
                    QVERIFY(!QFile::exists(t.path(dupB)));
                    QVERIFY(QFile::exists(trashed));
                    QVERIFY(QFile::exists(TestHome::trashFolder() + QStringLiteral("/info/") + dupB + QStringLiteral(".trashinfo")));
                    QCOMPARE(t.m_model->status(), QStringLiteral("Moved ") + dupB + QStringLiteral(" to Trash."));
                    // Its twin has no duplicate left, and its card closes up
                    // where the duplicate row (and the warning) were.
                    QVERIFY(!t.card(dupA)->hasDuplicateWarning());
                    QQuickItem *twin = t.cardItem(dupA);
                    QVERIFY(twin);
                    QTRY_VERIFY(!t.one("duplicateRow", twin));
                    // closedUp fills why with what it found when the card has not closed up.
                    QString why;
                    QTRY_VERIFY2(t.closedUp(twin, &why), qPrintable(why));
                } else {
                    QVERIFY(t.card(dupB));
                    QVERIFY(QFile::exists(t.path(dupB)));
                    QVERIFY(!QFile::exists(trashed));
                    // Any way of declining leaves the status line exactly as it was before Trash
                    // was pressed.
                    QCOMPARE(t.m_model->status(), before);
                }
            }};
        // A Trash that cannot be written, not even by root: its files/
        // folder is a plain file. The refusal is GIO's own, word for word,
        // on the status line, and the file and its card stay.
        QTest::newRow("Move to Trash, a Trash that cannot be written") << Press{{dupA, dupB}, [](ReviewButtonsTest &t) {
            // The files/ folder is made if missing, then set aside and replaced by a plain file of
            // the same name. The guard puts it back however the row ends.
            const QString files = TestHome::trashFolder() + QStringLiteral("/files");
            QDir().mkpath(files);
            QVERIFY(QDir().rename(files, files + QStringLiteral(".aside")));
            const auto restore = qScopeGuard([files] {
                QFile::remove(files);
                QDir().rename(files + QStringLiteral(".aside"), files);
            });
            {
                // The inner block closes the file before the Trash is used.
                QFile blocker(files);
                QVERIFY(blocker.open(QIODevice::WriteOnly));
            }
            t.press("trashButton", dupB);
            QTRY_VERIFY(t.one("trashConfirmButton"));
            t.click(t.one("trashConfirmButton"));
            const QString prefix = QStringLiteral("Could not move the file to Trash: ");
            // The wait is the model's own time limit for a move, plus the in-process allowance.
            QTRY_VERIFY_WITH_TIMEOUT(t.m_model->status().startsWith(prefix),
                                     int(TunelarchModel::trashTimeLimitMs) + WorkCaps::inProcessMs()); // the move's own limit ends it
            QVERIFY(QFile::exists(t.path(dupB)));
            QVERIFY(t.card(dupB));
            // GIO is asked directly to get its own refusal, which must name the system's
            // not-a-directory error.
            const QString reason = gioTrashRefusal(t.path(dupB));
            QVERIFY2(!reason.isEmpty() && QFile::exists(t.path(dupB)), "GIO moved the file after all");
            // GIO's own words give the system's reason after the file's full
            // path; the status line says it plainly, naming the file.
            QVERIFY2(reason.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR))), qPrintable(reason));
            // The status line gives its own plain explanation naming only the file, not GIO's
            // words.
            const QString plain = prefix
                + QStringLiteral("The Trash cannot be used: one of its folders is missing and cannot be made, or is "
                                 "not a folder; \u201C%1\u201D was left where it is.")
                      .arg(QFileInfo(t.path(dupB)).fileName());
            QCOMPARE(t.m_model->status(), plain);
            QTRY_COMPARE(t.text(t.one("statusText")), plain);
            QVERIFY(t.cardItem(dupB));
        }};
        const QList<std::pair<QString, FilenameChoice>> choices{
            {"Original", FilenameChoice::original}, {"Suggested", FilenameChoice::suggested}, {"Custom", FilenameChoice::custom}};
        for (const auto &[label, choice] : choices)
            QTest::addRow("filename %s", qPrintable(label)) << Press{{dupA}, [label, choice](ReviewButtonsTest &t) {
                // For Suggested, Original is pressed first, so that pressing Suggested changes the
                // choice.
                if (label == "Suggested")
                    t.press("filenameChoice_Original", dupA);
                t.press("filenameChoice_" + label, dupA);
                QCOMPARE(t.card(dupA)->filenameChoice, choice);
                QQuickItem *c = t.cardItem(dupA);
                if (choice == FilenameChoice::custom) {
                    QQuickItem *field = t.one("customNameField", c);
                    QVERIFY(field);
                    t.click(field);
                    // End then " x" appends to the custom name, which starts as the file's own
                    // name, giving "Dup A.mp3 x".
                    QTest::keyClick(t.m_window, Qt::Key_End);
                    t.typeText(" x");
                    QCOMPARE(t.card(dupA)->customName, dupA + QStringLiteral(" x"));
                } else {
                    QCOMPARE(t.text(t.one("filenameLine", c)),
                             choice == FilenameChoice::original ? dupA : t.card(dupA)->suggestedName());
                }
            }};
        QTest::newRow("Update music tags, tag fields") << Press{{untitled}, [](ReviewButtonsTest &t) {
            QQuickItem *c = t.cardItem(untitled);
            QVERIFY(t.one("tagField_genre", c));
            t.click(t.one("tagField_genre", c));
            t.typeText("Drone");
            QCOMPARE(t.card(untitled)->genre, QStringLiteral("Drone"));
            t.press("updateTagsButton", untitled);
            // Turning tags off hides the tag fields. Turning them on again shows the genre typed
            // before, because the card kept it.
            QVERIFY(!t.card(untitled)->updateTags);
            QTRY_VERIFY(!t.one("tagField_genre", t.cardItem(untitled)));
            t.press("updateTagsButton", untitled);
            QVERIFY(t.card(untitled)->updateTags);
            QTRY_COMPARE(t.one("tagField_genre", t.cardItem(untitled))->property("text").toString(), QStringLiteral("Drone"));
        }};
        QTest::newRow("own-artwork search") << Press{{untitled}, [](ReviewButtonsTest &t) {
            QCOMPARE(t.text(t.one("ownArtworkButton", t.cardItem(untitled))->property("contentItem").value<QQuickItem *>()->childItems()[1]),
                     QStringLiteral("Search Google Images for this filename"));
            // The press must create exactly one more search controller, with a limit of 0 and
            // shown once.
            const int before = int(t.m_searches->made.size());
            t.press("ownArtworkButton", untitled);
            QCOMPARE(int(t.m_searches->made.size()), before + 1);
            const auto record = t.m_searches->made.last();
            QCOMPARE(record->limit, 0);
            QCOMPARE(record->shows, 1);
            QVERIFY(!t.card(untitled)->manualArtworkStatus.isEmpty());
        }};

        }

        // ---- The apply bar and the status panel -------------------------------------
        if (part == "apply") {
        QTest::newRow("Apply changes, Clear results") << Press{{complete, untitled}, [](ReviewButtonsTest &t) {
            QQuickItem *c = t.cardItem(complete);
            // Editing the title adds one ready change. The suggested name follows the title, so
            // the file is also renamed.
            const qint64 ready = t.m_model->readyChangeCount();
            t.click(t.one("tagField_title", c));
            QTest::keyClick(t.m_window, Qt::Key_End);
            t.typeText(" (Live)");
            QTRY_COMPARE(t.m_model->readyChangeCount(), ready + 1);
            // The title goes into the tag and, through the suggested name, into the file name.
            const QString written = t.card(complete)->destinationName();
            QCOMPARE(written, QStringLiteral("Nils Frahm - Says (Live).mp3"));
            t.press("applyChangesButton");
            // The wait allows four tool runs while the model writes the tags and renames the file.
            QTRY_VERIFY_WITH_TIMEOUT(!t.m_model->busy() && t.m_model->resultsModel()->rowCount() > 0, capForToolRuns(2 * 2));
            // The new name exists with the new title tag, and the old name is gone along with its
            // card.
            QCOMPARE(fileTitle(t.path(written)), QStringLiteral("Says (Live)"));
            QVERIFY(!QFile::exists(t.path(complete)));
            QVERIFY(!t.card(complete));
            QTRY_VERIFY(!t.shown("resultRow").isEmpty());
            t.press("clearResultsButton");
            QCOMPARE(t.m_model->resultsModel()->rowCount(), 0);
        }};
        }
    }

    // Opens a fresh window over the row's files and presses.
    void runPress()
    {
        // The fakes go in after the window opens and before the files load, so the audit and every
        // later search use them.
        QFETCH(Press, press);
        QVERIFY(openWindow(QSize(1280, 1300), AppView::artwork));
        m_world = std::make_shared<World>();
        m_searches = std::make_shared<FakeSearchFactory>();
        m_model->setOnlineLookups(World::lookups(m_world));
        m_model->setArtworkSearchControllerFactory(m_searches);
        m_model->setFileRevealer(std::make_unique<RecordingRevealer>(&m_revealed));
        m_players = std::make_unique<FakePlayers>(*m_model);
        load(press.files);
        // If copying or the audit failed, the press is not run on a half-built list.
        if (QTest::currentTestFailed())
            return;
        press.run(*this);
    }

private slots:
    // The table, in five parts (each a test function of its own, well within
    // QtTest's limit for a function, all its rows together, on a busy
    // machine).
    void intakePanel_data() { addRows("intake"); }
    // Each part is a test function of its own, fed by its own data function.
    void intakePanel() { runPress(); }
    void batchControls_data() { addRows("controls"); }
    void batchControls() { runPress(); }
    void batchEditor_data() { addRows("editor"); }
    void batchEditor() { runPress(); }
    void reviewCard_data() { addRows("card"); }
    void reviewCard() { runPress(); }
    void applyBar_data() { addRows("apply"); }
    void applyBar() { runPress(); }

    // Acting on one file of each of two duplicate pairs leaves every card of
    // the list whole, under the filter that shows them all and under the one
    // that shows the duplicates: the untouched cards as they were, the
    // partners without their duplicate row and warning.
    void everyCardStaysWhole_data()
    {
        // Every chip is paired with every action, six rows in all.
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("action");
        for (const QString chip : {"All", "Duplicates"})
            for (const QString action : {"Move to Trash", "Keep both", "Remove"})
                QTest::addRow("%s, %s", qPrintable(chip), qPrintable(action)) << chip << action;
    }

    void everyCardStaysWhole()
    {
        QFETCH(QString, chip);
        QFETCH(QString, action);
        // The window's first size, where only some of the cards are in sight.
        QVERIFY(openWindow(QSize(760, 840), AppView::artwork));
        // Two duplicate pairs and the complete file. dupB and pairD are acted on in turn.
        load({complete, dupA, dupB, pairC, pairD});
        if (QTest::currentTestFailed())
            return;
        if (chip != "All")
            pressChip(chip);
        // Checked once before any action, so a failure here means the cards were broken from the
        // start.
        expectEveryCardWhole();
        if (QTest::currentTestFailed())
            return;
        // Whatever happens, the Trash entries for dupB and pairD are removed, so later rows find a
        // Trash without them.
        const auto restore = qScopeGuard([&] {
            for (const QString &name : {dupB, pairD}) {
                QFile::remove(TestHome::trashFolder() + QStringLiteral("/files/") + name);
                QFile::remove(TestHome::trashFolder() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
            }
        });
        for (const QString &name : {dupB, pairD}) {
            // The id is taken first, because after Trash or Remove the card can no longer be found
            // by its name.
            const QUuid id = card(name)->id;
            if (action == "Move to Trash") {
                press("trashButton", name);
                QTRY_VERIFY(one("trashConfirmButton"));
                click(one("trashConfirmButton"));
                QTRY_VERIFY_WITH_TIMEOUT(!cards()->contains(id), capForToolRuns(0)); // the Trash is written off the main thread
                QVERIFY(!QFile::exists(path(name)));
            } else if (action == "Keep both") {
                press("keepBothButton", name);
                QVERIFY(card(name)->duplicateIgnored);
            } else {
                press("removeCardButton", name);
                QVERIFY(!cards()->contains(id));
            }
            QVERIFY(settle());
            // The pair not acted on yet is still a pair.
            if (name == dupB)
                QVERIFY(card(pairC)->hasDuplicateWarning() && card(pairD)->hasDuplicateWarning());
            expectEveryCardWhole();
            if (QTest::currentTestFailed())
                return;
        }
    }
};

int main(int argc, char **argv)
{
    // The offscreen screen, large enough for the 1280 by 1300 windows of the rows, is made before
    // the test runs.
    OffscreenScreen screen(QSize(2560, 1600));
    return QmlWindowTest::run<ReviewButtonsTest>(argc, argv);
}

#include "tst_reviewbuttons.moc"
