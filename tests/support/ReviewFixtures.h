#pragma once

#include "records/ArtworkCandidate.h"
#include "records/Records.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Cards of the review list as the model holds them once their files have
// been read, for tests that set up a model's list directly:
//
//     CardFiles files;
//     const QString folder = files.newFolder();
//     QVERIFY(ReviewFixtures::writeTrack(folder + "/a.mp3", tags));
//     ArtworkCandidate a = ReviewFixtures::finishedCard(folder + "/a.mp3", tags);
//     ArtworkCandidate b = files.standInCard("b.mp3");
//     TunelarchModel model;
//     model.artworkCandidatesModel()->setCards({a, b});
namespace ReviewFixtures {

// A finished card for the file at `path` whose tags are `inFile`: read by the
// local audit (processed, the original tags kept), its search done ("Ready"),
// keeping its file name, no cover found. Change fields to stage edits.
ArtworkCandidate finishedCard(const QString &path, const TrackInfo &inFile);

// Writes a real MP3 (ffmpeg) at `path` carrying the six tags of `tags`.
bool writeTrack(const QString &path, const TrackInfo &tags, double seconds = 1);

// Writes each of the tracks as writeTrack does, a few ffmpeg runs side by
// side; false when any of them failed.
bool writeTracks(const QList<QPair<QString, TrackInfo>> &tracks);

} // namespace ReviewFixtures

// Files for the cards of one test, in a temporary folder of its own or below
// `root` when one is given.
class CardFiles
{
public:
    CardFiles();
    explicit CardFiles(const QString &root);

    bool isValid() const { return !m_root.isEmpty(); }
    QString root() const { return m_root; }
    // A new empty folder, a different one on every call.
    QString newFolder();

    // A finished card for a small stand-in file (a few text bytes, no audio)
    // under root()/music, its name made unique by a number in front of
    // `name`. Tagged Anna Lee / `name` / Roads / Anna Lee / Synthpop / 2021,
    // with one cover found that is also the file's own artwork: nothing waits
    // to be written.
    ArtworkCandidate standInCard(const QString &name);

private:
    std::unique_ptr<QTemporaryDir> m_own;
    QString m_root;
    int m_folders = 0;
    int m_files = 0;
};
