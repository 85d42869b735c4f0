#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

// What the album-art screen needs besides the model: taking files dropped
// from the file manager and wording a card's technical line.
class ReviewScreen : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // True when the drag carries at least one local file (a web link or
    // plain text is not taken).
    Q_INVOKABLE static bool acceptsDrop(const QList<QUrl> &urls);

    // Takes the local files of a drop: false (and nothing happens) when there
    // is none; otherwise hands them, ordered by file name as the file manager
    // orders them, to the model's findArtwork() on the next turn of the event
    // loop and returns true at once.
    Q_INVOKABLE static bool receiveDroppedFiles(QObject *model, const QList<QUrl> &urls);

    // Ascending by the last path component: letter case ignored, runs of
    // digits compared by value ("Track 2" before "Track 10"). Stable for
    // equal names.
    static QList<QUrl> sortedByFileName(QList<QUrl> urls);

    // "3:25 · 44.1 kHz · MP3 · bit depth n/a · 320 kbps · 8.2 MB" from a
    // card's stored facts; never reads the file.
    Q_INVOKABLE static QString technicalDetails(double duration, qint64 sampleRate, const QString &codec,
                                                qint64 bitDepth, qint64 bitrate, qint64 fileSize);
};
