#include "ReviewFixtures.h"

#include "Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace ReviewFixtures {

ArtworkCandidate finishedCard(const QString &path, const TrackInfo &inFile)
{
    ArtworkCandidate c{.sourceURL = QUrl::fromLocalFile(path), .customName = QFileInfo(path).fileName()};
    c.artist = inFile.artist;
    c.title = inFile.title;
    c.album = inFile.album;
    c.albumArtist = inFile.albumArtist;
    c.genre = inFile.genre;
    c.releaseDate = inFile.releaseDate;
    // The card's tag fields start equal to originalInfo, so a test stages an edit by changing one
    // field.
    c.originalInfo = inFile;
    c.processed = true;
    c.lookupState = ArtworkLookupState::ready;
    c.lookupMessage = QStringLiteral("Ready");
    c.filenameChoice = FilenameChoice::original;
    return c;
}

namespace {

Mp3Fixtures::Spec trackSpec(const TrackInfo &t, double seconds)
{
    Mp3Fixtures::Spec spec;
    spec.tags = {{"artist", t.artist}, {"title", t.title}, {"album", t.album}, {"album_artist", t.albumArtist},
                 {"genre", t.genre}, {"date", t.releaseDate}};
    spec.seconds = seconds;
    return spec;
}

} // namespace

bool writeTrack(const QString &path, const TrackInfo &t, double seconds)
{
    return Mp3Fixtures::writeMp3(path, trackSpec(t, seconds));
}

bool writeTracks(const QList<QPair<QString, TrackInfo>> &tracks)
{
    QList<QPair<QString, Mp3Fixtures::Spec>> files;
    // writeTracks makes every track one second long, while writeTrack takes any length.
    for (const auto &[path, tags] : tracks)
        files.append({path, trackSpec(tags, 1)});
    return Mp3Fixtures::writeMp3s(files);
}

} // namespace ReviewFixtures

CardFiles::CardFiles() : m_own(std::make_unique<QTemporaryDir>())
{
    // When the temporary folder cannot be made, m_root stays empty and isValid() returns false.
    if (m_own->isValid())
        m_root = m_own->path();
}

CardFiles::CardFiles(const QString &root) : m_root(root)
{
    QDir().mkpath(root);
}

QString CardFiles::newFolder()
{
    // The counter is incremented before use, so the first folder is "<root>/folder 1", then
    // "folder 2".
    const QString path = m_root + QStringLiteral("/folder ") + QString::number(++m_folders);
    QDir().mkpath(path);
    return path;
}

ArtworkCandidate CardFiles::standInCard(const QString &name)
{
    const QString folder = m_root + QStringLiteral("/music");
    QDir().mkpath(folder);
    // For example, the first call with "b.mp3" gives "<root>/music/1 b.mp3".
    const QString path = folder + QLatin1Char('/') + QString::number(++m_files) + QLatin1Char(' ') + name;
    QFile f(path);
    // If the file cannot be opened, the card is still built and returned.
    if (f.open(QIODevice::WriteOnly))
        f.write("not really audio: " + name.toUtf8());
    f.close();
    ArtworkCandidate c = ReviewFixtures::finishedCard(
        path, TrackInfo{QStringLiteral("Anna Lee"), name, QStringLiteral("Roads"), QStringLiteral("Anna Lee"),
                        QStringLiteral("Synthpop"), QStringLiteral("2021")});
    c.covers = {CoverMatch{.data = "cover " + name.toUtf8()}};
    // The only cover and the file's own artwork hold the same bytes.
    c.originalArtwork = c.covers.first().data;
    return c;
}
