// The review list model as the screens see it: every change it announces
// names exactly the roles whose values changed, alone or in a batch; a
// delegate reading every role still shows the card's values after a real
// audit and after edits; audit results reach the main thread once each; and
// cards that leave take their covers out of the cover store and the decoded
// image cache.

#include "model/CoverStore.h"
#include "model/ReviewAudit.h"
#include "model/TunelarchModel.h"
#include "views/CoverImageProvider.h"

#include "Mp3Fixtures.h"
#include "TestImages.h"
#include "WorkCaps.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

using Edit = std::function<void(ArtworkCandidate &)>;
// Lets a std::function edit travel through a QTest data column; it is registered at run time in
// initTestCase.
Q_DECLARE_METATYPE(Edit)

namespace {

// A square JPEG of one solid colour; different colours give different bytes.
QByteArray jpeg(int side, QColor colour) { return solidJpeg(side, side, colour); }

// Every cover shares the same artist and title, so covers differ only in bytes and source context.
CoverMatch cover(const QByteArray &data, const QString &context)
{
    CoverMatch c;
    c.data = data;
    c.sourceContext = context;
    c.artist = QStringLiteral("Cover Artist");
    c.title = QStringLiteral("Cover Title");
    return c;
}

// A card in the middle of its life: audited, with two covers and a duplicate mark.
ArtworkCandidate reviewedCard(const QString &name)
{
    // customName is set to the file name, but the filenameChoice is left at its default; only
    // completeCard sets it to original.
    ArtworkCandidate c{.sourceURL = QUrl::fromLocalFile(QStringLiteral("/music/") + name)};
    c.customName = name;
    c.artist = QStringLiteral("Nina Vale");
    c.title = QStringLiteral("Night Roads");
    c.album = QStringLiteral("Roads");
    c.lookupState = ArtworkLookupState::audited;
    c.lookupMessage = QStringLiteral("Local audit complete");
    c.processed = true;
    // Original tags hold only artist, title and album, so the missing fields leave room for edits
    // and derived flags.
    c.originalInfo = TrackInfo{c.artist, c.title, c.album, {}, {}, {}};
    c.originalArtwork = jpeg(16, Qt::red);
    // The first cover has the same bytes as the file's own artwork; the second is new, from
    // "iTunes".
    c.covers = {cover(*c.originalArtwork, QString()), cover(jpeg(16, Qt::blue), QStringLiteral("iTunes"))};
    c.duration = 200;
    c.fileDigest = QStringLiteral("abc");
    c.duplicateGroup = QStringLiteral("nina vale|night roads");
    c.duplicateKind = DuplicateKind::likely;
    return c;
}

// A card with nothing to do: every tag, compatible artwork, no marks; its
// derived flags are all off, so an edit can turn each one on.
ArtworkCandidate completeCard(const QString &name)
{
    // originalInfo is taken from the card's current tags so no tag edit is pending. The duplicate
    // mark is cleared and the original file name is chosen so no rename is pending either.
    ArtworkCandidate c = reviewedCard(name);
    c.albumArtist = c.artist;
    c.genre = QStringLiteral("Synthpop");
    c.releaseDate = QStringLiteral("2021");
    c.originalInfo = c.trackInfo();
    c.duplicateGroup.clear();
    c.duplicateKind.reset();
    c.filenameChoice = FilenameChoice::original;
    return c;
}

// The roles whose values differ between the two cards, as data() shows them.
QSet<int> differingRoles(const ArtworkCandidateListModel &model, const ArtworkCandidate &a, const ArtworkCandidate &b)
{
    // Compares the two cards role by role through the model's own roleValue. This assumes the
    // roles run contiguously from IdRole to LastRole.
    QSet<int> out;
    for (int role = ArtworkCandidateListModel::IdRole; role <= ArtworkCandidateListModel::LastRole; ++role)
        if (model.roleValue(a, role) != model.roleValue(b, role))
            out.insert(role);
    // The test expects DisplayRole to be announced whenever TitleRole is, so it is added here.
    if (out.contains(ArtworkCandidateListModel::TitleRole))
        out.insert(Qt::DisplayRole);
    return out;
}

// dataChanged carries (topLeft, bottomRight, roles); argument 2 is the roles list.
QSet<int> rolesOf(const QList<QVariant> &dataChanged)
{
    const QList<int> roles = dataChanged.at(2).value<QList<int>>();
    return QSet<int>(roles.begin(), roles.end());
}

// QML that shows every role of every row of `rows` as a property of its
// delegate, through the same delegate machinery a ListView uses.
QByteArray everyRoleDelegate(const QHash<int, QByteArray> &roles)
{
    // Emits one "property var shown_<role>: model.<role>" per role. A binding updates only when
    // its role is announced, so a role missing from dataChanged leaves a stale shown_ value that
    // mismatches() reports.
    QByteArray properties;
    for (const QByteArray &name : roles)
        properties += "        property var shown_" + name + ": model." + name + "\n";
    return "import QtQuick\n"
           "Item {\n"
           "    Repeater {\n"
           "        objectName: \"cards\"\n"
           "        model: rows\n"
           "        delegate: Item {\n"
           "        required property var model\n"
           + properties + "        }\n"
           "    }\n"
           "}\n";
}

} // namespace

