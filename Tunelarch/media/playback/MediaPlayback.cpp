// The playback module (media/playback/Playback.h): the preview's player
// through Qt Multimedia with its default (GStreamer) backend.

#include "media/playback/Playback.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QObject>
#include <QTimer>

#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

// Asks Qt for a default output first; failing that, a line containing ": playback " in the
// kernel's list of sound devices counts as an output.
bool hasSoundOutput()
{
    if (!QMediaDevices::defaultAudioOutput().isNull())
        return true;
    // Without a sound server Qt lists nothing, though GStreamer may still play
    // straight to an ALSA device.
    QFile devices(QStringLiteral("/proc/asound/pcm"));
    return devices.open(QIODevice::ReadOnly) && devices.readAll().contains(": playback ");
}

// Turns QMediaPlayer's signals into the owner's Events, and keeps a pending seek and an
// awaiting-start flag between calls so that started, failed and seeks stay consistent across load,
// play and the player's own state changes.
class MediaPlayer final : public QObject, public Playback::Player {
public:
    MediaPlayer(Playback::Events events, bool soundOutputRequired)
        : m_events(std::move(events)), m_soundOutputRequired(soundOutputRequired)
    {
        m_player.setAudioOutput(&m_output);
        m_seekRetry.setInterval(20);
        connect(&m_seekRetry, &QTimer::timeout, this, [this] { applyPendingSeek(); });
        connect(&m_player, &QMediaPlayer::durationChanged, this, [this] { m_events.durationChanged(); });
        // For example, after play() from 5000 ms, started is told once a reported position passes
        // 5020 ms (or falls below 4980 ms), and only while playing with no seek still pending.
        connect(&m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
            // The clock runs only while the sound goes out.
            if (m_awaitingStart && m_player.playbackState() == QMediaPlayer::PlayingState && !m_pendingPosition
                && std::abs(position - m_startPosition) > 20) {
                m_awaitingStart = false;
                m_events.started();
            }
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
            if (error == QMediaPlayer::NoError)
                return;
            reportFailure(text);
        });
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            switch (status) {
            case QMediaPlayer::LoadedMedia:
            case QMediaPlayer::BufferedMedia:
                m_loaded = true;
                if (m_pendingPosition)
                    applyPendingSeek();
                break;
            // A file too short for the clock to move ever tells started, so the owner always gets
            // started before reachedEnd.
            case QMediaPlayer::EndOfMedia:
                if (std::exchange(m_awaitingStart, false))
                    m_events.started();
                m_events.reachedEnd();
                break;
            case QMediaPlayer::InvalidMedia:
                reportFailure(m_player.errorString());
                break;
            default:
                break;
            }
        });
    }

    // Disconnecting first keeps the signals stop() may raise from reaching the lambdas and the
    // owner's callbacks while the player is being destroyed.
    ~MediaPlayer() override
    {
        disconnect(&m_player, nullptr, this, nullptr);
        m_player.stop();
    }

    // Clearing m_failed lets the new file report its own failure, and the pending seek belongs to
    // the old file.
    void load(const QUrl &file) override
    {
        m_loaded = false;
        m_failed = false;
        m_pendingPosition.reset();
        m_seekRetry.stop();
        m_awaitingStart = false;
        m_player.setSource(file);
    }

    void play() override
    {
        if (m_soundOutputRequired && !hasSoundOutput()) {
            reportFailure(QStringLiteral("This computer has no sound output."));
            return;
        }
        m_awaitingStart = true;
        // A seek still waiting is where the sound will start: 12.5 s gives 12500 ms.
        m_startPosition = m_pendingPosition ? qint64(*m_pendingPosition * 1000.0) : m_player.position();
        m_player.play();
    }
    void pause() override
    {
        m_awaitingStart = false;
        m_player.pause();
    }
    void stop() override
    {
        m_awaitingStart = false;
        m_player.stop();
    }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }

    // While a seek is pending its target is reported, so the position shown does not jump back to
    // the old one.
    double currentTime() const override
    {
        if (m_pendingPosition)
            return *m_pendingPosition;
        return double(m_player.position()) / 1000.0;
    }

    // Before the media has loaded the seek is only kept; the LoadedMedia or BufferedMedia status
    // applies it.
    void setCurrentTime(double seconds) override
    {
        m_pendingPosition = seconds;
        m_startPosition = qint64(seconds * 1000.0);
        m_seekTries = 0;
        if (m_loaded)
            applyPendingSeek();
    }

    double duration() const override { return double(m_player.duration()) / 1000.0; }

private:
    // A stopped pipeline ignores seeks, and one still changing state drops
    // them, so the position is set again until the player reports it.
    void applyPendingSeek()
    {
        if (!m_pendingPosition)
            return;
        if (m_player.playbackState() == QMediaPlayer::StoppedState)
            m_player.pause();
        const qint64 target = qint64(*m_pendingPosition * 1000.0);
        m_player.setPosition(target);
        // A seek counts as done within 30 ms of the target; otherwise the 20 ms timer retries, and
        // after 100 retries (about two seconds) the target is dropped.
        if (std::abs(m_player.position() - target) <= 30 || ++m_seekTries > 100) {
            m_pendingPosition.reset();
            m_seekRetry.stop();
        } else if (!m_seekRetry.isActive()) {
            m_seekRetry.start();
        }
    }

    // Told once, and never from inside the call that met it.
    void reportFailure(const QString &text)
    {
        // Only the first failure since load() is reported.
        if (m_failed)
            return;
        m_failed = true;
        m_awaitingStart = false;
        const QString description = text.isEmpty() ? QStringLiteral("The file could not be played.") : text;
        // Queued, so failed reaches the owner after the current call or signal handler has
        // returned; description is captured by value.
        QMetaObject::invokeMethod(this, [this, description] { m_events.failed(description); }, Qt::QueuedConnection);
    }

    // A copy of the owner's callbacks, so the Events passed to the factory need not outlive it.
    const Playback::Events m_events;
    const bool m_soundOutputRequired;
    bool m_awaitingStart = false;
    qint64 m_startPosition = 0; // ms
    QMediaPlayer m_player;
    QAudioOutput m_output;
    std::optional<double> m_pendingPosition;
    QTimer m_seekRetry;
    int m_seekTries = 0;
    bool m_loaded = false;
    bool m_failed = false;
};

} // namespace

extern "C" {

// Copies *events and returns a new player whose deletion falls to the caller, through Player's
// virtual destructor.
Q_DECL_EXPORT Playback::Player *tunelarchMakePlaybackPlayer(const Playback::Events *events, bool soundOutputRequired)
{
    return new MediaPlayer(*events, soundOutputRequired);
}

Q_DECL_EXPORT bool tunelarchHasSoundOutput() { return hasSoundOutput(); }

} // extern "C"

// As the application binds them.
static_assert(std::is_same_v<decltype(tunelarchMakePlaybackPlayer), Playback::MakePlayer>);
static_assert(std::is_same_v<decltype(tunelarchHasSoundOutput), Playback::HasSoundOutput>);
