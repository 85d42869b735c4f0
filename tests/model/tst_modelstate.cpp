// The application model's state: start-up defaults, the two settings, change
// notification, the small form operations, the list models and intake.

#include "model/TunelarchModel.h"
#include "records/Text.h"

#include "WorkCaps.h"

#include <QtTest>
#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Answers each request at once, inside chooseFolder, with whatever answer holds; nullopt acts as a
// cancelled dialog. The title and start folder of the last call are kept for the checks.
class FakeChooser : public FolderChooser
{
public:
    std::optional<QUrl> answer;
    QString title;
    QUrl start;
    int calls = 0;
    void chooseFolder(const QString &t, const QUrl &s, std::function<void(std::optional<QUrl>)> done) override
    {
        ++calls;
        title = t;
        start = s;
        done(answer);
    }
};

class FakeRevealer : public FileRevealer
{
public:
    // Not owned: the list given to the constructor must outlive the revealer.
    QList<QUrl> *revealed;
    explicit FakeRevealer(QList<QUrl> *out) : revealed(out) {}
    void reveal(const QUrl &file) override { revealed->append(file); }
};

// A download row at its start, with zero progress and, unless a file is given, no file yet.
// revealDownloadedFile treats a row without a file as nothing to reveal.
DownloadItem row(const QString &id, std::optional<QUrl> file = std::nullopt)
{
    DownloadItem item;
    item.id = id;
    item.title = QStringLiteral("Title");
    item.stage = QStringLiteral("Starting download");
    item.progress = 0.0;
    item.fileURL = file;
    return item;
}

// A card for a file path. customName is the whole file name and title is the name before its last
// dot, so "/music/Artist - A.mp3" gives "Artist - A.mp3" and "Artist - A". Nothing here opens the
// file, so the path need not exist.
ArtworkCandidate card(const QString &path)
{
    ArtworkCandidate c;
    c.sourceURL = QUrl::fromLocalFile(path);
    c.customName = QFileInfo(path).fileName();
    c.title = QFileInfo(path).completeBaseName();
    return c;
}

// Makes the parent folders first, then a one-byte file. A failed open returns from this helper
// only, with the test marked as failed.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// The role list is the third argument of dataChanged, after the top-left and bottom-right indexes.
// Turning it into a set makes the checks ignore order.
QSet<int> roles(const QList<QVariant> &dataChangedArgs)
{
    const auto list = dataChangedArgs.at(2).value<QList<int>>();
    return QSet<int>(list.cbegin(), list.cend());
}

// The settings file of these tests, in QtTest's own folders.
void useTheTestSettings()
{
    // Used both by the tests and by the "--print-settings" child, so both read and write the same
    // settings file.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("TunelarchTests"));
    QCoreApplication::setApplicationName(QStringLiteral("model_state"));
}

} // namespace

class ModelStateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTheTestSettings(); }

    // Every test starts from an empty settings file, so a model sees no stored scheme or folder
    // unless the test writes one.
    void init() { QSettings().clear(); }

    void startUpDefaults()
    {
        TunelarchModel m;
        QCOMPARE(m.status(), QStringLiteral("Ready"));
        QCOMPARE(m.selectedView(), AppView::download);
        // The enum is published through the property as its display text, "Download audio" for
        // AppView::download.
        QCOMPARE(m.property("selectedView").toString(), QStringLiteral("Download audio"));
        QCOMPARE(m.youtubeURL(), QString());
        QVERIFY(!m.busy());
        QCOMPARE(m.results().size(), 0);
        QCOMPARE(m.downloadItems().size(), 0);
        QCOMPARE(m.artworkCandidates().size(), 0);
        QVERIFY(!m.artworkSearchActive());
        QVERIFY(!m.auditActive());
        QVERIFY(m.metadataLookupIDs().isEmpty());
        QVERIFY(!m.processingStopped());
        QCOMPARE(m.batchFilter(), BatchFilter::all);
        QCOMPARE(m.property("batchFilter").toString(), QStringLiteral("All"));
        QVERIFY(!m.filteredCandidateIDs().has_value());
        // With no filter set, the property reads as null; everyWriteNotifies shows that an empty
        // set reads differently.
        QVERIFY(m.property("filteredCandidateIDs").isNull());
        // batch editor: every toggle off, every value empty
        for (const char *name : {"batchArtist", "batchTitle", "batchAlbum", "batchAlbumArtist", "batchGenre", "batchDate"}) {
            QCOMPARE(m.property(name).toString(), QString());
            // Each value property has a matching flag whose name adds "Enabled" to the value's
            // name.
            QVERIFY2(!m.property((QByteArray(name) + "Enabled").constData()).toBool(), name);
        }
        // filename builder: artist, title, cleaning and title-tag update on, album off
        QVERIFY(m.batchFilenameArtistEnabled());
        QVERIFY(!m.batchFilenameAlbumEnabled());
        QVERIFY(m.batchFilenameTitleEnabled());
        QVERIFY(m.batchFilenameCleanTitle());
        QVERIFY(m.batchFilenameUpdateTitleTag());
        QVERIFY(!m.playbackID().has_value());
        QCOMPARE(m.property("playbackID").toString(), QString());
        QCOMPARE(m.playbackTime(), 0.0);
        QCOMPARE(m.playbackDuration(), 0.0);
        QVERIFY(!m.isPlaying());
        // The search limit, the named audit queue with its four threads, the revision counter and
        // the artwork queue all start at fixed values.
        QCOMPARE(m.maximumConcurrentSearches, 5);
        QCOMPARE(m.localAuditQueue.objectName(), QStringLiteral("Tunelarch Local Audit"));
        QCOMPARE(m.localAuditQueue.maxThreadCount(), 4);
        QCOMPARE(m.processingRevision, 0);
        QVERIFY(m.artworkQueue.isEmpty());
    }

    void colourSchemeSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("scheme");
        // Only exact lower-case stored words count. "standard" and "tactical" are read as Dark and
        // Green; capitals, padding, unknown words or no value at all give Normal.
        QTest::newRow("none") << QVariant() << "Normal";
        QTest::newRow("dark") << QVariant("dark") << "Dark";
        QTest::newRow("standard") << QVariant("standard") << "Dark";
        QTest::newRow("green") << QVariant("green") << "Green";
        QTest::newRow("tactical") << QVariant("tactical") << "Green";
        QTest::newRow("normal") << QVariant("normal") << "Normal";
        QTest::newRow("capitalised Dark") << QVariant("Dark") << "Normal";
        QTest::newRow("capitalised Green") << QVariant("Green") << "Normal";
        QTest::newRow("padded") << QVariant(" dark") << "Normal";
        QTest::newRow("other") << QVariant("blue") << "Normal";
    }
    void colourSchemeSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, scheme);
        // The "none" row stores nothing, leaving the key absent.
        if (stored.isValid())
            QSettings().setValue("hvl-colour-scheme", stored);
        TunelarchModel m;
        QCOMPARE(m.property("colourScheme").toString(), scheme);
    }

    void setSchemeStoresLowerCase_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("stored");
        QTest::newRow("dark") << "Dark" << "dark";
        QTest::newRow("normal") << "Normal" << "normal";
        QTest::newRow("green") << "Green" << "green";
    }
    void setSchemeStoresLowerCase()
    {
        QFETCH(QString, choice);
        QFETCH(QString, stored);
        TunelarchModel m;
        QSignalSpy spy(&m, &TunelarchModel::colourSchemeChanged);
        QMetaObject::invokeMethod(&m, "setScheme", Q_ARG(QString, choice));
        // The signal comes at once and only once, before the value reaches the settings file.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m.property("colourScheme").toString(), choice);
        // Written a moment later, off the main thread.
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value("hvl-colour-scheme").toString(), stored,
                                  WorkCaps::inProcessMs());
        // A second model made after the write reads the scheme back in its display form.
        TunelarchModel again;
        QCOMPARE(again.property("colourScheme").toString(), choice);
    }

    void outputFolderDefaultIsNotCreated()
    {
        // The default is a "Tunelarch" folder inside the user's Downloads location.
        const QString expected = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                                     .filePath("Tunelarch");
        const bool existedBefore = QFileInfo::exists(expected);
        TunelarchModel m;
        QVERIFY(m.outputFolder().isLocalFile());
        QCOMPARE(m.outputFolder().toLocalFile(), expected);
        QCOMPARE(m.property("outputFolderPath").toString(), expected);
        // Absence is checked only when the folder was absent before the model was made, since an
        // existing folder says nothing about this model.
        if (!existedBefore)
            QVERIFY(!QFileInfo::exists(expected));
    }

    void outputFolderFromSettingIsUsedAsIs()
    {
        // A path that does not exist is taken as stored, and nothing creates it.
        QSettings().setValue("tunelarch-output-folder", "/nowhere/at all/Music");
        TunelarchModel m;
        QCOMPARE(m.outputFolder(), QUrl::fromLocalFile("/nowhere/at all/Music"));
        QVERIFY(!QFileInfo::exists("/nowhere/at all/Music"));
    }

    void chooseOutputFolder()
    {
        TunelarchModel m;
        auto chooser = std::make_unique<FakeChooser>();
        FakeChooser *fake = chooser.get();
        m.setFolderChooser(std::move(chooser));
        const QUrl before = m.outputFolder();

        QSignalSpy spy(&m, &TunelarchModel::outputFolderChanged);
        m.chooseOutputFolder(); // cancelled
        // A cancelled choice changes nothing: no signal, the folder stays, and no setting is
        // written.
        QCOMPARE(fake->calls, 1);
        QCOMPARE(fake->title, QStringLiteral("Choose where Tunelarch saves MP3s"));
        // The dialog opens at the current output folder.
        QCOMPARE(fake->start, before);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(m.outputFolder(), before);
        QVERIFY(!QSettings().contains("tunelarch-output-folder"));

        fake->answer = QUrl::fromLocalFile("/tmp/chosen folder");
        m.chooseOutputFolder();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m.outputFolder(), QUrl::fromLocalFile("/tmp/chosen folder"));
        // Saved off the main thread, hence the polling until the value appears.
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value("tunelarch-output-folder").toString(),
                                  QStringLiteral("/tmp/chosen folder"), WorkCaps::inProcessMs());
        TunelarchModel again;
        QCOMPARE(again.outputFolder(), QUrl::fromLocalFile("/tmp/chosen folder"));
    }

    // Both settings chosen quickly one after another, round after round. Each
    // choice is read back at once by a new model, as a second window reads
    // it; once the models have gone, the last choice of each is in the
    // settings file, read by a new QSettings here and, after the last round,
    // by another process.
    void quickChoicesReadBackAsTheLast()
    {
        const QStringList schemes = TunelarchModel::colourSchemes();
        QString scheme, folder;
        for (int round = 0; round < 20; ++round) {
            {
                TunelarchModel m;
                auto chooser = std::make_unique<FakeChooser>();
                FakeChooser *fake = chooser.get();
                m.setFolderChooser(std::move(chooser));
                // Kept to the end of the round: a model waits for the
                // writes as it goes, which would slow the choices down.
                std::vector<std::unique_ptr<TunelarchModel>> readers;
                for (int i = 0; i < 40; ++i) {
                    // Each round starts at a different scheme and steps through the list. With
                    // three schemes, round 1 and i 0 pick index 1.
                    scheme = schemes.at((round + i) % schemes.size());
                    QMetaObject::invokeMethod(&m, "setScheme", Q_ARG(QString, scheme));
                    folder = QStringLiteral("/music/round %1/choice %2").arg(round).arg(i);
                    fake->answer = QUrl::fromLocalFile(folder);
                    m.chooseOutputFolder();
                    // Each reader is made right after the choice and must already see both values.
                    readers.push_back(std::make_unique<TunelarchModel>());
                    QCOMPARE(readers.back()->property("colourScheme").toString(), scheme);
                    QCOMPARE(readers.back()->outputFolder(), QUrl::fromLocalFile(folder));
                }
            }
            // At this point every model of the round has gone, so the settings file must already
            // hold the round's last choices.
            QSettings settings;
            // The scheme is stored in lower case, the folder as its local path.
            QCOMPARE(settings.value(TunelarchModel::colourSchemeKey).toString(), scheme.toLower());
            QCOMPARE(settings.value(TunelarchModel::outputFolderKey).toString(), folder);
        }
        QProcess reader;
        // A separate process sees only what reached the file. main answers "--print-settings" with
        // the two values, one per line.
        reader.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-settings")});
        QVERIFY(reader.waitForFinished(WorkCaps::toolStarts(1).ms()));
        QCOMPARE(reader.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), scheme.toLower() + "\n" + folder + "\n");
    }

    void folderDialogForTheScreens()
    {
        TunelarchModel m;
        // Without a chooser set by the test, the model publishes its own dialog object as
        // "folderDialog". Choosing emits its requested signal with the title and the starting
        // folder.
        QmlFolderChooser *dialog = m.property("folderDialog").value<QmlFolderChooser *>();
        QVERIFY(dialog);
        QSignalSpy requested(dialog, &QmlFolderChooser::requested);
        m.chooseOutputFolder();
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("Choose where Tunelarch saves MP3s"));
        QCOMPARE(requested.at(0).at(1).toUrl(), m.outputFolder());
        // A cancel stores nothing; a later answer becomes the output folder and is saved a moment
        // later.
        QMetaObject::invokeMethod(dialog, "cancel");
        QVERIFY(!QSettings().contains("tunelarch-output-folder"));
        m.chooseOutputFolder();
        QMetaObject::invokeMethod(dialog, "answer", Q_ARG(QUrl, QUrl::fromLocalFile("/srv/music")));
        QCOMPARE(m.outputFolder(), QUrl::fromLocalFile("/srv/music"));
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value("tunelarch-output-folder").toString(), QStringLiteral("/srv/music"),
                                  WorkCaps::inProcessMs());
    }

    // Every published property announces every write, also of an equal value.
    void everyWriteNotifies()
    {
        TunelarchModel m;
        const QMetaObject *meta = m.metaObject();
        int checked = 0;
        // Starting at propertyOffset takes only the model's own properties, not QObject's
        // objectName.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            if (!p.isWritable())
                continue;
            QVERIFY2(p.hasNotifySignal(), p.name());
            const QVariant value = p.read(&m);
            QSignalSpy spy(&m, p.notifySignal());
            // The same value is written twice and two signals are expected, so no setter may skip
            // a write of an equal value.
            QVERIFY(p.write(&m, value));
            QVERIFY(p.write(&m, value));
            QVERIFY2(spy.count() == 2, p.name());
            ++checked;
        }
        QCOMPARE(checked, 20); // selectedView, youtubeURL, batchFilter, 12 batch fields, 5 builder flags
        // Properties that cannot be written still need a notify signal unless they are constant.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            QVERIFY2(p.hasNotifySignal() || p.isConstant(), p.name());
        }

        QSignalSpy status(&m, &TunelarchModel::statusChanged);
        m.setStatus(QStringLiteral("Ready"));
        m.setStatus(QStringLiteral("Ready"));
        QCOMPARE(status.count(), 2);
        QSignalSpy busy(&m, &TunelarchModel::busyChanged);
        // setBusy(false) on a model that is not busy still signals once.
        m.setBusy(false);
        QCOMPARE(busy.count(), 1);
        QSignalSpy ids(&m, &TunelarchModel::metadataLookupIDsChanged);
        const QUuid id = QUuid::createUuid();
        // Adding the same id twice signals twice, yet the published list keeps one entry.
        m.insertMetadataLookupID(id);
        m.insertMetadataLookupID(id);
        QCOMPARE(ids.count(), 2);
        QCOMPARE(m.property("metadataLookupIDs").toStringList(), QStringList{id.toString(QUuid::WithoutBraces)});
        // An empty set is not the same as no filter: the property becomes an empty list instead of
        // null.
        m.setFilteredCandidateIDs(QSet<QUuid>{});
        QVERIFY(!m.property("filteredCandidateIDs").isNull());
        QCOMPARE(m.property("filteredCandidateIDs").toStringList(), QStringList{});
    }

    void enumerationTextsFromQml()
    {
        TunelarchModel m;
        // Display texts come in a fixed order; there are eight batch filters.
        QCOMPARE(m.property("appViews").toStringList(), (QStringList{"Download audio", "Find album art"}));
        QCOMPARE(m.property("colourSchemes").toStringList(), (QStringList{"Normal", "Dark", "Green"}));
        QCOMPARE(m.property("batchFilters").toStringList().size(), 8);
        // Only the exact display text is accepted, and "Long tracks" selects
        // BatchFilter::longTracks the same way.
        QVERIFY(m.setProperty("selectedView", "Find album art"));
        QCOMPARE(m.selectedView(), AppView::artwork);
        m.setProperty("selectedView", "find album art"); // not a case: nothing changes
        QCOMPARE(m.selectedView(), AppView::artwork);
        m.setProperty("batchFilter", "Long tracks");
        QCOMPARE(m.batchFilter(), BatchFilter::longTracks);
    }

    void clearDownloadForm()
    {
        TunelarchModel m;
        m.setYoutubeURL("https://youtu.be/x");
        m.setResults({ArtworkResult("a.mp3", "done", true)});
        m.setDownloadItems({row("job:1")});
        m.setStatus("Working");

        // While busy, clearDownloadForm changes nothing at all.
        m.setBusy(true);
        m.clearDownloadForm();
        QCOMPARE(m.youtubeURL(), QStringLiteral("https://youtu.be/x"));
        QCOMPARE(m.results().size(), 1);
        QCOMPARE(m.downloadItems().size(), 1);
        QCOMPARE(m.status(), QStringLiteral("Working"));

        m.setBusy(false);
        QStringList order;
        connect(&m, &TunelarchModel::youtubeURLChanged, this, [&] { order << "youtubeURL"; });
        connect(&m, &TunelarchModel::resultsChanged, this, [&] { order << "results"; });
        connect(&m, &TunelarchModel::downloadItemsChanged, this, [&] { order << "downloadItems"; });
        connect(&m, &TunelarchModel::statusChanged, this, [&] { order << "status"; });
        m.clearDownloadForm();
        // The four fields are cleared in this order, each announcing its own change, and the
        // status then gets its ready text.
        QCOMPARE(order, (QStringList{"youtubeURL", "results", "downloadItems", "status"}));
        QCOMPARE(m.youtubeURL(), QString());
        QCOMPARE(m.results().size(), 0);
        QCOMPARE(m.downloadItems().size(), 0);
        QCOMPARE(m.status(), QStringLiteral("Ready for a new download."));
    }

    void clearResults()
    {
        TunelarchModel m;
        m.setResults({ArtworkResult("a.mp3", "done", true)});
        m.setDownloadItems({row("job:1")});
        m.setStatus("Saved 1 file.");

        // While busy, clearResults leaves the results alone.
        m.setBusy(true);
        m.clearResults();
        QCOMPARE(m.results().size(), 1);
        m.setBusy(false);

        // artwork screen, cards in the list: rows and status stay
        m.setSelectedView(AppView::artwork);
        m.artworkCandidatesModel()->insertAtTop({card("/music/a.mp3")});
        m.clearResults();
        QCOMPARE(m.results().size(), 0);
        QCOMPARE(m.downloadItems().size(), 1);
        QCOMPARE(m.status(), QStringLiteral("Saved 1 file."));

        // no cards: status back to Ready
        m.artworkCandidatesModel()->clear();
        m.clearResults();
        QCOMPARE(m.status(), QStringLiteral("Ready"));
        QCOMPARE(m.downloadItems().size(), 1);

        // download screen: rows go too
        m.setSelectedView(AppView::download);
        m.clearResults();
        QCOMPARE(m.downloadItems().size(), 0);
    }

    void revealDownloadedFile()
    {
        TunelarchModel m;
        QList<QUrl> revealed;
        m.setFileRevealer(std::make_unique<FakeRevealer>(&revealed));
        m.setDownloadItems({row("job:a"), row("job:b", QUrl::fromLocalFile("/music/b.mp3")),
                            row("job:b", QUrl::fromLocalFile("/music/second.mp3"))});
        // A row with no file, an unknown id and an id with nothing after the colon all reveal
        // nothing.
        m.revealDownloadedFile("job:a"); // no file yet
        m.revealDownloadedFile("job:zzz");
        m.revealDownloadedFile("job:");
        QVERIFY(revealed.isEmpty());
        m.revealDownloadedFile("job:b"); // the first row with the id
        QCOMPARE(revealed, QList<QUrl>{QUrl::fromLocalFile("/music/b.mp3")});
    }

    void downloadRowsAnnounceOnlyChangedRoles()
    {
        TunelarchModel m;
        DownloadItemListModel *rows = m.downloadItemsModel();
        QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
        QSignalSpy announced(&m, &TunelarchModel::downloadItemsChanged);
        // One START line adds one row and announces the list once. Its title is shown as "Artist -
        // Song".
        m.handleDownloadLine("TUNELARCH_START:vid1\tSong\tNA\tNA\tArtist\tAlbum", "job", false);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(announced.count(), 1);
        // " 45.5%" becomes progress 0.455. The time and speed fields make the eta text "~00:42
        // remaining · 1.20MiB/s".
        m.handleDownloadLine("TUNELARCH_PROGRESS:vid1\t 45.5%\t00:42\t  1.20MiB/s", "job", false);
        QCOMPARE(changed.count(), 2); // stage, then progress and time
        QCOMPARE(roles(changed.at(0)), QSet<int>{DownloadItemListModel::StageRole});
        QCOMPARE(roles(changed.at(1)), (QSet<int>{DownloadItemListModel::ProgressRole, DownloadItemListModel::EtaRole}));
        // Rows are updated in place, never by resetting the model.
        QCOMPARE(reset.count(), 0);
        // The list property is announced for the insert and again at least for each change.
        QVERIFY(announced.count() >= 3);
        const QModelIndex idx = rows->index(0);
        QCOMPARE(idx.data(DownloadItemListModel::ProgressRole).toDouble(), 0.455);
        QCOMPARE(idx.data(DownloadItemListModel::EtaRole).toString(), QStringLiteral("~00:42 remaining \u00B7 1.20MiB/s"));
        QCOMPARE(idx.data(DownloadItemListModel::TitleRole).toString(), QStringLiteral("Artist - Song"));
        QCOMPARE(rows->roleNames().value(DownloadItemListModel::TechnicalDetailsRole), QByteArray("technicalDetails"));
    }

    void cardsModelApi()
    {
        ArtworkCandidateListModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        const ArtworkCandidate a = card("/music/Artist - A.mp3");
        const ArtworkCandidate b = card("/music/b.mp3");
        const ArtworkCandidate c = card("/music/c.mp3");
        // insertAtTop puts the new batch above the existing rows in the order given. After b and c
        // go in at rows 0 and 1, a moves to row 2.
        model.insertAtTop({a});
        model.insertAtTop({b, c});
        QCOMPARE(inserted.count(), 2);
        // The second insert covers rows 0 to 1.
        QCOMPARE(inserted.at(1).at(1).toInt(), 0);
        QCOMPARE(inserted.at(1).at(2).toInt(), 1);
        QCOMPARE(model.at(0).id, b.id);
        QCOMPARE(model.at(1).id, c.id);
        QCOMPARE(model.at(2).id, a.id);
        QCOMPARE(model.indexOf(a.id), 2);
        // An unknown id gives -1.
        QCOMPARE(model.indexOf(QUuid::createUuid()), -1);

        // a copy, not a reference
        std::optional<ArtworkCandidate> copy = model.card(a.id);
        QVERIFY(copy);
        copy->artist = "Changed";
        QCOMPARE(model.card(a.id)->artist, QString());

        // one field: one dataChanged for that row with that field and the
        // rules that depend on it, nothing else
        QVERIFY(model.update(a.id, [](ArtworkCandidate &x) { x.artist = "Artist"; }));
        QCOMPARE(changed.count(), 1);
        // The signal covers only row 2, the row of a.
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 2);
        const QSet<int> r = roles(changed.at(0));
        QVERIFY(r.contains(ArtworkCandidateListModel::ArtistRole));
        QVERIFY(r.contains(ArtworkCandidateListModel::SuggestedNameRole));
        QVERIFY(r.contains(ArtworkCandidateListModel::MissingFieldsRole));
        QVERIFY(!r.contains(ArtworkCandidateListModel::TitleRole));
        QVERIFY(!r.contains(ArtworkCandidateListModel::AlbumRole));
        QVERIFY(!r.contains(ArtworkCandidateListModel::LookupMessageRole));

        // an edit that changes nothing announces nothing
        QVERIFY(model.update(a.id, [](ArtworkCandidate &x) { x.artist = "Artist"; }));
        QCOMPARE(changed.count(), 1);
        // An unknown id returns false without calling the edit.
        QVERIFY(!model.update(QUuid::createUuid(), [](ArtworkCandidate &) { QFAIL("called"); }));

        // id and file stay fixed
        model.update(a.id, [](ArtworkCandidate &x) {
            x.id = QUuid::createUuid();
            x.sourceURL = QUrl::fromLocalFile("/elsewhere.mp3");
        });
        // The edit's changes to id and file are not kept, so the old id still finds the card with
        // its old file.
        QCOMPARE(model.card(a.id)->sourceURL, a.sourceURL);

        // covers show through the image provider's addresses
        model.update(b.id, [](ArtworkCandidate &x) {
            CoverMatch cover;
            cover.data = QByteArray("jpeg bytes");
            cover.sourceContext = "iTunes";
            x.covers = {cover};
        });
        const QModelIndex bIdx = model.index(0);
        QCOMPARE(bIdx.data(ArtworkCandidateListModel::CoverCountRole).toInt(), 1);
        QVERIFY(bIdx.data(ArtworkCandidateListModel::SelectedCoverSourceRole).toString().startsWith("image://covers/"));
        QCOMPARE(bIdx.data(ArtworkCandidateListModel::SelectedCoverContextRole).toString(), QStringLiteral("iTunes"));
        QVERIFY(roles(changed.last()).contains(ArtworkCandidateListModel::CoverSourcesRole));

        QVERIFY(model.remove(c.id));
        // Removing twice returns false the second time and signals only once.
        QVERIFY(!model.remove(c.id));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model.count(), 2);
        // removeIf returns how many cards it removed.
        QCOMPARE(model.removeIf([](const ArtworkCandidate &) { return true; }), 2);
        QCOMPARE(model.count(), 0);
        // Every change above went through row signals, never a model reset.
        QCOMPARE(reset.count(), 0);
    }

    void cardsModelEditsFromQml_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("artist") << "artist" << QVariant("New Artist") << true;
        QTest::newRow("title") << "title" << QVariant("New Title") << true;
        QTest::newRow("album") << "album" << QVariant("LP") << true;
        QTest::newRow("albumArtist") << "albumArtist" << QVariant("Various") << true;
        QTest::newRow("genre") << "genre" << QVariant("Jazz") << true;
        QTest::newRow("releaseDate") << "releaseDate" << QVariant("1999") << true;
        QTest::newRow("customName") << "customName" << QVariant("mine.mp3") << true;
        QTest::newRow("updateTags") << "updateTags" << QVariant(false) << true;
        QTest::newRow("batchSelected") << "batchSelected" << QVariant(true) << true;
        QTest::newRow("duplicateIgnored") << "duplicateIgnored" << QVariant(true) << true;
        QTest::newRow("filenameChoice") << "filenameChoice" << QVariant("Custom") << true;
        // Choice names are matched exactly, so "custom" is refused.
        QTest::newRow("filenameChoice unknown") << "filenameChoice" << QVariant("custom") << false;
        // Fields the app sets itself, and the id, refuse edits through setField.
        QTest::newRow("lookupMessage is not editable") << "lookupMessage" << QVariant("x") << false;
        QTest::newRow("processed is not editable") << "processed" << QVariant(true) << false;
        QTest::newRow("id is not editable") << "id" << QVariant("x") << false;
    }
    void cardsModelEditsFromQml()
    {
        QFETCH(QString, role);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        ArtworkCandidateListModel model;
        model.insertAtTop({card("/music/a.mp3")});
        // The role number is looked up from the role's name in roleNames.
        const QVariant before = model.index(0).data(model.roleNames().key(role.toUtf8()));
        QCOMPARE(model.setField(0, role, value), accepted);
        const QVariant after = model.index(0).data(model.roleNames().key(role.toUtf8()));
        // A refused edit leaves the value as it was.
        if (accepted)
            QCOMPARE(after, value);
        else
            QCOMPARE(after, before);
    }

    // A delegate bound to a card keeps its identity (and so its focus) while
    // the card is edited.
    void delegatesSurviveEdits()
    {
        TunelarchModel m;
        m.artworkCandidatesModel()->insertAtTop({card("/music/a.mp3"), card("/music/b.mp3")});
        QQmlEngine engine;
        engine.rootContext()->setContextProperty("appModel", &m);
        QQmlComponent component(&engine);
        // A repeater over the model's candidate list whose delegates read two roles and write back
        // through the artist role.
        component.setData(R"(
            import QtQuick
            Item {
                property alias repeater: rep
                Repeater {
                    id: rep
                    model: appModel.artworkCandidates
                    delegate: Item {
                        property string shown: model.artist
                        property bool attention: model.needsAttention
                        function edit(text) { model.artist = text }
                    }
                }
            })",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *rep = root->property("repeater").value<QQuickItem *>();
        QVERIFY(rep);
        QQuickItem *first = nullptr;
        QMetaObject::invokeMethod(rep, "itemAt", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
        QVERIFY(first);
        // An edit from the delegate reaches the model, and the delegate's binding then shows it.
        QMetaObject::invokeMethod(first, "edit", Q_ARG(QVariant, QVariant("Typed")));
        QCOMPARE(m.artworkCandidates().at(0).artist, QStringLiteral("Typed"));
        QCOMPARE(first->property("shown").toString(), QStringLiteral("Typed"));
        m.artworkCandidatesModel()->update(m.artworkCandidates().at(0).id,
                                           [](ArtworkCandidate &c) { c.album = "From C++"; });
        // the model property is announced on every edit; the view keeps its delegates
        emit m.artworkCandidatesChanged();
        QQuickItem *again = nullptr;
        QMetaObject::invokeMethod(rep, "itemAt", Q_RETURN_ARG(QQuickItem *, again), Q_ARG(int, 0));
        // The same delegate object still sits at row 0 after both edits and the announcement.
        QCOMPARE(again, first);
    }

    void findArtworkIntake()
    {
        QTemporaryDir dir;
        // Two MP3s whose extensions differ in case, and one other file that must be skipped.
        touch(dir.filePath("Track 10.mp3"));
        touch(dir.filePath("Track 2.MP3"));
        touch(dir.filePath("notes.txt"));
        TunelarchModel m;
        m.setResults({ArtworkResult("x.mp3", "done", true)});
        const ArtworkCandidate old = card(dir.filePath("old.mp3"));
        m.artworkCandidatesModel()->insertAtTop({old});

        // busy: nothing at all
        m.setBusy(true);
        m.setStatus("Downloading");
        m.findArtwork({QUrl::fromLocalFile(dir.path())});
        QCOMPARE(m.status(), QStringLiteral("Downloading"));
        QCOMPARE(m.artworkCandidates().size(), 1);
        m.setBusy(false);

        // The folder, one of its files by a path with "/./", and a card already listed are passed.
        // Only the folder's two files are new, so the second path and old.mp3 add nothing.
        m.findArtwork({QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(dir.path() + "/./Track 2.MP3"),
                       QUrl::fromLocalFile(dir.filePath("old.mp3"))});
        QCOMPARE(m.selectedView(), AppView::artwork);
        QCOMPARE(m.results().size(), 0);
        // The status counts only the new files.
        QCOMPARE(m.status(), QStringLiteral("Quick local audit: checking 2 files without searching online…"));
        const QList<ArtworkCandidate> &cards = m.artworkCandidates();
        QCOMPARE(cards.size(), 3);
        // New cards go above the old one, with numbers in names compared by value, so "Track 2"
        // comes before "Track 10".
        QCOMPARE(Text::lastPathComponent(cards.at(0).sourceURL), QStringLiteral("Track 2.MP3"));
        QCOMPARE(Text::lastPathComponent(cards.at(1).sourceURL), QStringLiteral("Track 10.mp3"));
        QCOMPARE(cards.at(2).id, old.id);
        // A new card's title drops the extension while its custom name keeps it.
        QCOMPARE(cards.at(0).title, QStringLiteral("Track 2"));
        QCOMPARE(cards.at(0).customName, QStringLiteral("Track 2.MP3"));
        QCOMPARE(cards.at(0).lookupState, ArtworkLookupState::checking);
        QCOMPARE(cards.at(0).lookupMessage, QStringLiteral("Auditing locally…"));
        QCOMPARE(cards.at(0).filenameChoice, FilenameChoice::suggested);
        QVERIFY(!cards.at(0).processed);

        // the same folder again: nothing new, the view and results stay
        m.setSelectedView(AppView::download);
        m.setResults({ArtworkResult("x.mp3", "done", true)});
        m.findArtwork({QUrl::fromLocalFile(dir.path())});
        QCOMPARE(m.status(), QStringLiteral("No new MP3 files were added."));
        QCOMPARE(m.selectedView(), AppView::download);
        QCOMPARE(m.results().size(), 1);

        // A file in a subfolder, given on its own, is new, and the status uses the singular "file"
        // for a count of one.
        touch(dir.filePath("sub/one.mp3"));
        m.findArtwork({QUrl::fromLocalFile(dir.filePath("sub/one.mp3"))});
        QCOMPARE(m.status(), QStringLiteral("Quick local audit: checking 1 file without searching online…"));
    }
};

int main(int argc, char **argv)
{
    // The child of quickChoicesReadBackAsTheLast(): the two settings as a new
    // process reads them from the file.
    if (argc == 2 && qstrcmp(argv[1], "--print-settings") == 0) {
        QCoreApplication app(argc, argv);
        useTheTestSettings();
        // Built only after useTheTestSettings, so it opens the same file the tests wrote.
        const QSettings settings;
        std::printf("%s\n%s\n", settings.value(TunelarchModel::colourSchemeKey).toString().toUtf8().constData(),
                    settings.value(TunelarchModel::outputFolderKey).toString().toUtf8().constData());
        return 0;
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    ModelStateTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_modelstate.moc"
