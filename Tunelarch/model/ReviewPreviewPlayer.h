#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The audio player behind the review list's preview. Loading is asynchronous:
// a file that cannot be decoded reports failed() some time after load(), and
// every failure is reported after the call that met it has returned.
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
    // The sound has started after play(): the position moves (or the file
    // ended). A seek is no start.
    void started();
    // The player cannot play: `description` says why, in plain words.
    void failed(const QString &description);
    void reachedEnd();
};

using PreviewPlayerFactory = std::function<std::unique_ptr<PreviewPlayer>()>;

// Whether the real player needs a sound output to play.
enum class SoundOutput {
    // Without one, play() fails with "This computer has no sound output."
    required,
    // Plays into GStreamer's silent stand-in where there is none: for checks
    // of the player on a machine without sound.
    optional,
};

// Whether this computer has a sound output the player can play to: one that
// Qt lists (the sound server's) or an ALSA playback device, which GStreamer
// may play to directly.
bool hasSoundOutput();

// The real player: Qt Multimedia with its default (GStreamer) backend, from
// the playback module (media/playback/Playback.h), which the first call of
// this or hasSoundOutput() opens. Where the module cannot be opened or lacks
// one of its functions, nothing of it is called: each play() fails, saying
// which, and hasSoundOutput() is false.
std::unique_ptr<PreviewPlayer> makeMediaPreviewPlayer(SoundOutput output = SoundOutput::required);
