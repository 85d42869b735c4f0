#pragma once

// The preview's audio player, built as a module of its own
// (libtunelarch-playback.so) that the application opens at the first
// preview: Qt Multimedia and the sound libraries it brings (PulseAudio,
// libsndfile and its codecs) are loaded, and bound, only once someone
// listens, not before every start's first frame (see media/LazyLibrary.h).
// model/ReviewPreviewPlayer.h is the side the application sees.
//
// Only these two functions cross from the module; the player is used
// through its virtual functions alone.

#include <QString>
#include <QUrl>

#include <functional>

namespace Playback {

// What the player tells its owner, on the thread it was made on; a failure
// always after the call that met it has returned.
struct Events {
    std::function<void()> durationChanged;
    std::function<void()> started;
    std::function<void(const QString &description)> failed;
    std::function<void()> reachedEnd;
};

// As PreviewPlayer (model/ReviewPreviewPlayer.h).
class Player {
public:
    virtual ~Player() = default;
    virtual void load(const QUrl &file) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;
};

// A new player reporting to `events`, which it copies; with
// `soundOutputRequired`, play() fails where there is no sound output.
using MakePlayer = Player *(const Events *events, bool soundOutputRequired);
inline constexpr const char *makePlayerName = "tunelarchMakePlaybackPlayer";
// Whether this computer has a sound output the player can play to.
using HasSoundOutput = bool();
inline constexpr const char *hasSoundOutputName = "tunelarchHasSoundOutput";

} // namespace Playback
