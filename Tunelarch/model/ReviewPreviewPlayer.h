#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The audio player behind the review list's preview. Loading is asynchronous:
// a file that cannot be decoded reports failed() some time after load().
class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PreviewPlayer() override = default;

    virtual void load(const QUrl &file) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Seconds. A position set before the file has loaded is kept and applied
    // once it has; until then currentTime() returns it.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    // Seconds; 0 until the length is known.
    virtual double duration() const = 0;

signals:
    void durationChanged();
    void failed(const QString &description);
    void reachedEnd();
};

using PreviewPlayerFactory = std::function<std::unique_ptr<PreviewPlayer>()>;

// The real player: Qt Multimedia with its default (GStreamer) backend.
std::unique_ptr<PreviewPlayer> makeMediaPreviewPlayer();
