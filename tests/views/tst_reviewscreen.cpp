// The album-art screen driven through its real QML against the real model,
// on MP3 files made by ffmpeg, under the offscreen platform. Drops are real
// drag events sent to the window. Any QML warning fails the test.
//
// Screenshots: with TUNELARCH_SCREENSHOT_DIR set, screenshots() writes PNGs
// of the review screen (three schemes, wide and narrow, the batch editor
// open, a drag over the panel) into that folder.

#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "QmlWindowTest.h"
#include "ScreenProbes.h"
#include "records/Records.h"
#include "model/TunelarchModel.h"
#include "views/ReviewScreen.h"
#include "views/Views.h"

#include <QDir>
#include <QJsonObject>
#include <QMimeData>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <memory>
#include <optional>

namespace {

QList<QUrl> localUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

QStringList fileNames(const QList<QUrl> &urls)
{
    QStringList names;
    for (const QUrl &url : urls)
        names << QFileInfo(url.toLocalFile()).fileName();
    return names;
}

Mp3Fixtures::Spec taggedSpec(const QString &artist, const QString &title, bool withPicture = true)
{
    Mp3Fixtures::Spec spec;
    spec.tags = {{"artist", artist}, {"title", title}, {"album", "Evening Sessions"},
                 {"album_artist", artist}, {"genre", "Ambient"}, {"date", "2021"}};
    spec.seconds = 1;
    if (withPicture)
        spec.picture = Mp3Fixtures::Picture{500, 500};
    return spec;
}

} // namespace

class ReviewScreenTest : public QmlWindowTest
{
    Q_OBJECT

    // The album-art view, tall enough by default for every card to be laid out.
    bool openWindow(QSize size = QSize(760, 1700)) { return QmlWindowTest::openWindow(size, AppView::artwork); }

    // The cards on screen, top to bottom.
    QList<QQuickItem *> cards()
    {
        auto list = shown(QStringLiteral("reviewCard"));
        std::sort(list.begin(), list.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return list;
    }

    QPoint panelPoint()
    {
        QQuickItem *panel = one(QStringLiteral("artworkPanel"));
        if (!panel)
            return {};
        return panel->mapToScene(QPointF(panel->width() / 2, 10)).toPoint();
    }

    // Where drags go: the panel unless a test says otherwise.
    std::optional<QPoint> m_dragPoint;
    QPoint dragPoint() { return m_dragPoint ? *m_dragPoint : panelPoint(); }

    // Sends a drag of `mime` into the panel; returns whether it was taken.
    bool dragEnter(QMimeData *mime)
    {
        QDragEnterEvent enter(dragPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window, &enter);
        QDragMoveEvent move(dragPoint() + QPoint(1, 1), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window, &move);
        return move.isAccepted();
    }

    bool drop(QMimeData *mime)
    {
        QDropEvent event(QPointF(dragPoint() + QPoint(1, 1)), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window, &event);
        return event.isAccepted();
    }

    void dragLeave()
    {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(m_window, &leave);
    }

    bool dropFiles(const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        if (!dragEnter(&mime))
            return false;
        return drop(&mime);
    }

    // Drops `urls` on the panel, then waits for the model's own intake and
    // local audit to end: `cards` cards in the list, every one audited.
    bool dropAndAudit(const QList<QUrl> &urls, int cards)
    {
        QSignalSpy audited(m_model, &TunelarchModel::localAuditFinished);
        // The audit reads each file with ffprobe.
        if (!dropFiles(urls) || !QTest::qWaitFor([&] { return audited.count() == 1; }, capForToolRuns(cards)))
            return false;
        const auto &all = m_model->artworkCandidatesModel()->cards();
        return all.size() == cards && !m_model->auditActive()
               && std::all_of(all.cbegin(), all.cend(), [](const ArtworkCandidate &c) {
                      return c.processed && c.lookupState == ArtworkLookupState::audited;
                  });
    }

    QStringList listedFileNames()
    {
        QStringList names;
        for (const ArtworkCandidate &card : m_model->artworkCandidatesModel()->cards())
            names << QFileInfo(card.sourceURL.toLocalFile()).fileName();
        return names;
    }

    // MP3s made once for the whole run (each ffmpeg start takes its time).
    QTemporaryDir m_fixtures;

private slots:
    void initTestCase()
    {
        startCollectingWarnings();
        QList<QPair<QString, Mp3Fixtures::Spec>> files;
        for (const QString name : {"a", "b", "c", "reviewCard", "applyChangesButton"})
            files.append({m_fixtures.filePath(name + QStringLiteral(".mp3")), taggedSpec("Artist", name)});
        QVERIFY(Mp3Fixtures::writeMp3s(files));
    }

    void init()
    {
        QSettings().clear();
        forgetWarnings();
    }

    void cleanup()
    {
        closeWindow();
        ScreenProbes::expectNoWarnings(takeWarnings());
    }

    // ---- Dropped files are ordered as the file manager orders them --------

    void sortsByFileName_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("letter case ignored") << QStringList{"/m/b.mp3", "/m/A.mp3", "/m/c.mp3"}
                                             << QStringList{"A.mp3", "b.mp3", "c.mp3"};
        QTest::addRow("digits by value") << QStringList{"/m/Track 10.mp3", "/m/Track 2.mp3", "/m/Track 1.mp3"}
                                         << QStringList{"Track 1.mp3", "Track 2.mp3", "Track 10.mp3"};
        QTest::addRow("folders play no part") << QStringList{"/z/a.mp3", "/a/z.mp3", "/m/Album"}
                                              << QStringList{"a.mp3", "Album", "z.mp3"};
    }