// The two real MP3 files are written once in initTestCase and shared by every test that audits
// files.
class CandidateListTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // m_withCover has artist, title, album and a 300 × 300 picture; m_plain has only a title. The
    // two give the audit different derived flags.
    QString m_withCover, m_plain;

    // Each delegate's shown values against the model's own, role by role.
    static QString mismatches(QQuickItem *root, QAbstractItemModel *rows)
    {
        // The Repeater is found by its objectName, "cards", set in the generated QML.
        auto *repeater = root->findChild<QQuickItem *>(QStringLiteral("cards"));
        if (!repeater)
            return QStringLiteral("no repeater");
        QStringList out;
        const int count = repeater->property("count").toInt();
        // A count that does not match means rows were inserted or removed without being announced.
        if (count != rows->rowCount())
            return QStringLiteral("%1 delegates for %2 rows").arg(count).arg(rows->rowCount());
        const QHash<int, QByteArray> names = rows->roleNames();
        for (int row = 0; row < count; ++row) {
            QQuickItem *delegate = nullptr;
            // itemAt is a QML-invokable method of the Repeater, so it is called through the
            // meta-object system.
            QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem *, delegate), Q_ARG(int, row));
            if (!delegate)
                return QStringLiteral("no delegate for row %1").arg(row);
            for (auto it = names.cbegin(); it != names.cend(); ++it) {
                QVariant shown = delegate->property("shown_" + it.value());
                // Values that arrive in QML as JavaScript objects come back as QJSValue and are
                // turned into QVariant before comparing.
                if (shown.userType() == qMetaTypeId<QJSValue>())
                    shown = shown.value<QJSValue>().toVariant();
                const QVariant actual = rows->index(row, 0).data(it.key());
                // Both the string and string-list forms are compared, so list-valued roles are
                // checked element by element as well as as text.
                if (shown.toString() != actual.toString() || shown.toStringList() != actual.toStringList())
                    out << QStringLiteral("row %1 %2: shows %3, is %4")
                               .arg(row)
                               .arg(QString::fromLatin1(it.value()), shown.toString(), actual.toString());
            }
        }
        // An empty result means every delegate matched, so callers compare against QString().
        return out.join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Registration lets QFETCH extract an Edit from the data column.
        qRegisterMetaType<Edit>();
        m_withCover = m_dir.filePath(QStringLiteral("Nina Vale - Night Roads.mp3"));
        m_plain = m_dir.filePath(QStringLiteral("untitled track.mp3"));
        Mp3Fixtures::Spec withCover;
        withCover.tags = {{"artist", "Nina Vale"}, {"title", "Night Roads"}, {"album", "Roads"}};
        withCover.picture = Mp3Fixtures::Picture{300, 300};
        Mp3Fixtures::Spec plain;
        plain.tags = {{"title", "Untitled"}};
        QVERIFY(Mp3Fixtures::writeMp3(m_withCover, withCover));
        QVERIFY(Mp3Fixtures::writeMp3(m_plain, plain));
    }

    // Each row is one edit. Some rows are expected to change no role at all ("nothing", "same
    // value again"); others touch only derived values, such as the cover-bytes, audit and
    // duplicate rows.
    void announcedRolesAreTheChangedOnes_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::newRow("nothing") << Edit([](ArtworkCandidate &) {});
        QTest::newRow("same value again") << Edit([](ArtworkCandidate &c) { c.title = QStringLiteral("Night Roads"); });
        QTest::newRow("title") << Edit([](ArtworkCandidate &c) { c.title += QStringLiteral("Z"); });
        QTest::newRow("artist emptied") << Edit([](ArtworkCandidate &c) { c.artist.clear(); });
        QTest::newRow("album") << Edit([](ArtworkCandidate &c) { c.album = QStringLiteral("Other"); });
        QTest::newRow("album artist") << Edit([](ArtworkCandidate &c) { c.albumArtist = QStringLiteral("V.A."); });
        QTest::newRow("genre") << Edit([](ArtworkCandidate &c) { c.genre = QStringLiteral("Jazz"); });
        QTest::newRow("date") << Edit([](ArtworkCandidate &c) { c.releaseDate = QStringLiteral("1999"); });
        QTest::newRow("custom name chosen") << Edit([](ArtworkCandidate &c) {
            c.filenameChoice = FilenameChoice::custom;
            c.customName = QStringLiteral("mine.mp3");
        });
        QTest::newRow("custom name while suggested") << Edit([](ArtworkCandidate &c) { c.customName = QStringLiteral("x.mp3"); });
        QTest::newRow("original name") << Edit([](ArtworkCandidate &c) { c.filenameChoice = FilenameChoice::original; });
        QTest::newRow("tags off") << Edit([](ArtworkCandidate &c) { c.updateTags = false; });
        QTest::newRow("next cover") << Edit([](ArtworkCandidate &c) { c.selectCover(1); });
        // Index 7 points past the card's two covers.
        QTest::newRow("index past the covers") << Edit([](ArtworkCandidate &c) { c.selectedCoverIndex = 7; });
        QTest::newRow("cover added") << Edit([](ArtworkCandidate &c) { c.covers.append(cover(jpeg(8, Qt::green), "MusicBrainz")); });
        QTest::newRow("covers emptied") << Edit([](ArtworkCandidate &c) { c.covers.clear(); });
        QTest::newRow("same bytes, new buffer") << Edit([](ArtworkCandidate &c) {
            const QByteArray bytes = c.covers[0].data;
            c.covers[0].data = QByteArray(bytes.constData(), bytes.size());
        });
        QTest::newRow("cover bytes edited") << Edit([](ArtworkCandidate &c) { c.covers[1].data[3] = 'x'; });
        QTest::newRow("cover context") << Edit([](ArtworkCandidate &c) { c.covers[0].sourceContext = QStringLiteral("page"); });
        QTest::newRow("cover tags only") << Edit([](ArtworkCandidate &c) { c.covers[1].album = QStringLiteral("B-sides"); });
        QTest::newRow("original artwork gone") << Edit([](ArtworkCandidate &c) { c.originalArtwork.reset(); });
        QTest::newRow("original artwork replaced") << Edit([](ArtworkCandidate &c) { c.originalArtwork = jpeg(12, Qt::cyan); });
        QTest::newRow("original tags") << Edit([](ArtworkCandidate &c) { c.originalInfo->genre = QStringLiteral("Pop"); });
        QTest::newRow("original tags gone") << Edit([](ArtworkCandidate &c) { c.originalInfo.reset(); });
        QTest::newRow("searching") << Edit([](ArtworkCandidate &c) {
            c.lookupState = ArtworkLookupState::searching;
            c.lookupMessage = QStringLiteral("Searching…");
        });
        QTest::newRow("manual status") << Edit([](ArtworkCandidate &c) { c.manualArtworkStatus = QStringLiteral("Loading"); });
        QTest::newRow("not processed") << Edit([](ArtworkCandidate &c) { c.processed = false; });
        QTest::newRow("needs a rewrite") << Edit([](ArtworkCandidate &c) {
            c.artworkRequiresRewrite = true;
            c.artworkIncompatible = true;
        });
        QTest::newRow("long") << Edit([](ArtworkCandidate &c) { c.duration = 1200; });
        QTest::newRow("technical details") << Edit([](ArtworkCandidate &c) {
            c.fileSize = 9;
            c.bitrate = 320000;
            c.sampleRate = 48000;
            c.codec = QStringLiteral("mp3");
            c.bitDepth = 16;
            c.fileDigest = QStringLiteral("def");
        });
        QTest::newRow("artwork missing") << Edit([](ArtworkCandidate &c) { c.artworkMissing = true; });
        QTest::newRow("filename flagged") << Edit([](ArtworkCandidate &c) { c.filenameNeedsCleaning = true; });
        QTest::newRow("duplicate ignored") << Edit([](ArtworkCandidate &c) { c.duplicateIgnored = true; });
        QTest::newRow("duplicate exact") << Edit([](ArtworkCandidate &c) { c.duplicateKind = DuplicateKind::exact; });
        QTest::newRow("duplicate gone") << Edit([](ArtworkCandidate &c) {
            c.duplicateKind.reset();
            c.duplicateGroup.clear();
        });
        QTest::newRow("batch selected") << Edit([](ArtworkCandidate &c) { c.batchSelected = true; });
        // Applies a full local audit result through ReviewAudit, so every field an audit sets
        // changes together, as in a real run.
        QTest::newRow("audit result") << Edit([](ArtworkCandidate &c) {
            LocalAuditResult r;
            r.info = TrackInfo{QStringLiteral("A"), QStringLiteral("B"), {}, {}, {}, {}};
            r.cleaned = r.info;
            r.artwork = jpeg(10, Qt::yellow);
            r.duration = 1300;
            r.digest = QStringLiteral("fff");
            ReviewAudit::applyAuditResult(c, r);
        });
    }
    void announcedRolesAreTheChangedOnes()
    {
        QFETCH(Edit, edit);
        // Four runs: odd runs go through batch(), even runs do not. Runs 0–1 use reviewedCard and
        // runs 2–3 use completeCard, so run 3 is a complete card edited inside a batch.
        for (int run = 0; run < 4; ++run) {
            const bool batched = run % 2;
            const auto make = run < 2 ? reviewedCard : completeCard;
            ArtworkCandidateListModel model;
            // Two cards, with the edit on row 1, so the announced row proves the row mapping
            // rather than defaulting to 0.
            model.insertAtTop({make(QStringLiteral("a.mp3")), make(QStringLiteral("Nina Vale - Night Roads.mp3"))});
            // The complete card starts with every derived flag off, so an edit can switch each one
            // on and must be announced.
            if (run == 2)
                QVERIFY(!model.at(1).needsAttention() && !model.at(1).hasChanges());
            const ArtworkCandidate before = model.at(1);
            ArtworkCandidate expected = before;
            // The same edit applied to a copy gives the expected values; the roles that differ are
            // exactly what must be announced.
            edit(expected);
            const QSet<int> changed = differingRoles(model, before, expected);
            QSignalSpy announced(&model, &QAbstractItemModel::dataChanged);
            QSignalSpy edited(&model, &ArtworkCandidateListModel::edited);
            if (batched)
                model.batch([&] { model.update(before.id, edit); });
            else
                model.update(before.id, edit);
            // edited is emitted once even when the edit changes nothing.
            QCOMPARE(edited.count(), 1);
            if (changed.isEmpty()) {
                QCOMPARE(announced.count(), 0);
                continue;
            }
            QCOMPARE(announced.count(), 1);
            // A single-row change announces row 1 as both its first and last row.
            QCOMPARE(announced.first().at(0).toModelIndex().row(), 1);
            QCOMPARE(announced.first().at(1).toModelIndex().row(), 1);
            QCOMPARE(rolesOf(announced.first()), changed);
        }
    }

    // Four updates inside one batch touch rows 1, 0, 4 and 1 again. The repeat sets the same
    // title, adding nothing.
    void aBatchAnnouncesRunsOfRowsAndOneEdit()
    {
        ArtworkCandidateListModel model;
        QList<ArtworkCandidate> cards;
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"})
            cards << reviewedCard(QString::fromLatin1(name));
        model.insertAtTop(cards);
        QSignalSpy announced(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy edited(&model, &ArtworkCandidateListModel::edited);
        const auto rename = [](ArtworkCandidate &c) { c.title = QStringLiteral("Renamed"); };
        model.batch([&] {
            model.update(cards[1].id, rename);
            model.update(cards[0].id, rename);
            model.update(cards[4].id, [](ArtworkCandidate &c) { c.batchSelected = true; });
            model.update(cards[1].id, [](ArtworkCandidate &c) { c.title = QStringLiteral("Renamed"); });
            // Nothing is announced before the batch ends.
            QCOMPARE(announced.count(), 0);
            QCOMPARE(edited.count(), 0);
        });
        QCOMPARE(edited.count(), 1);
        // Rows 0 and 1 have the same changed roles and are adjacent, so they merge into one
        // announcement. Row 4 is announced separately.
        QCOMPARE(announced.count(), 2);
        // Rows 0 and 1 changed alike: one announcement for both.
        QCOMPARE(announced.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(announced.at(0).at(1).toModelIndex().row(), 1);
        ArtworkCandidate renamed = cards[0];
        rename(renamed);
        QCOMPARE(rolesOf(announced.at(0)), differingRoles(model, cards[0], renamed));
        QCOMPARE(announced.at(1).at(0).toModelIndex().row(), 4);
        // Selecting for the batch announces BatchSelectedRole only.
        QCOMPARE(rolesOf(announced.at(1)), QSet<int>{ArtworkCandidateListModel::BatchSelectedRole});
        QCOMPARE(model.at(1).title, QStringLiteral("Renamed"));

        // A batch whose edits change nothing announces no data, only the edit.
        announced.clear();
        // A batch whose only edit changes nothing still reports one edit.
        model.batch([&] { model.update(cards[2].id, [](ArtworkCandidate &) {}); });
        QCOMPARE(announced.count(), 0);
        QCOMPARE(edited.count(), 2);
    }

    // Pending announcements inside a batch must be sent before rows shift, or they would name the
    // wrong row.
    void insertionsAndRemovalsInABatchKeepTheRowsRight()
    {
        ArtworkCandidateListModel model;
        const ArtworkCandidate a = reviewedCard(QStringLiteral("a.mp3"));
        const ArtworkCandidate b = reviewedCard(QStringLiteral("b.mp3"));
        model.insertAtTop({a, b});
        QSignalSpy announced(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy edited(&model, &ArtworkCandidateListModel::edited);
        model.batch([&] {
            model.update(b.id, [](ArtworkCandidate &c) { c.genre = QStringLiteral("Jazz"); });
            // The edit is announced for the row it had before the insertion.
            model.insertAtTop({reviewedCard(QStringLiteral("new.mp3"))});
            QCOMPARE(announced.count(), 1);
            QCOMPARE(announced.first().at(0).toModelIndex().row(), 1);
            QCOMPARE(inserted.count(), 1);
            model.update(b.id, [](ArtworkCandidate &c) { c.album = QStringLiteral("Live"); });
            // Announced for row 2 while b still stands there.
            QVERIFY(model.remove(a.id));
            QCOMPARE(announced.count(), 2);
            QCOMPARE(announced.last().at(0).toModelIndex().row(), 2);
        });
        // Nothing is left to announce when the batch ends.
        QCOMPARE(announced.count(), 2);
        // The genre was announced before the insertion and is not again.
        QVERIFY(rolesOf(announced.last()).contains(ArtworkCandidateListModel::AlbumRole));
        QVERIFY(!rolesOf(announced.last()).contains(ArtworkCandidateListModel::GenreRole));
        // The whole batch reports one edit, though two updates and two row changes happened in it.
        QCOMPARE(edited.count(), 1);
        QCOMPARE(model.card(b.id)->album, QStringLiteral("Live"));
    }

    // A delegate bound to every role shows the card as the model holds it,
    // after the real audit of real files (its results applied in batches)
    // and after every kind of edit.
    void aDelegateShowsEveryRoleAfterTheAuditAndEdits()
    {
        // The QML binds to the filtered proxy, so announcements must pass through it to reach the
        // delegates.
        TunelarchModel app;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("rows"), app.filteredCandidates());
        QQmlComponent component(&engine);
        // The role names come from the card model itself, so every role it exposes gets a delegate
        // property.
        component.setData(everyRoleDelegate(app.artworkCandidatesModel()->roleNames()), QUrl());
        std::unique_ptr<QObject> root(component.create());
        // If the QML fails to compile, the component's error text is shown.
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(root.get());

        QSignalSpy finished(&app, &TunelarchModel::localAuditFinished);
        app.findArtwork({QUrl::fromLocalFile(m_withCover), QUrl::fromLocalFile(m_plain)});
        // Checked before the audit ends: the cards are already listed, and the delegates must
        // match them in their unaudited state.
        QCOMPARE(mismatches(item, app.filteredCandidates()), QString());
        // The audit's results are applied to the cards in batches, and the delegates must still
        // match afterwards.
        QVERIFY(finished.wait(WorkCaps::auditedFiles(2).ms()));
        QCOMPARE(app.artworkCandidates().at(0).lookupState, ArtworkLookupState::audited);
        QCOMPARE(app.artworkCandidates().at(1).lookupState, ArtworkLookupState::audited);
        QCOMPARE(mismatches(item, app.filteredCandidates()), QString());

        ArtworkCandidateListModel *cards = app.artworkCandidatesModel();
        const QUuid first = cards->at(0).id;
        // setField takes QML-style field names and values; "Custom" selects the custom filename
        // choice.
        QVERIFY(cards->setField(0, QStringLiteral("title"), QStringLiteral("Edited")));
        QVERIFY(cards->setField(1, QStringLiteral("filenameChoice"), QStringLiteral("Custom")));
        QVERIFY(cards->setField(1, QStringLiteral("customName"), QStringLiteral("mine.mp3")));
        QVERIFY(cards->setField(0, QStringLiteral("batchSelected"), true));
        QCOMPARE(mismatches(item, app.filteredCandidates()), QString());
        cards->update(first, [](ArtworkCandidate &c) {
            c.covers.append(cover(jpeg(20, Qt::magenta), QStringLiteral("iTunes")));
            c.selectCover(c.covers.size() - 1);
            c.lookupState = ArtworkLookupState::ready;
        });
        // An edit to every card at once must announce each row that changed.
        cards->updateEach([](ArtworkCandidate &c) { c.duplicateIgnored = true; });
        cards->batch([&] {
            cards->update(first, [](ArtworkCandidate &c) { c.manualArtworkStatus = QStringLiteral("Picked"); });
            cards->update(cards->at(1).id, [](ArtworkCandidate &c) { c.artworkMissing = false; });
        });
        QCOMPARE(mismatches(item, app.filteredCandidates()), QString());
    }

    // Results put in from several threads at once are each taken out once,
    // and a new delivery is asked for only when none is pending.
    void theInboxHandsOverEveryResultOnce()
    {
        // put() returns true when the caller should ask for a delivery, that is, when none is
        // pending. take() hands out one result at a time until the inbox is empty.
        ReviewAudit::ResultInbox inbox;
        constexpr int threads = 4, each = 250;
        std::atomic<int> deliveriesAsked{0};
        QList<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            workers << QThread::create([&, t] {
                for (int i = 0; i < each; ++i) {
                    LocalAuditResult r;
                    // Revisions 0–999 are unique across the threads, so any duplicate taken
                    // reveals a double hand-over.
                    r.revision = t * each + i;
                    if (inbox.put(std::move(r)))
                        ++deliveriesAsked;
                }
            });
            workers.last()->start();
        }
        QSet<qint64> seen;
        int deliveriesMade = 0;
        const auto deliver = [&] {
            ++deliveriesMade;
            while (const auto r = inbox.take()) {
                QVERIFY2(!seen.contains(r->revision), "a result taken twice");
                seen.insert(r->revision);
            }
        };
        // Deliveries run while the writers are still putting, so take() and put() race as they
        // would across threads.
        while (std::any_of(workers.begin(), workers.end(), [](QThread *w) { return !w->isFinished(); })) {
            if (deliveriesAsked > deliveriesMade)
                deliver();
            QThread::yieldCurrentThread();
        }
        for (QThread *w : workers) {
            w->wait();
            delete w;
        }
        // Drains whatever arrived after the last in-loop delivery.
        while (deliveriesAsked > deliveriesMade)
            deliver();
        QCOMPARE(seen.size(), threads * each);
        QCOMPARE(deliveriesAsked.load(), deliveriesMade);
        // Fewer deliveries than results shows that puts arriving while a delivery is pending ask
        // for none.
        QVERIFY(deliveriesMade < threads * each);
        // Cleared results are gone; the next result asks for a delivery again.
        QVERIFY(inbox.put(LocalAuditResult{}));
        inbox.clear();
        // clear() drops queued results, so nothing is taken after it.
        QVERIFY(!inbox.take());
        QVERIFY(inbox.put(LocalAuditResult{}));
    }

    // Covers of cards that leave the list leave the cover store, and the
    // decoded images of the provider with them; covers still held stay.
    void leavingCardsTakeTheirCoversAlong()
    {
        // The provider decodes images from the shared cover store and keeps a count of decoded
        // images.
        CoverImageProvider provider;
        ArtworkCandidateListModel model;
        ArtworkCandidate kept = reviewedCard(QStringLiteral("kept.mp3"));
        ArtworkCandidate removed = reviewedCard(QStringLiteral("removed.mp3"));
        ArtworkCandidate cleared = reviewedCard(QStringLiteral("cleared.mp3"));
        model.insertAtTop({kept, removed, cleared});
        // The key is the last path segment of the selected cover's source URL, the name under
        // which the cover store holds its bytes.
        const auto keyOf = [&](int row) {
            return model.index(row).data(ArtworkCandidateListModel::SelectedCoverSourceRole).toString().section('/', -1);
        };
        const QString keptKey = keyOf(0), removedKey = keyOf(1), clearedKey = keyOf(2);
        QSize size;
        // Decoding each key fills the provider's cache: three images.
        for (const QString &key : {keptKey, removedKey, clearedKey})
            QVERIFY(!provider.requestImage(key, &size, QSize(8, 8)).isNull());
        QCOMPARE(provider.cachedImages(), 3);
        // Only the list holds these covers now.
        kept = removed = cleared = ArtworkCandidate{};

        // Row 1 is the removed card. Its cover key and decoded image go, while the kept card's
        // stay.
        QVERIFY(model.remove(model.at(1).id));
        QVERIFY(!CoverStore::shared().bytes(removedKey));
        QVERIFY(CoverStore::shared().bytes(keptKey));
        QCOMPARE(provider.cachedImages(), 2);

        // A cover someone else still holds stays through the clear.
        const QByteArray stillHeld = model.at(1).covers[0].data;
        // Clearing drops kept's cover. cleared's cover stays because stillHeld still holds the
        // same bytes.
        model.clear();
        QVERIFY(!CoverStore::shared().bytes(keptKey));
        QVERIFY(CoverStore::shared().bytes(clearedKey));
        // Only the still-held cover's decoded image remains.
        QCOMPARE(provider.cachedImages(), 1);
        QCOMPARE(*CoverStore::shared().bytes(clearedKey), stillHeld);
    }
};

// QGuiApplication is needed for QML, Quick items and image decoding.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    CandidateListTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_candidatelist.moc"
