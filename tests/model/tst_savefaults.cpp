// Faults around saving, seen through the model: "Apply changes" whose save
// fails although ffmpeg exits 0, quitting while an apply writes a file, and a
// Trash that cannot be set up. Each case checks what the model says and what
// is on disk afterwards.

#include "model/TunelarchModel.h"

#include "media/Commit.h"
#include "media/Shell.h"

#include "ReviewFixtures.h"
#include "StandInFfmpeg.h"
#include "TestHome.h"
#include "WorkCaps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using ReviewFixtures::finishedCard;
using ReviewFixtures::writeTrack;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList everyFile(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

bool running(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const QByteArray state = text.mid(text.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}

const TrackInfo inFile{"Anna Lee", "Night Drive", "Roads", "Anna Lee", "Synthpop", "2021"};

} // namespace

class SaveFaultsTest : public QObject
{
    Q_OBJECT

    CardFiles m_files;
    QTemporaryDir m_tools;
    QString m_track; // a real MP3 tagged inFile, copied for each card

    // The stand-in ffmpeg (StandInFfmpeg.h) of every commit from now on.
    void useStandIn(const QString &what)
    {
        QVERIFY(writeStandInFfmpeg(m_tools.path(), what));
        Shell::setToolFoldersForTesting({m_tools.path() + "/"});
    }

    // Cards over copies of the track in a new folder, each with a new title.
    QList<ArtworkCandidate> changedCards(const QString &folder, const QStringList &names)
    {
        QList<ArtworkCandidate> cards;
        for (const QString &name : names) {
            const QString path = folder + "/" + name;
            QFile::copy(m_track, path);
            ArtworkCandidate card = finishedCard(path, inFile);
            card.title = "Changed " + name;
            cards.append(card);
        }
        return cards;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid() && m_tools.isValid());
        m_track = m_files.newFolder() + "/track.mp3";
        QVERIFY(writeTrack(m_track, inFile));
    }

    void cleanup() { Shell::setToolFoldersForTesting({}); }

    void applyWithAFailingSave_data()
    {
        QTest::addColumn<QString>("standIn");
        QTest::addColumn<QString>("detail"); // a pattern
        QTest::newRow("ffmpeg exits 0 with an empty file")
            << ": > \"$last\"" << QRegularExpression::escape("The media tool failed.");
        QTest::newRow("ffmpeg fails at the end of the file and exits 0")
            << "\"$real\" \"$@\" || exit 1\necho \"Error writing trailer of $last: No space left on device\" >&2"
            << QRegularExpression::escape("There is not enough free space on the disk to save \u201CSong.mp3\u201D");
    }

    void applyWithAFailingSave()
    {
        QFETCH(QString, standIn);
        QFETCH(QString, detail);
        const QString folder = m_files.newFolder();
        const QList<ArtworkCandidate> cards = changedCards(folder, {"Song.mp3"});
        const QByteArray before = contents(cards.first().sourceURL.toLocalFile());
        useStandIn(standIn);

        TunelarchModel model;
        model.artworkCandidatesModel()->setCards(cards);
        QSignalSpy finished(&model, &TunelarchModel::applyFinished);
        model.applyArtworkChanges();
        QVERIFY(finished.wait(WorkCaps::savedFiles(1).ms()));

        QCOMPARE(model.results().size(), 1);
        const ArtworkResult row = model.results().first();
        QCOMPARE(row.file, QStringLiteral("Song.mp3"));
        QVERIFY(!row.updated);
        QVERIFY2(QRegularExpression(detail).match(row.detail).hasMatch(), qPrintable(row.detail));
        QCOMPARE(model.status(), QStringLiteral("Saved 0 of 1 files; originals were preserved where saving failed."));
        QCOMPARE(contents(cards.first().sourceURL.toLocalFile()), before);
        QCOMPARE(everyFile(folder), QStringList{"Song.mp3"});
    }

    void quitDuringAnApply()
    {
        // The window closes while the first of three files is being written:
        // the model goes within moments, the running tool is ended, its
        // working file removed, and no file changes.
        const QString folder = m_files.newFolder();
        const QList<ArtworkCandidate> cards = changedCards(folder, {"A.mp3", "B.mp3", "C.mp3"});
        QList<QByteArray> before;
        for (const ArtworkCandidate &card : cards)
            before.append(contents(card.sourceURL.toLocalFile()));
        const QString pidFile = m_tools.filePath("pid");
        QFile::remove(pidFile);
        useStandIn(QStringLiteral(": > \"$last\"\necho $$ > '%1'\nexec sleep 120").arg(pidFile));

        auto *model = new TunelarchModel;
        model->artworkCandidatesModel()->setCards(cards);
        model->applyArtworkChanges();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, WorkCaps::savedFiles(1).ms());
        const pid_t tool = pid_t(contents(pidFile).trimmed().toInt());
        QVERIFY(running(tool));

        QElapsedTimer quitting;
        quitting.start();
        delete model;
        QVERIFY2(quitting.elapsed() < 10000, qPrintable(QString::number(quitting.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!running(tool), WorkCaps::toolStarts(1).ms()); // its end
        for (int i = 0; i < cards.size(); ++i)
            QCOMPARE(contents(cards.at(i).sourceURL.toLocalFile()), before.at(i));
        QCOMPARE(everyFile(folder), (QStringList{"A.mp3", "B.mp3", "C.mp3"}));
    }

    void aStoppedApplySaysSo()
    {
        // What the results say when the apply is stopped: the file cut short
        // kept its original, the later ones were not tried and keep their
        // changes on their cards.
        const QString folder = m_files.newFolder();
        const QList<ArtworkCandidate> cards = changedCards(folder, {"A.mp3", "B.mp3", "C.mp3"});
        const QString pidFile = m_tools.filePath("pid");
        QFile::remove(pidFile);
        useStandIn(QStringLiteral(": > \"$last\"\necho $$ > '%1'\nexec sleep 120").arg(pidFile));

        TunelarchModel model;
        model.artworkCandidatesModel()->setCards(cards);
        QSignalSpy finished(&model, &TunelarchModel::applyFinished);
        model.applyArtworkChanges();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, WorkCaps::savedFiles(1).ms());
        model.stopApply();
        QVERIFY(finished.wait(WorkCaps::toolStarts(1).ms())); // the tool's end

        QCOMPARE(model.results().size(), 1);
        QCOMPARE(model.results().first().file, QStringLiteral("A.mp3"));
        QCOMPARE(model.results().first().detail, ArtworkService::commitStoppedMessage());
        QVERIFY(!model.results().first().updated);
        QCOMPARE(model.status(), QStringLiteral("Saved 0 of 3 files; originals were preserved where saving failed."));
        QVERIFY(!model.busy());
        const QList<ArtworkCandidate> left = model.artworkCandidatesModel()->cards();
        QCOMPARE(left.size(), 2);
        for (const ArtworkCandidate &card : left) {
            QVERIFY(card.id == cards.at(1).id || card.id == cards.at(2).id);
            QVERIFY(card.hasChanges());
        }
        QCOMPARE(everyFile(folder), (QStringList{"A.mp3", "B.mp3", "C.mp3"}));
    }

    void trash_data()
    {
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("status"); // after the file name, or the whole failure
        QTest::newRow("the user's Trash") << true << "Moved Song.mp3 to Trash.";
        // The data folder is a plain file, so the Trash cannot be made there:
        // said in plain words, not in GIO's own after the file's full path
        // ("Error trashing file <path>: No such file or directory", which
        // would have the file gone).
        QTest::newRow("a Trash that cannot be set up")
            << false
            << "Could not move the file to Trash: The Trash cannot be used: one of its folders is missing and cannot "
               "be made, or is not a folder; \u201CSong.mp3\u201D was left where it is.";
    }

    void trash()
    {
        QFETCH(bool, usable);
        QFETCH(QString, status);
        QTemporaryDir root(QDir::homePath() + "/trash-XXXXXX");
        QVERIFY(root.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        const QString oldWorking = QDir::currentPath();
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            qputenv("XDG_DATA_HOME", oldData);
            QDir::setCurrent(oldWorking);
        });
        QDir(root.path()).mkpath("home/music");
        QDir(root.path()).mkpath("work");
        QDir(root.path()).mkpath("data");
        QFile(root.filePath("home/not a folder")).open(QIODevice::WriteOnly);
        qputenv("HOME", QFile::encodeName(root.filePath("home")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(usable ? "data" : "home/not a folder")));
        QVERIFY(QDir::setCurrent(root.filePath("work")));

        const QString path = root.filePath("home/music/Song.mp3");
        QVERIFY(QFile::copy(m_track, path));
        const QByteArray before = contents(path);
        const ArtworkCandidate card = finishedCard(path, inFile);
        TunelarchModel model;
        model.artworkCandidatesModel()->setCards({card});
        model.moveToTrash(card.id);
        model.answerTrashConfirmation(card.id, true);
        // The move runs off the main thread.
        QTRY_VERIFY_WITH_TIMEOUT(!model.trashMoveRunning(), int(TunelarchModel::trashTimeLimitMs) + WorkCaps::inProcessMs()); // the move's own limit ends it

        QCOMPARE(model.status(), status);
        if (usable) {
            QVERIFY(!QFile::exists(path));
            QCOMPARE(contents(root.filePath("data/Trash/files/Song.mp3")), before);
            QVERIFY(!model.artworkCandidatesModel()->contains(card.id));
        } else {
            QCOMPARE(contents(path), before);
            QVERIFY(model.artworkCandidatesModel()->contains(card.id));
            // Nothing of the failed move is left in the working directory.
            QCOMPARE(QDir(root.filePath("work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{});
        }
        QCOMPARE(everyFile(root.filePath("home/music")), usable ? QStringList{} : QStringList{"Song.mp3"});
    }
};

int main(int argc, char **argv)
{
    TestHome home;
    QCoreApplication app(argc, argv);
    SaveFaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savefaults.moc"