    void sortsByFileName()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, expected);
        QCOMPARE(fileNames(ReviewScreen::sortedByFileName(localUrls(paths))), expected);
    }

    void technicalLine_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<qint64>("sampleRate");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<qint64>("bitDepth");
        QTest::addColumn<qint64>("bitrate");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        QTest::addRow("full") << 205.0 << qint64(44100) << "mp3" << qint64(0) << qint64(320) << qint64(8200000)
                              << "3:25 · 44.1 kHz · MP3 · bit depth n/a · 320 kbps · 8.2 MB";
        QTest::addRow("whole kHz, bit depth") << 61.0 << qint64(48000) << "flac" << qint64(24) << qint64(0)
                                              << qint64(2000) << "1:01 · 48 kHz · FLAC · 24-bit · 2 KB";
        QTest::addRow("nothing probed") << 0.0 << qint64(0) << "" << qint64(0) << qint64(0) << qint64(0)
                                        << "0:00 · bit depth n/a · Zero KB";
    }

    void technicalLine()
    {
        QFETCH(double, duration);
        QFETCH(qint64, sampleRate);
        QFETCH(QString, codec);
        QFETCH(qint64, bitDepth);
        QFETCH(qint64, bitrate);
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        QCOMPARE(ReviewScreen::technicalDetails(duration, sampleRate, codec, bitDepth, bitrate, size), expected);
    }

    // ---- The empty face and the drop target --------------------------------

    void emptyPanelAndRefusedDrags()
    {
        QVERIFY(openWindow());
        QVERIFY(one("chooseArtworkButton"));
        QVERIFY(!one("searchAllButton"));
        QVERIFY(shown("filterChip").isEmpty());
        QCOMPARE(text(one("dropZoneLabel")), QStringLiteral("or drag MP3 files or folders here from the file manager"));
        QVERIFY(!one("reviewHeading"));

        // A web link or plain text is refused and leaves the look alone.
        QMimeData web;
        web.setUrls({QUrl("https://example.com/song.mp3")});
        QVERIFY(!dragEnter(&web));
        QCOMPARE(m_window->property("isArtworkDropTargeted").toBool(), false);
        dragLeave();
        QMimeData plain;
        plain.setText(QStringLiteral("just some text"));
        QVERIFY(!dragEnter(&plain));
        QCOMPARE(m_window->property("isArtworkDropTargeted").toBool(), false);
        dragLeave();

        // A drag of files turns the zone to its targeted look until it leaves.
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile("/tmp/x.mp3")});
        QVERIFY(dragEnter(&files));
        QVERIFY(m_window->property("isArtworkDropTargeted").toBool());
        QCOMPARE(text(one("dropZoneLabel")), QStringLiteral("Drop to add these MP3s or folders"));
        dragLeave();
        QCOMPARE(m_window->property("isArtworkDropTargeted").toBool(), false);
        QCOMPARE(m_model->artworkCandidatesModel()->count(), 0);
    }

    // Dropped files reach the model in file-name order, a mixed drop keeps
    // only its files, and a later drop adds at the top.
    void dropAddsFilesInNameOrder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QList<QPair<QString, Mp3Fixtures::Spec>> files;
        for (const QString name : {"b.mp3", "A.mp3", "c.mp3", "Track 10.mp3", "Track 2.mp3"})
            files.append({dir.filePath(name), taggedSpec("Artist", name)});
        QVERIFY(Mp3Fixtures::writeMp3s(files));
        QVERIFY(Mp3Fixtures::writeGarbage(dir.filePath("notes.txt")));
        QVERIFY(openWindow());

        QVERIFY(dropAndAudit(localUrls({dir.filePath("c.mp3"), dir.filePath("b.mp3"), dir.filePath("A.mp3")})
                                 << QUrl("https://example.com/other.mp3"),
                             3));
        QCOMPARE(m_window->property("isArtworkDropTargeted").toBool(), false);
        QCOMPARE(listedFileNames(), (QStringList{"A.mp3", "b.mp3", "c.mp3"}));
        QVERIFY(settle());
        QCOMPARE(text(one("dropZoneLabel")), QStringLiteral("Drop more MP3s or folders here"));
        QCOMPARE(cards().size(), 3);
        QCOMPARE(text(one("cardTitle", cards().first())), QStringLiteral("A.mp3"));

        QVERIFY(dropAndAudit(localUrls({dir.filePath("Track 10.mp3"), dir.filePath("Track 2.mp3")}), 5));
        QCOMPARE(listedFileNames(), (QStringList{"Track 2.mp3", "Track 10.mp3", "A.mp3", "b.mp3", "c.mp3"}));

        // Files that are not MP3s are taken and skipped by the model.
        QVERIFY(dropFiles(localUrls({dir.filePath("notes.txt")})));
        QTRY_COMPARE_WITH_TIMEOUT(m_model->status(), QStringLiteral("No new MP3 files were added."), capForToolRuns(1));
        QCOMPARE(m_model->artworkCandidatesModel()->count(), 5);
    }

    // ---- Drops anywhere on the review area; the head in sight after adding --

