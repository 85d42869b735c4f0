/*
 * Tests ReviewFiles on real files in a temporary folder. expandedMP3Files walks a folder tree,
 * skipping hidden entries and anything not ending in .mp3 in any letter case, and returns
 * natural-ordered paths; files named directly are kept by extension alone. standardizedPath and
 * naturalLess are checked on plain strings.
 */
#include "model/ReviewFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class ReviewFilesTest : public QObject
{
    Q_OBJECT

    static void touch(const QString &path)
    {
        // mkpath comes first so nested fixtures such as Album/Song 1.Mp3 can be written; a failed
        // QVERIFY2 returns from this helper only, though the failure is still recorded.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
        f.write("x");
    }

    static QStringList relative(const QTemporaryDir &dir, const QList<QUrl> &urls)
    {
        QStringList out;
        // Paths are made relative to the temporary root so expected lists do not depend on its
        // random name; the input order is kept.
        for (const QUrl &u : urls)
            out << QDir(dir.path()).relativeFilePath(u.toLocalFile());
        return out;
    }

private slots:
    void folderTreeInNaturalOrderWithoutHiddenEntries()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        touch(root + "/Track 10.mp3");
        touch(root + "/Track 2.mp3");
        touch(root + "/track 3.MP3");
        touch(root + "/Album/Song 1.Mp3");
        touch(root + "/Bonus/Song.mp3");
        touch(root + "/.hidden.mp3");
        touch(root + "/.secret/Inside.mp3");
        touch(root + "/Album/.also hidden.mp3");
        touch(root + "/video.mp4");
        touch(root + "/notes.mp3.txt");
        QDir().mkpath(root + "/Folder.mp3"); // a folder named like a file is walked, not taken
        touch(root + "/Folder.mp3/Deep.mp3");

        const QList<QUrl> found = ReviewFiles::expandedMP3Files({QUrl::fromLocalFile(root)});
        // Track 2 before track 3 before Track 10 shows digits compare by value and case is
        // ignored; .hidden.mp3, the .secret folder, .also hidden.mp3, video.mp4 and notes.mp3.txt
        // are all absent.
        QCOMPARE(relative(dir, found), (QStringList{"Album/Song 1.Mp3", "Bonus/Song.mp3", "Folder.mp3/Deep.mp3",
                                                    "Track 2.mp3", "track 3.MP3", "Track 10.mp3"}));
    }

    void filesNamedDirectlyAreTakenByExtensionOnly()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        touch(root + "/.hidden.mp3");
        touch(root + "/clip.mp4");
        // The result comes back sorted rather than in the given order; .hidden.mp3 is kept
        // although hidden and clip.mp4 is dropped.
        const QList<QUrl> found = ReviewFiles::expandedMP3Files({
            QUrl::fromLocalFile(root + "/.hidden.mp3"),
            QUrl::fromLocalFile(root + "/clip.mp4"),
            QUrl::fromLocalFile(root + "/missing.MP3"),
            QUrl::fromLocalFile(root + "/b.mp3"),
            QUrl::fromLocalFile(root + "/b.mp3"),
        });
        // Duplicates stay; existence is not tested.
        QCOMPARE(relative(dir, found), (QStringList{".hidden.mp3", "b.mp3", "b.mp3", "missing.MP3"}));
    }

    void unreadableOrMissingFolderContributesNothing()
    {
        QTemporaryDir dir;
        // A folder that does not exist yields an empty list rather than an error.
        QCOMPARE(ReviewFiles::expandedMP3Files({QUrl::fromLocalFile(dir.path() + "/nope")}).size(), 0);
    }

    void standardizedPathRemovesDotComponents_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/music/a.mp3" << "/music/a.mp3";
        QTest::newRow("dot") << "/music/./a.mp3" << "/music/a.mp3";
        QTest::newRow("dotdot") << "/music/sub/../a.mp3" << "/music/a.mp3";
    }
    void standardizedPathRemovesDotComponents()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(ReviewFiles::standardizedPath(QUrl::fromLocalFile(path)), expected);
    }

    void naturalOrderComparesDigitRunsByValue()
    {
        QVERIFY(ReviewFiles::naturalLess("/m/Track 2.mp3", "/m/Track 10.mp3"));
        QVERIFY(!ReviewFiles::naturalLess("/m/Track 10.mp3", "/m/Track 2.mp3"));
        // Plain code-unit order would put Banana first, since B sorts before a, so this shows the
        // comparison ignores case.
        QVERIFY(ReviewFiles::naturalLess("/m/apple.mp3", "/m/Banana.mp3"));
    }
};

QTEST_GUILESS_MAIN(ReviewFilesTest)
#include "tst_reviewfiles.moc"