private slots:
    // At the default size: files dropped on the empty screen, then more
    // dropped on a card and on the apply bar once the list has been scrolled
    // to its end (the intake panel out of sight). Each drop is taken, shows
    // the drop look while over the area, and leaves the list at its top with
    // the head in sight.
    void dropsAnywhereAndTheHeadAfterAdding()
    {
        QVERIFY(openWindow(QSize(760, 840)));
        QVERIFY(dropAndAudit(localUrls({m_fixtures.filePath("a.mp3"), m_fixtures.filePath("b.mp3"),
                                        m_fixtures.filePath("c.mp3")}), 3));
        expectHeadInSight();
        if (QTest::currentTestFailed())
            return;
        int expected = 3;
        for (const char *target : {"reviewCard", "applyChangesButton"}) {
            QQuickItem *list = one(QStringLiteral("reviewList"));
            const qreal end = list->property("originY").toReal() + list->property("contentHeight").toReal() - list->height();
            list->setProperty("contentY", end);
            QVERIFY(settle());
            QVERIFY2(sceneRect(one("artworkPanel")).bottom() < listRegion().top(), "the intake panel is still in sight");
            // The pointer over a card, or over the apply bar.
            QQuickItem *over = nullptr;
            for (QQuickItem *item : shown(QString::fromLatin1(target)))
                if (listRegion().contains(sceneRect(item).center()))
                    over = item;
            QVERIFY2(over, target);
            m_dragPoint = sceneRect(over).center().toPoint();
            MimeHolder mime;
            mime.data.setUrls(localUrls({m_fixtures.filePath(QStringLiteral("%1.mp3").arg(target))}));
            QVERIFY2(dragEnter(&mime.data), target);
            QVERIFY(m_window->property("isArtworkDropTargeted").toBool());
            QCOMPARE(text(one("dropZoneLabel")), QStringLiteral("Drop to add these MP3s or folders"));
            dragLeave();
            QVERIFY(!m_window->property("isArtworkDropTargeted").toBool());
            QVERIFY(dropAndAudit(localUrls({m_fixtures.filePath(QStringLiteral("%1.mp3").arg(target))}), ++expected));
            QCOMPARE(listedFileNames().first(), QStringLiteral("%1.mp3").arg(target));
            expectHeadInSight();
            if (QTest::currentTestFailed())
                return;
        }
        m_dragPoint.reset();
    }

    // ---- Keyboard focus -------------------------------------------------------

    // Return on "Find album art" switches the view and leaves the focus on
    // the switcher: the next Tab goes on from there, not from the logo.
    // Escape closes the chooser menu and gives its button the focus back,
    // with its ring.
    void focusStaysWhereTheKeysLeftIt()
    {
        QVERIFY(QmlWindowTest::openWindow(QSize(760, 840)));
        QCOMPARE(m_model->selectedView(), AppView::download);
        const QImage unfocused = m_window->grabWindow();
        QQuickItem *segment = nullptr;
        for (int i = 0; i < 20 && !segment; ++i) {
            QTest::keyClick(m_window, Qt::Key_Tab);
            QQuickItem *focused = m_window->activeFocusItem();
            if (focused && focused->objectName() == QStringLiteral("segmentFindalbumart"))
                segment = focused;
        }
        QVERIFY2(segment, "Tab never reached \"Find album art\"");
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(m_model->selectedView(), AppView::artwork);
        QVERIFY(settle());
        QVERIFY(m_window->activeFocusItem());
        QCOMPARE(m_window->activeFocusItem()->objectName(), QStringLiteral("segmentFindalbumart"));
        QVERIFY(m_window->activeFocusItem()->property("visualFocus").toBool());
        QTest::keyClick(m_window, Qt::Key_Tab);
        QVERIFY(settle());
        QCOMPARE(m_window->activeFocusItem()->objectName(), QStringLiteral("chooseArtworkButton"));

        // Return opens the chooser menu, Escape closes it.
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY(one("chooseFilesItem"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!one("chooseFilesItem"));
        QVERIFY(settle());
        QQuickItem *button = one("chooseArtworkButton");
        QTRY_COMPARE(m_window->activeFocusItem(), button);
        QVERIFY(button->property("visualFocus").toBool());
        QVERIFY(settle());
        ScreenProbes::expectFocusRing(button, m_window->grabWindow(), unfocused);
        // And on from there.
        QTest::keyClick(m_window, Qt::Key_Tab);
        QVERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() != QStringLiteral("logoLink"));
    }

    // ---- The whole road: drop a folder, filter, select, batch-edit, edit -----

    void reviewEndToEnd()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir(dir.path()).mkdir("Album");
        const QString album = dir.filePath("Album");
        // Two files that need nothing and one without any tags.
        Mp3Fixtures::Spec bare;
        bare.seconds = 1;
        QVERIFY(Mp3Fixtures::writeMp3s({{album + "/Nils Frahm - Says.mp3", taggedSpec("Nils Frahm", "Says")},
                                        {album + "/Jon Hopkins - Emerald Rush.mp3",
                                         taggedSpec("Jon Hopkins", "Emerald Rush")},
                                        {album + "/untitled 01.mp3", bare}}));
        QVERIFY(openWindow(QSize(1180, 1900)));

        QVERIFY(dropAndAudit({QUrl::fromLocalFile(album)}, 3));
        QCOMPARE(m_model->status(),
                 QStringLiteral("Audit complete: 1 need attention; 2 appear complete. No online searches have started."));
        QVERIFY(settle());
        QCOMPARE(text(one("auditSentence")), QStringLiteral("Review the audit, then choose what should be searched online."));
        QCOMPARE(cards().size(), 3);
        QVERIFY(one("reviewHeading"));
        QCOMPARE(text(one("issueCounter")), QStringLiteral("1 need attention"));
        QCOMPARE(m_model->readyChangeCount(), 0);
        QCOMPARE(text(one("readyCount")), QStringLiteral("0"));
        QVERIFY(!one("applyChangesButton")->isEnabled());

        // Typing in a card's tag field edits the card in place and makes it ready.
        QQuickItem *first = cards().first();
        QQuickItem *titleField = one("tagField_title", first);
        QVERIFY(titleField);
        click(titleField);
        QTest::keyClick(m_window, Qt::Key_End);
        typeText(" (Live)");
        // The first card in name order is Jon Hopkins's.
        const QString typedTitle = QStringLiteral("Emerald Rush (Live)");
        QCOMPARE(m_model->artworkCandidatesModel()->cards().first().title, typedTitle);
        QTRY_COMPARE(m_model->readyChangeCount(), 1);
        QVERIFY(settle());
        QCOMPARE(text(one("readyCount")), QStringLiteral("1"));
        QVERIFY(one("applyChangesButton")->isEnabled());
        // The same delegate, the field still focused, the card title following.
        QCOMPARE(cards().first(), first);
        QVERIFY(titleField->property("activeFocus").toBool());
        QCOMPARE(text(one("cardTitle", first)), typedTitle);

        // Filter: "Missing metadata" keeps only the untagged file.
        QQuickItem *missing = nullptr;
        for (QQuickItem *chip : shown("filterChip"))
            if (text(chip) == "Missing metadata")
                missing = chip;
        click(missing);
        QVERIFY(settle());
        QCOMPARE(m_model->batchFilterText(), QStringLiteral("Missing metadata"));
        QCOMPARE(cards().size(), 1);
        QVERIFY(one("refreshFilterButton"));
        QCOMPARE(text(one("selectFilteredButton")), QStringLiteral("Select filtered (1)"));
        QVERIFY(text(one("attentionText", cards().first())).startsWith("Needs attention: "));

        // Select the filtered card and stage an artist on it through the editor.
        click(one("selectFilteredButton"));
        QTRY_COMPARE(m_model->batchSelectedCount(), 1);
        click(one("batchEditorButton"));
        QVERIFY(settle());
        QVERIFY(one("batchMetadataEditor"));
        QQuickItem *apply = one("applyBatchFieldsButton");
        QCOMPARE(text(apply->property("contentItem").value<QQuickItem *>()->childItems().first()),
                 QStringLiteral("Apply selected fields to 1 track"));
        QVERIFY(!apply->isEnabled());
        click(shown("batchFieldToggle").first()); // ARTIST
        QTRY_VERIFY(m_model->batchArtistEnabled());
        QTRY_VERIFY(apply->isEnabled());
        click(shown("batchFieldValue").first());
        typeText("Hania Rani");
        QCOMPARE(m_model->batchArtist(), QStringLiteral("Hania Rani"));
        click(apply);
        QTRY_COMPARE(m_model->artworkCandidatesModel()->cards().last().artist, QStringLiteral("Hania Rani"));
        click(one("batchEditorButton"));
        QVERIFY(settle());
        QVERIFY(!one("batchMetadataEditor"));

        for (QQuickItem *chip : shown("filterChip"))
            if (text(chip) == "All")
                click(chip);
        QTRY_COMPARE(cards().size(), 3);

        // Pressing "Apply changes" writes the staged tags to the file.
        click(one("applyChangesButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->busy() && m_model->resultsModel()->rowCount() > 0, capForToolRuns(2 * 2));
        // The two edited files were written; every finished card leaves the list.
        QCOMPARE(m_model->status(), QStringLiteral("Saved 2 changed files. Unprocessed files were left untouched."));
        QVERIFY(settle());
        QCOMPARE(shown("resultRow").size(), 2);
        QVERIFY(cards().isEmpty());
        QStringList titles;
        for (const QFileInfo &file : QDir(album).entryInfoList({"*.mp3"}, QDir::Files))
            titles << Mp3Fixtures::probe(file.filePath()).value("format").toObject().value("tags").toObject()
                          .value("title").toString();
        QVERIFY2(titles.contains(typedTitle), qPrintable(titles.join(" | ")));
    }

    // ---- Screenshots ---------------------------------------------------------

    void screenshots_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("state");
        for (const QString scheme : {"Normal", "Dark", "Green"}) {
            QTest::addRow("review-%s-wide", qPrintable(scheme.toLower())) << scheme << QSize(1180, 860) << "cards";
            QTest::addRow("review-%s-narrow", qPrintable(scheme.toLower())) << scheme << QSize(760, 840) << "cards";
        }
        QTest::addRow("review-normal-narrow-editor") << "Normal" << QSize(760, 840) << "editor";
        QTest::addRow("review-dark-wide-editor") << "Dark" << QSize(1180, 860) << "editor";
        QTest::addRow("review-green-narrow-drag") << "Green" << QSize(760, 840) << "drag";
        QTest::addRow("review-normal-narrow-empty-drag") << "Normal" << QSize(760, 840) << "emptydrag";
        for (const QString scheme : {"Normal", "Dark", "Green"})
            QTest::addRow("review-%s-narrow-applied", qPrintable(scheme.toLower())) << scheme << QSize(760, 840) << "applied";
    }

    void screenshots()
    {
        QFETCH(QString, scheme);
        QFETCH(QSize, size);
        QFETCH(QString, state);
        const QString folder = qEnvironmentVariable("TUNELARCH_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("TUNELARCH_SCREENSHOT_DIR is not set");
        QTemporaryDir dir;
        QVERIFY(Mp3Fixtures::writeMp3(dir.filePath("Nils Frahm - Says.mp3"), taggedSpec("Nils Frahm", "Says")));
        QVERIFY(Mp3Fixtures::writeMp3(dir.filePath("Ólafur Arnalds - Saman (Official Audio).mp3"),
                                      taggedSpec("Ólafur Arnalds", "Saman (Official Audio)", false)));
        Mp3Fixtures::Spec bare;
        QVERIFY(Mp3Fixtures::writeMp3(dir.filePath("untitled 01.mp3"), bare));
        QVERIFY(openWindow(size));
        m_model->setScheme(scheme);
        MimeHolder mime;
        if (state != "emptydrag") {
            QVERIFY(dropAndAudit({QUrl::fromLocalFile(dir.path())}, 3));
            m_model->artworkCandidatesModel()->update(m_model->artworkCandidatesModel()->cards().first().id,
                                                 [](ArtworkCandidate &c) { c.batchSelected = true; });
        }
        if (state == "editor")
            m_window->setProperty("batchEditorExpanded", true);
        if (state == "applied") {
            // A change on every card; one file has gone, so its save fails.
            ArtworkCandidateListModel *list = m_model->artworkCandidatesModel();
            const QList<ArtworkCandidate> all = list->cards();
            for (const ArtworkCandidate &c : all)
                list->update(c.id, [](ArtworkCandidate &x) { x.genre = QStringLiteral("Modern Classical"); });
            QVERIFY(QFile::remove(all.last().sourceURL.toLocalFile()));
            QTRY_COMPARE(m_model->readyChangeCount(), 3);
            m_model->applyArtworkChanges();
            QTRY_VERIFY_WITH_TIMEOUT(!m_model->busy() && m_model->resultsModel()->rowCount() > 0, capForToolRuns(2 * 3));
            QCOMPARE(m_model->resultsModel()->rowCount(), 3);
        }
        if (state == "drag" || state == "emptydrag") {
            mime.data.setUrls({QUrl::fromLocalFile(dir.path())});
            QVERIFY(dragEnter(&mime.data));
        }
        QVERIFY(settle());
        QVERIFY(settleImages());
        const QImage image = m_window->grabWindow();
        QDir().mkpath(folder);
        QVERIFY(image.save(QDir(folder).filePath(QString::fromLatin1(QTest::currentDataTag()) + ".png")));
        if (state == "drag" || state == "emptydrag")
            dragLeave();
    }

private:
    struct MimeHolder {
        QMimeData data;
    };
};

int main(int argc, char **argv)
{
    // A screen with room for the tall windows that show every card at once.
    OffscreenScreen screen(QSize(2560, 2200));
    return QmlWindowTest::run<ReviewScreenTest>(argc, argv);
}

#include "tst_reviewscreen.moc"
